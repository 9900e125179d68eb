#include "readers/jpeg.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "readers/jpeg_facts.h"
#include "core/codec.h"
#include "core/colour_profile.h"
#include "core/deep_picture.h"
#include "core/failure.h"

namespace rastello {
namespace {

// libjpeg leaves by longjmp, so everything it may jump over is plain data.
struct JpegErrors {
  jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

// On the heap, owned by the context: ReadHeader and ReadRows, which libjpeg
// may jump back into, only point to it.
struct JpegState final : ReaderState {
  ~JpegState() override {
    if (created) jpeg_destroy_decompress(&info);
  }

  jpeg_decompress_struct info;
  JpegErrors errors;
  bool created = false;
  bool cmyk = false;
  std::unique_ptr<Bitmap> cmykRow;  // one row of CMYK samples
};

[[noreturn]] void OnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Messages are not shown. Running out of data, or meeting a marker (the
// end of the file, say) while the picture still needs data, are the
// warnings that end the read: libjpeg would otherwise pad the picture with
// grey and call a cut-off file a success.
void OnMessage(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  if (level == -1 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)) {
    errors->truncated = true;
    std::strcpy(errors->message, "truncated");
    std::longjmp(errors->jump, 1);
  }
}

void OnOutput(j_common_ptr) {}

void RecordFailure(const JpegState& state, const char* what) {
  if (state.errors.truncated) {
    SetFailure(FailureKind::Truncated, "JPEG data ends early");
  } else {
    SetFailure(FailureKind::Corrupt, std::string(what) + (state.errors.message[0] ? state.errors.message : "unreadable"));
  }
}

// libjpeg's own pool may not grow beyond this (progressive pictures keep all
// their coefficients); larger needs end the read instead of exhausting memory.
constexpr long kLibraryMemoryLimit = 1L << 30;

// With `greyWanted`, a grey picture comes out grey (for the deep way).
bool ReadHeader(JpegState* state, const std::uint8_t* bytes, std::size_t length, bool greyWanted) {
  if (setjmp(state->errors.jump)) return false;
  jpeg_create_decompress(&state->info);
  state->created = true;
  state->info.mem->max_memory_to_use = kLibraryMemoryLimit;
  jpeg_mem_src(&state->info, bytes, static_cast<unsigned long>(length));
  if (jpeg_read_header(&state->info, TRUE) != JPEG_HEADER_OK) return false;
  switch (state->info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      state->info.out_color_space = greyWanted ? JCS_GRAYSCALE : JCS_EXT_BGR;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      // Straight into blue-green-red pixel memory.
      state->info.out_color_space = JCS_EXT_BGR;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      state->info.out_color_space = JCS_CMYK;
      break;
    default:
      return false;  // a colour space libjpeg cannot name
  }
  state->info.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&state->info);
  return true;
}

// libjpeg reads its source once, front to back (a progressive picture all
// of it at the start): what lies before its next byte is done with.
// At the end of the data the library reads a made-up end marker of its own,
// not ours: only a position inside the source counts.
void GiveBackRead(const DecoderContext& context, const jpeg_decompress_struct& info) {
  const auto begin = reinterpret_cast<std::uintptr_t>(context.Source().data());
  const auto next = reinterpret_cast<std::uintptr_t>(info.src->next_input_byte);
  if (next >= begin && next - begin <= context.Source().size()) context.DoneWithSourceBefore(next - begin);
}

// cmyk: where the CMYK samples go as they are, or null. context: null when
// the source's pages are not given back.
bool ReadRows(const DecoderContext* context, JpegState* state, std::uint8_t* pixels, int pitch, std::uint8_t* cmyk) {
  if (setjmp(state->errors.jump)) return false;
  jpeg_decompress_struct& info = state->info;
  jpeg_start_decompress(&info);
  const int height = static_cast<int>(info.output_height);
  const int width = static_cast<int>(info.output_width);
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    if (context && y % 64 == 0) GiveBackRead(*context, info);
    std::uint8_t* target = pixels + static_cast<std::ptrdiff_t>(height - 1 - y) * pitch;
    if (!state->cmyk) {
      JSAMPROW row = target;
      jpeg_read_scanlines(&info, &row, 1);
      continue;
    }
    JSAMPROW row = state->cmykRow->data.get();
    if (jpeg_read_scanlines(&info, &row, 1) != 1) continue;
    const std::uint8_t* s = row;
    if (cmyk) std::memcpy(cmyk + static_cast<std::size_t>(y) * width * 4, s, static_cast<std::size_t>(width) * 4);
    for (int x = 0; x < width; ++x, s += 4, target += 3) {
      const unsigned k = s[3];
      target[0] = static_cast<std::uint8_t>(s[2] * k / 255);
      target[1] = static_cast<std::uint8_t>(s[1] * k / 255);
      target[2] = static_cast<std::uint8_t>(s[0] * k / 255);
    }
  }
  jpeg_finish_decompress(&info);
  return true;
}

// Grey rows into the deep picture: each row's bytes land at its start
// and are widened in place, from the right.
bool ReadGreyRows(const DecoderContext& context, JpegState* state, DeepPicture& picture) {
  if (setjmp(state->errors.jump)) return false;
  jpeg_decompress_struct& info = state->info;
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    if (y % 64 == 0) GiveBackRead(context, info);
    std::uint16_t* out = picture.Row(y);
    JSAMPROW row = reinterpret_cast<JSAMPROW>(out);
    if (jpeg_read_scanlines(&info, &row, 1) != 1) continue;
    for (int x = picture.width - 1; x >= 0; --x) out[x] = static_cast<std::uint16_t>(row[x] * 257);
  }
  jpeg_finish_decompress(&info);
  return true;
}

