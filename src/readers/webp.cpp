#include "readers/webp.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/exif.h"
#include "core/failure.h"
#include "core/image.h"

namespace rastello {
namespace {

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

struct WebpState final : ReaderState {
  bool animated = false;
  int firstDelay = 0;
  int nextFrame = 0;
  // Later frames come from libwebp's animation decoder, made when the
  // second frame is asked for: a still or a first frame needs none.
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> anim;
  int timestamp = 0;  // where the frame composed last ended
  // An animation's first frame: where it lies on the canvas, and its data
  // (inside the file).
  ByteView firstFrame;
  int left = 0, top = 0, frameWidth = 0, frameHeight = 0;
};

const char* StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "error";
  }
}

FailureKind StatusKind(VP8StatusCode status) {
  if (status == VP8_STATUS_NOT_ENOUGH_DATA) return FailureKind::Truncated;
  if (status == VP8_STATUS_OUT_OF_MEMORY) return FailureKind::OutOfMemory;
  if (status == VP8_STATUS_UNSUPPORTED_FEATURE) return FailureKind::Unsupported;
  return FailureKind::Corrupt;
}

// The first chunk of a kind; empty when there is none.
ByteView Chunk(const WebPDemuxer* demux, const char* fourcc) {
  WebPChunkIterator it;
  ByteView bytes;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) bytes = ByteView(it.chunk.bytes, it.chunk.size);
  WebPDemuxReleaseChunkIterator(&it);  // the chunk stays in the file's bytes
  return bytes;
}

// Profile, EXIF (with its orientation, as for JPEG) and XMP.
void ReadFacts(const WebPDemuxer* demux, PictureFacts& facts) {
  SetIccProfile(facts, Chunk(demux, "ICCP"));
  SetMetadata(facts.exif, ExifFromTiffHeader(Chunk(demux, "EXIF")));
  SetMetadata(facts.xmp, Chunk(demux, "XMP "));
  if (!facts.exif.empty()) facts.orientation = ExifOrientation(facts.exif);
}

int Check(DecoderContext& context) {
  const ByteView b = context.Source();
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WEBP", 4) != 0) return 0;
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(b.data(), b.size(), &features);
  if (status != VP8_STATUS_OK) {
    SetFailure(StatusKind(status), std::string("WebP header: ") + StatusText(status));
    return 0;
  }
  // The demuxer checks the chunk layout of the whole file and finds the
  // metadata; it refuses a file whose chunks run past its end.
  const WebPData data{b.data(), b.size()};
  const std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
  if (!demux) {
    SetFailure(FailureKind::Truncated, "WebP chunks run past the end of the file or are malformed");
    return 0;
  }
  std::unique_ptr<WebpState> state(new (std::nothrow) WebpState);
  if (!state) return 0;
  state->animated = features.has_animation != 0;
  ReadFacts(demux.get(), context.facts);
  context.width = static_cast<std::int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  context.height = static_cast<std::int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  if (state->animated) {
    WebPIterator frame;
    const bool found = WebPDemuxGetFrame(demux.get(), 1, &frame) != 0;
    if (found) {
      state->firstFrame = ByteView(frame.fragment.bytes, frame.fragment.size);
      state->left = frame.x_offset, state->top = frame.y_offset;
      state->frameWidth = frame.width, state->frameHeight = frame.height;
      state->firstDelay = frame.duration;
    }
    WebPDemuxReleaseIterator(&frame);  // the frame's data stays in the file's bytes
    if (!found || state->frameWidth < 1 || state->frameHeight < 1 || state->left < 0 || state->top < 0 ||
        state->frameWidth > context.width - state->left || state->frameHeight > context.height - state->top) {
      SetFailure(FailureKind::Corrupt, "WebP animation: no first frame on the canvas");
      return 0;
    }
  }
  if (state->animated) {
    context.frameCount = static_cast<std::int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
    context.loopCount = static_cast<std::int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT));
    if (context.frameCount < 1) context.frameCount = 1;
  }
  context.depth = features.has_alpha ? 32 : 24;
  context.originalDepth = context.depth;
  context.state = std::move(state);
  return 1;
}

