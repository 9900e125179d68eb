#include "writers/webp.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/codec.h"
#include "core/failure.h"
#include "core/image.h"
#include "writers/packed_rows.h"

namespace rastello {
namespace {

int WriteToSink(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  return static_cast<ByteSink*>(picture->custom_ptr)->Write(data, size) ? 1 : 0;
}

const char* EncodingErrorText(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE: return "write failed";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "file too big";
    default: return "encoder error";
  }
}

// Picture memory of libwebp, released on every path.
struct Picture {
  WebPPicture p;
  bool ready = false;
  Picture() { ready = WebPPictureInit(&p) != 0; }
  ~Picture() { WebPPictureFree(&p); }
};

bool WritableWebp(const PixelView& pixels, bool alpha) {
  // libwebp's own limit is 16383 on each side.
  if (!WritableRows("WebP", pixels, alpha ? 4 : 3)) return false;
  if (pixels.width > WEBP_MAX_DIMENSION || pixels.height > WEBP_MAX_DIMENSION) {
    SetFailure(FailureKind::TooLarge, "WebP holds at most " + std::to_string(WEBP_MAX_DIMENSION) + " pixels a side");
    return false;
  }
  return true;
}

// One WebP file into the sink: lossless, or lossy at libwebp's quality factor.
bool EncodeWebp(ByteSink& sink, const PixelView& pixels, bool lossless, float quality, bool alpha, int threads) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return false;
  // libwebp's threads (at most one more) keep the bytes as they are.
  config.thread_level = threads > 1 ? 1 : 0;
  if (lossless) {
    config.lossless = 1;
    config.exact = 1;  // every pixel as it is, under transparent ones too
  } else {
    config.quality = quality;
  }
  Picture picture;
  if (!picture.ready) return false;
  picture.p.width = pixels.width;
  picture.p.height = pixels.height;
  picture.p.use_argb = lossless ? 1 : 0;
  // The import walks rows from the top: start at the top row and step back
  // through bottom-up memory.
  const std::uint8_t* top = pixels.TopRow(0);
  const int stride = pixels.bottomUp ? -pixels.pitch : pixels.pitch;
  if (!(alpha ? WebPPictureImportBGRA(&picture.p, top, stride) : WebPPictureImportBGR(&picture.p, top, stride))) {
    SetFailure(FailureKind::OutOfMemory, "WebP picture");
    return false;
  }
  picture.p.writer = WriteToSink;
  picture.p.custom_ptr = &sink;
  if (!WebPEncode(&config, &picture.p)) {
    SetFailure(picture.p.error_code == VP8_ENC_ERROR_BAD_WRITE ? FailureKind::Io : FailureKind::Corrupt,
               std::string("WebP: ") + EncodingErrorText(picture.p.error_code));
    return false;
  }
  return true;
}

bool CarriesChunks(const PictureFacts* facts) {
  return facts && (!facts->iccProfile.empty() || !facts->exif.empty() || !facts->xmp.empty());
}

// The encoded picture with profile, EXIF and XMP chunks, assembled by
// libwebp's mux into the extended file layout, then written.
bool WriteWithChunks(ByteSink& sink, const std::vector<std::uint8_t>& encoded, const PictureFacts& facts) {
  const WebPData image{encoded.data(), encoded.size()};
  const std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxCreate(&image, 0), WebPMuxDelete);
  if (!mux) {
    SetFailure(FailureKind::OutOfMemory, "WebP chunks");
    return false;
  }
  auto add = [&](const char* fourcc, const std::vector<std::uint8_t>& bytes) {
    const WebPData chunk{bytes.data(), bytes.size()};
    return bytes.empty() || WebPMuxSetChunk(mux.get(), fourcc, &chunk, 0) == WEBP_MUX_OK;
  };
  WebPData assembled;
  WebPDataInit(&assembled);
  if (!add("ICCP", facts.iccProfile) || !add("EXIF", facts.exif) || !add("XMP ", facts.xmp) ||
      WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
    WebPDataClear(&assembled);
    SetFailure(FailureKind::Corrupt, "WebP chunks refused");
    return false;
  }
  const bool ok = sink.Write(assembled.bytes, assembled.size);
  WebPDataClear(&assembled);
  return ok;
}

struct AnimEncoderDeleter {
  void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};