std::unique_ptr<JpegState> NewState() {
  std::unique_ptr<JpegState> state(new (std::nothrow) JpegState);
  if (!state) return nullptr;
  std::memset(&state->info, 0, sizeof state->info);
  std::memset(&state->errors, 0, sizeof state->errors);
  state->info.err = jpeg_std_error(&state->errors.manager);
  state->errors.manager.error_exit = OnError;
  state->errors.manager.emit_message = OnMessage;
  state->errors.manager.output_message = OnOutput;
  return state;
}

// A look at the picture, not its exact pixels: the fast DCT and plain
// upsampling at 1/denominator of its size.
bool ScaleOutput(JpegState* state, unsigned denominator) {
  if (setjmp(state->errors.jump)) return false;
  state->info.scale_num = 1;
  state->info.scale_denom = denominator;
  state->info.dct_method = JDCT_IFAST;
  state->info.do_fancy_upsampling = FALSE;
  jpeg_calc_output_dimensions(&state->info);
  return true;
}

int Check(DecoderContext& context) {
  const ByteView source = context.Source();
  if (source.size() < 2 || source[0] != 0xFF || source[1] != 0xD8) return 0;
  std::unique_ptr<JpegState> state = NewState();
  if (!state) return 0;
  if (!ReadHeader(state.get(), source.data(), source.size(), context.deepWanted)) {
    RecordFailure(*state, "JPEG header: ");
    return 0;
  }
  const jpeg_decompress_struct& info = state->info;
  state->cmyk = info.out_color_space == JCS_CMYK;
  const bool grey = info.out_color_space == JCS_GRAYSCALE;
  if (info.output_components != (state->cmyk ? 4 : grey ? 1 : 3)) {
    SetFailure(FailureKind::Unsupported, "JPEG with " + std::to_string(info.output_components) + " components");
    return 0;
  }
  context.width = static_cast<std::int32_t>(info.output_width);
  context.height = static_cast<std::int32_t>(info.output_height);
  context.depth = 24;
  context.originalDepth = info.output_components * 8;
  if (grey) {
    context.deepChannels = 1;
    context.deepBits = 8;
  }
  context.state = std::move(state);
  ReadJpegFacts(source, context.facts);
  return 1;
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  auto* state = context.State<JpegState>();
  if (!state || state->info.out_color_space == JCS_GRAYSCALE) return 0;  // grey rows are the deep entry's
  if (state->cmyk) {
    state->cmykRow = CreateBitmap(state->info.output_width, 1, 32);
    if (!state->cmykRow) return 0;
  }
  // With a CMYK profile the samples are kept, for conversion through it.
  std::uint8_t* keep = nullptr;
  if (state->cmyk && !context.facts.iccProfile.empty() &&
      InspectProfile(context.facts.iccProfile) == ProfileKind::Cmyk) {
    try {
      context.facts.cmyk.resize(std::size_t{4} * state->info.output_width * state->info.output_height);
      keep = context.facts.cmyk.data();
    } catch (const std::bad_alloc&) {
      context.facts.cmyk.clear();  // converted without the profile instead
    }
  }
  if (!ReadRows(&context, state, pixels, pitch, keep)) {
    RecordFailure(*state, "JPEG: ");
    return 0;
  }
  return 1;
}