// Decodes a still picture, or an animation's first frame, into the rows of
// pixel memory given (bottom-up, `height` of them, `pitch` apart).
bool DecodeInto(ByteView b, std::uint8_t* pixels, int pitch, int width, int height, int depth, const char* what) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  const int bytes = depth == 32 ? 4 : 3;
  config.output.colorspace = depth == 32 ? MODE_BGRA : MODE_BGR;
  config.output.is_external_memory = 1;
  config.output.width = width;
  config.output.height = height;
  config.output.u.RGBA.rgba = pixels;
  config.output.u.RGBA.stride = pitch;
  config.output.u.RGBA.size = static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height - 1) +
                              static_cast<std::size_t>(width) * static_cast<std::size_t>(bytes);
  config.options.flip = 1;  // pixel memory is bottom-up
  const VP8StatusCode status = WebPDecode(b.data(), b.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) {
    SetFailure(StatusKind(status), std::string(what) + StatusText(status));
    return false;
  }
  return true;
}

// Frame `state->nextFrame` (after the first) as libwebp's animation
// decoder composes it, into bottom-up rows.
bool DecodeLaterFrame(DecoderContext& context, WebpState& state, std::uint8_t* pixels, int pitch) {
  if (!state.anim) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return false;
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    const ByteView b = context.Source();
    const WebPData data{b.data(), b.size()};
    state.anim.reset(WebPAnimDecoderNew(&data, &options));
    if (!state.anim) {
      SetFailure(FailureKind::Corrupt, "WebP animation cannot be decoded");
      return false;
    }
    // The first frame again, for the later ones to build on.
    std::uint8_t* canvas = nullptr;
    if (!WebPAnimDecoderGetNext(state.anim.get(), &canvas, &state.timestamp)) {
      SetFailure(FailureKind::Corrupt, "WebP animation, first frame");
      return false;
    }
  }
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderHasMoreFrames(state.anim.get()) ||
      !WebPAnimDecoderGetNext(state.anim.get(), &canvas, &timestamp)) {
    SetFailure(FailureKind::Corrupt, "WebP animation, frame " + std::to_string(state.nextFrame + 1));
    return false;
  }
  context.frameDelay = timestamp - state.timestamp;
  state.timestamp = timestamp;
  const int width = context.width, height = context.height;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = canvas + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    std::uint8_t* out = pixels + static_cast<std::ptrdiff_t>(height - 1 - y) * pitch;
    if (context.depth == 32) {
      std::memcpy(out, in, static_cast<std::size_t>(width) * 4);
    } else {
      for (int x = 0; x < width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
    }
  }
  return true;
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  auto* state = context.State<WebpState>();
  if (!state) return 0;
  if (state->animated && state->nextFrame > 0) {
    if (state->nextFrame >= context.frameCount || !DecodeLaterFrame(context, *state, pixels, pitch)) return 0;
    ++state->nextFrame;
    return 1;
  }
  if (state->animated) {
    ++state->nextFrame;
    context.frameDelay = state->firstDelay;
  }
  if (!state->animated)
    return DecodeInto(context.Source(), pixels, pitch, context.width, context.height, context.depth, "WebP data: ") ? 1 : 0;
  // The first frame of an animation goes straight into its place on the
  // canvas, which starts transparent (the pixel memory comes zero-filled),
  // as libwebp's animation decoder composes it; that decoder would hold
  // two canvases of its own beside ours.
  const int bytes = context.depth == 32 ? 4 : 3;
  std::uint8_t* corner = pixels +
                         static_cast<std::ptrdiff_t>(context.height - state->top - state->frameHeight) * pitch +
                         static_cast<std::ptrdiff_t>(state->left) * bytes;
  return DecodeInto(state->firstFrame, corner, pitch, state->frameWidth, state->frameHeight, context.depth,
                    "WebP animation, first frame: ")
             ? 1
             : 0;
}

}  // namespace

void RegisterWebpReader() {
  static bool registered = false;
  RegisterDecoderOnce(registered, {Check, Decode, ReleaseReaderState, kIdWebp});
}

}  // namespace rastello
