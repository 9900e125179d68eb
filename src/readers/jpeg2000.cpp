#include "readers/jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/codec.h"
#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/memory_cursor.h"

namespace rastello {
namespace {

struct ImageCloser {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using ImagePtr = std::unique_ptr<opj_image_t, ImageCloser>;

// The check decodes the whole picture; the decode only places it.
struct Jpeg2000State final : ReaderState {
  MemoryCursor stream;
  ImagePtr image;
  char message[160] = {};  // the library's first error, without its line end
};

OPJ_SIZE_T ReadProc(void* out, OPJ_SIZE_T count, void* user) {
  auto* s = static_cast<MemoryCursor*>(user);
  if (s->Remaining() == 0) return static_cast<OPJ_SIZE_T>(-1);
  return static_cast<OPJ_SIZE_T>(s->Read(out, count));
}

OPJ_OFF_T SkipProc(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<MemoryCursor*>(user);
  if (count < 0) {
    const std::uint64_t back = std::min(static_cast<std::uint64_t>(-count), s->position);
    s->position -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const std::uint64_t n = std::min(static_cast<std::uint64_t>(count), s->Remaining());
  s->position += n;
  return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL SeekProc(OPJ_OFF_T offset, void* user) {
  auto* s = static_cast<MemoryCursor*>(user);
  if (offset < 0 || static_cast<std::uint64_t>(offset) > s->length) return OPJ_FALSE;
  s->position = static_cast<std::uint64_t>(offset);
  return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

void KeepFirstError(const char* text, void* user) {
  auto* state = static_cast<Jpeg2000State*>(user);
  if (state->message[0] || !text) return;
  std::strncpy(state->message, text, sizeof state->message - 1);
  const std::size_t length = std::strlen(state->message);
  if (length > 0 && state->message[length - 1] == '\n') state->message[length - 1] = 0;
}

void RecordLibraryFailure(const Jpeg2000State& state, const char* what) {
  SetFailure(FailureKind::Corrupt, std::string("JPEG 2000 ") + what + ": " +
                                       (state.message[0] ? state.message : "cannot be decoded"));
}

// Releases the codec and the stream on every path of one decode.
struct CodecHandles {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  ~CodecHandles() {
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
  }
};

enum class Container { None, Jp2, Codestream };

Container Recognise(ByteView b) {
  static constexpr std::uint8_t kJp2Box[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  static constexpr std::uint8_t kJp2Tail[4] = {0x0D, 0x0A, 0x87, 0x0A};
  static constexpr std::uint8_t kCodestream[4] = {0xFF, 0x4F, 0xFF, 0x51};
  if (b.size() < 13) return Container::None;
  if (std::memcmp(b.data(), kJp2Box, 12) == 0 || std::memcmp(b.data(), kJp2Tail, 4) == 0) return Container::Jp2;
  if (std::memcmp(b.data(), kCodestream, 4) == 0) return Container::Codestream;
  return Container::None;
}

// Decodes the whole picture; null, with the reason recorded, on any failure.
ImagePtr DecodeAll(Jpeg2000State* state, Container container, int threads) {
  CodecHandles h;
  h.codec = opj_create_decompress(container == Container::Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  if (!h.codec) return nullptr;
  opj_set_info_handler(h.codec, Quiet, nullptr);
  opj_set_warning_handler(h.codec, Quiet, nullptr);
  opj_set_error_handler(h.codec, KeepFirstError, state);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(h.codec, &parameters)) return nullptr;
  if (threads > 1) opj_codec_set_threads(h.codec, threads);
  h.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  if (!h.stream) return nullptr;
  opj_stream_set_user_data(h.stream, &state->stream, nullptr);
  opj_stream_set_user_data_length(h.stream, state->stream.length);
  opj_stream_set_read_function(h.stream, ReadProc);
  opj_stream_set_skip_function(h.stream, SkipProc);
  opj_stream_set_seek_function(h.stream, SeekProc);
  opj_image_t* header = nullptr;
  const bool read = opj_read_header(h.stream, h.codec, &header);
  ImagePtr image(header);
  if (!read || !image) {
    RecordLibraryFailure(*state, "header");
    return nullptr;
  }
  // Refuse sizes no Image can hold before the library allocates for them.
  const std::uint64_t width = image->x1 > image->x0 ? image->x1 - image->x0 : 0;
  const std::uint64_t height = image->y1 > image->y0 ? image->y1 - image->y0 : 0;
  if (width < 1 || height < 1) {
    SetFailure(FailureKind::Corrupt, "JPEG 2000 size " + std::to_string(width) + " x " + std::to_string(height));
  } else if (!PictureAllowed(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height))) {
    // The library decodes the whole picture here, before any pixel memory.
  } else if (image->numcomps < 1 || image->numcomps > 4) {
    SetFailure(FailureKind::Unsupported, "unsupported JPEG 2000: " + std::to_string(image->numcomps) + " components");
  } else if (!opj_decode(h.codec, h.stream, image.get()) || !opj_end_decompress(h.codec, h.stream)) {
    RecordLibraryFailure(*state, "data");
  } else {
    return image;
  }
  return nullptr;
}

// Every component must have samples for the whole of its own area.
bool ComponentsUsable(const opj_image_t& image) {
  if (image.numcomps < 1 || image.numcomps > 4) return false;
  for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    if (!comp.data || comp.w < 1 || comp.h < 1 || comp.prec < 1 || comp.prec > 31) return false;
  }
  return image.comps[0].w <= static_cast<OPJ_UINT32>(kMaxImageSide) &&
         image.comps[0].h <= static_cast<OPJ_UINT32>(kMaxImageSide);
}

int Check(DecoderContext& context) {
  const ByteView source = context.Source();
  const Container container = Recognise(source);
  if (container == Container::None) return 0;
  std::unique_ptr<Jpeg2000State> state(new (std::nothrow) Jpeg2000State);
  if (!state) return 0;
  state->stream.bytes = source.data();
  state->stream.length = source.size();
  state->image = DecodeAll(state.get(), container, context.codecThreads);
  if (!state->image || !ComponentsUsable(*state->image)) {
    SetFailure(FailureKind::Corrupt, "JPEG 2000 components without usable samples");
    return 0;
  }
  // The picture is the image area; a component may cover it at a coarser
  // grid. One component is grey, two are grey and alpha.
  const opj_image_t& image = *state->image;
  context.width = static_cast<std::int32_t>(image.x1 - image.x0);
  context.height = static_cast<std::int32_t>(image.y1 - image.y0);
  context.depth = image.numcomps == 2 || image.numcomps == 4 ? 32 : 24;
  context.originalDepth = static_cast<std::int32_t>(image.numcomps * 8);
  OPJ_UINT32 precision = 0;
  for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) precision = std::max(precision, image.comps[c].prec);
  if (precision > 8) {
    context.facts.sourceBits = static_cast<int>(std::min<OPJ_UINT32>(precision, 16));
    if (context.deepWanted) {
      context.deepChannels = static_cast<int>(image.numcomps);
      context.deepBits = context.facts.sourceBits;
    }
  } else if (context.deepWanted && image.numcomps <= 2) {
    // 8-bit grey stays grey: the deep way, at 8 significant bits.
    context.deepChannels = static_cast<int>(image.numcomps);
    context.deepBits = 8;
  }
  context.state = std::move(state);
  return 1;
}

// One sample brought to 8 bits: signed samples are centred, other
// precisions scaled with rounding.
inline std::uint8_t To8(OPJ_INT32 value, const opj_image_comp_t& comp) {
  std::int64_t v = value;
  if (comp.sgnd) v += std::int64_t{1} << (comp.prec - 1);
  const std::int64_t top = (std::int64_t{1} << comp.prec) - 1;
  v = std::clamp<std::int64_t>(v, 0, top);
  if (comp.prec != 8) v = (v * 255 + top / 2) / top;
  return static_cast<std::uint8_t>(v);
}

// Which of a component's samples covers picture column (or row) `at`: a
// component sample spans `step` grid points from its own origin, as the
// library's own tool replicates it.
inline std::size_t SampleIndex(std::uint64_t at, std::uint64_t imageOrigin, std::uint64_t step,
                               std::uint64_t componentOrigin, std::uint64_t count) {
  const std::uint64_t grid = (at + imageOrigin) / std::max<std::uint64_t>(step, 1);
  const std::uint64_t index = grid > componentOrigin ? grid - componentOrigin : 0;
  return static_cast<std::size_t>(std::min(index, count - 1));
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  const auto* state = context.State<Jpeg2000State>();
  if (!state || !state->image) return 0;
  const opj_image_t& image = *state->image;
  const int width = context.width;
  const int height = context.height;
  const int bytesPerPixel = context.depth / 8;
  // Component 0 goes to red, 1 to green, 2 to blue, 3 to alpha; a grey
  // component fills all three colours, its alpha the fourth byte.
  static constexpr int kByteOf[4] = {2, 1, 0, 3};
  const bool grey = image.numcomps <= 2;
  for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    const int byte = grey ? (c == 0 ? 0 : 3) : kByteOf[c];
    for (int y = 0; y < height; ++y) {
      const std::size_t cy = SampleIndex(static_cast<std::uint64_t>(y), image.y0, comp.dy, comp.y0, comp.h);
      const OPJ_INT32* in = comp.data + cy * comp.w;
      std::uint8_t* out = pixels + static_cast<std::ptrdiff_t>(height - 1 - y) * pitch + byte;
      for (int x = 0; x < width; ++x, out += bytesPerPixel) {
        const std::size_t cx = SampleIndex(static_cast<std::uint64_t>(x), image.x0, comp.dx, comp.x0, comp.w);
        *out = To8(in[cx], comp);
        if (grey && c == 0) out[1] = out[2] = *out;
      }
    }
  }
  return 1;
}

// One sample at 16 bits: signed samples centred, each component's own
// precision widened (or, above 16, rounded) to the full range.
inline std::uint16_t To16(OPJ_INT32 value, const opj_image_comp_t& comp) {
  std::int64_t v = value;
  if (comp.sgnd) v += std::int64_t{1} << (comp.prec - 1);
  const std::int64_t top = (std::int64_t{1} << comp.prec) - 1;
  v = std::clamp<std::int64_t>(v, 0, top);
  if (comp.prec != 16) v = (v * 65535 + top / 2) / top;
  return static_cast<std::uint16_t>(v);
}

// Component 0 is grey or red, then green, blue, and alpha last, as the
// 8-bit picture has them.
int DecodeDeep(DecoderContext& context, DeepPicture& picture) {
  const auto* state = context.State<Jpeg2000State>();
  if (!state || !state->image || static_cast<int>(state->image->numcomps) != picture.channels) return 0;
  const opj_image_t& image = *state->image;
  const int n = picture.channels;
  for (int c = 0; c < n; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    for (int y = 0; y < picture.height; ++y) {
      const std::size_t cy = SampleIndex(static_cast<std::uint64_t>(y), image.y0, comp.dy, comp.y0, comp.h);
      const OPJ_INT32* in = comp.data + cy * comp.w;
      std::uint16_t* out = picture.Row(y) + c;
      for (int x = 0; x < picture.width; ++x, out += n)
        *out = To16(in[SampleIndex(static_cast<std::uint64_t>(x), image.x0, comp.dx, comp.x0, comp.w)], comp);
    }
  }
  return 1;
}

}  // namespace

void RegisterJpeg2000Reader() {
  static bool registered = false;
  RegisterDecoderOnce(registered, {Check, Decode, ReleaseReaderState, kIdJpeg2000, DecodeDeep});
}

}  // namespace rastello