int DecodeDeep(DecoderContext& context, DeepPicture& picture) {
  auto* state = context.State<JpegState>();
  if (!state || state->info.out_color_space != JCS_GRAYSCALE || picture.channels != 1 ||
      picture.width != static_cast<int>(state->info.output_width))
    return 0;
  if (!ReadGreyRows(context, state, picture)) {
    RecordFailure(*state, "JPEG: ");
    return 0;
  }
  return 1;
}

}  // namespace

ScaledJpeg DecodeJpegScaled(ByteView file, int least) {
  ScaledJpeg result;
  if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) {
    SetFailure(FailureKind::BadSignature, "not a JPEG file");
    return result;
  }
  std::unique_ptr<JpegState> state = NewState();
  if (!state) {
    SetFailure(FailureKind::OutOfMemory, "JPEG state");
    return result;
  }
  if (!ReadHeader(state.get(), file.data(), file.size(), false)) {
    RecordFailure(*state, "JPEG header: ");
    return result;
  }
  const jpeg_decompress_struct& info = state->info;
  result.fullWidth = static_cast<int>(info.image_width);
  result.fullHeight = static_cast<int>(info.image_height);
  result.components = info.num_components;
  result.progressive = info.progressive_mode != 0;
  if (least <= 0) return result;
  state->cmyk = info.out_color_space == JCS_CMYK;
  if (info.output_components != (state->cmyk ? 4 : 3)) {
    SetFailure(FailureKind::Unsupported, "JPEG with " + std::to_string(info.output_components) + " components");
    return result;
  }
  const std::int64_t longer = std::max<std::int64_t>(info.image_width, info.image_height);
  unsigned denominator = 8;
  while (denominator > 1 && (longer + denominator - 1) / denominator < least) denominator /= 2;
  if (!ScaleOutput(state.get(), denominator)) {
    RecordFailure(*state, "JPEG: ");
    return result;
  }
  std::unique_ptr<Bitmap> bitmap = CreateBitmap(info.output_width, info.output_height, 24);
  if (!bitmap) return result;
  if (state->cmyk) {
    state->cmykRow = CreateBitmap(info.output_width, 1, 32);
    if (!state->cmykRow) return result;
  }
  if (!ReadRows(nullptr, state.get(), bitmap->data.get(), bitmap->pitch, nullptr)) {
    RecordFailure(*state, "JPEG: ");
    return result;
  }
  result.bitmap = std::move(bitmap);
  return result;
}

void RegisterJpegReader() {
  static bool registered = false;
  RegisterDecoderOnce(registered, {Check, Decode, ReleaseReaderState, kIdJpeg, DecodeDeep});
}

}  // namespace rastello