// Every frame of the feed through libwebp's animation encoder, which takes
// them one at a time (keeping only what it needs to code the next), into
// one assembled file.
bool EncodeAnimation(ByteSink& sink, FrameFeed& feed, const PixelView& first, bool lossless, float quality,
                     bool alpha, int threads) {
  WebPAnimEncoderOptions options;
  WebPConfig config;
  if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) return false;
  options.anim_params.loop_count = std::clamp(feed.LoopCount(), 0, 65535);
  config.thread_level = threads > 1 ? 1 : 0;
  if (lossless) {
    config.lossless = 1;
    config.exact = 1;
  } else {
    config.quality = quality;
  }
  // Each frame is coded as asked, never lossy in place of lossless or the
  // other way round.
  options.allow_mixed = 0;
  const std::unique_ptr<WebPAnimEncoder, AnimEncoderDeleter> encoder(
      WebPAnimEncoderNew(first.width, first.height, &options));
  if (!encoder) {
    SetFailure(FailureKind::OutOfMemory, "WebP animation encoder");
    return false;
  }
  if (!feed.Rewind()) return false;
  const auto refused = [&](const char* step) {
    const char* text = WebPAnimEncoderGetError(encoder.get());
    SetFailure(FailureKind::Corrupt, std::string("WebP animation ") + step + (text && *text ? std::string(": ") + text : ""));
    return false;
  };
  int timestamp = 0;
  AnimationFrame frame;
  int count = 0;
  while (feed.Next(frame)) {
    const PixelView& pixels = frame.pixels;
    if (pixels.width != first.width || pixels.height != first.height || pixels.bytesPerPixel != (alpha ? 4 : 3)) {
      SetFailure(FailureKind::Corrupt, "WebP animation: frame " + std::to_string(count + 1) + " differs in size");
      return false;
    }
    Picture picture;
    if (!picture.ready) return false;
    picture.p.width = pixels.width;
    picture.p.height = pixels.height;
    picture.p.use_argb = 1;
    const std::uint8_t* top = pixels.TopRow(0);
    const int stride = pixels.bottomUp ? -pixels.pitch : pixels.pitch;
    if (!(alpha ? WebPPictureImportBGRA(&picture.p, top, stride) : WebPPictureImportBGR(&picture.p, top, stride))) {
      SetFailure(FailureKind::OutOfMemory, "WebP picture");
      return false;
    }
    if (!WebPAnimEncoderAdd(encoder.get(), &picture.p, timestamp, &config)) return refused("frame refused");
    timestamp += std::max(0, frame.delay);
    ++count;
  }
  if (feed.Failed()) return false;
  // The last frame's delay is said by the end's time stamp.
  if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr)) return refused("end refused");
  WebPData assembled;
  WebPDataInit(&assembled);
  if (!WebPAnimEncoderAssemble(encoder.get(), &assembled)) {
    WebPDataClear(&assembled);
    return refused("assembly");
  }
  const bool ok = sink.Write(assembled.bytes, assembled.size);
  WebPDataClear(&assembled);
  return ok;
}

// The whole file into the sink, with the chunks of the picture's facts
// when it has any: for files and for the trials that aim at a size alike.
int Encode(const EncodeRequest& request, bool alpha) {
  if (!WritableWebp(request.pixels, alpha)) return 0;
  if (!request.sink.Start()) return 0;
  const EncodeSettings& settings = request.settings;
  // A target-size trial's quality is libwebp's own factor, 0-100.
  const float quality = settings.libraryQuality ? static_cast<float>(std::clamp(*settings.libraryQuality, kWebpQualityScale.lowest, kWebpQualityScale.highest))
                                                : WebpLibraryQuality(settings.quality);
  const int threads = settings.codecThreads;
  const PictureFacts* facts = request.facts;
  if (request.frames) {
    MemorySink encoded;
    if (!EncodeAnimation(CarriesChunks(facts) ? encoded : request.sink, *request.frames, request.pixels,
                         settings.lossless, quality, alpha, threads))
      return 0;
    return !CarriesChunks(facts) || WriteWithChunks(request.sink, encoded.Take(), *facts) ? 1 : 0;
  }
  if (!CarriesChunks(facts))
    return EncodeWebp(request.sink, request.pixels, settings.lossless, quality, alpha, threads) ? 1 : 0;
  MemorySink encoded;
  return EncodeWebp(encoded, request.pixels, settings.lossless, quality, alpha, threads) &&
                 WriteWithChunks(request.sink, encoded.Take(), *facts)
             ? 1
             : 0;
}

}  // namespace

float WebpLibraryQuality(int quality) { return static_cast<float>(std::clamp(quality, 0, 10) * 10); }

int WebpEncode24(const EncodeRequest& request) { return Encode(request, false); }

int WebpEncode32(const EncodeRequest& request) { return Encode(request, true); }

void RegisterWebpWriter() {
  static bool registered = false;
  RegisterEncoderOnce(registered, ImageEncoder{.id = kIdWebp, .encode24 = WebpEncode24, .encode32 = WebpEncode32, .animates = true});
}

}  // namespace rastello
