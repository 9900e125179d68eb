#include "core/builtin/jxl.h"

#include <jxl/decode.h>
#include <jxl/encode.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/failure.h"
#include "core/image.h"

namespace rastello {
namespace {

struct JxlState {
  JxlDecoder* decoder = nullptr;
  bool originalProfile = false;  // pixels stay in the file's own colour space
  // The colour profile of the delivered pixels, for the picture facts.
  std::vector<std::uint8_t> icc;

  ~JxlState() {
    if (decoder) JxlDecoderDestroy(decoder);
  }
};

// Where the library's rows go: bottom-up BGR or BGRA pixel memory.
struct RowTarget {
  std::uint8_t* pixels = nullptr;
  int pitch = 0;
  int width = 0;
  int height = 0;
  int channels = 3;
  bool outOfRange = false;
};

void OnPixels(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* data) {
  auto* t = static_cast<RowTarget*>(opaque);
  if (y >= static_cast<std::size_t>(t->height) || x > static_cast<std::size_t>(t->width) ||
      count > static_cast<std::size_t>(t->width) - x) {
    t->outOfRange = true;
    return;
  }
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::uint8_t* out = t->pixels + static_cast<std::ptrdiff_t>(t->height - 1 - static_cast<int>(y)) * t->pitch +
                      x * static_cast<std::size_t>(t->channels);
  for (std::size_t i = 0; i < count; ++i, in += t->channels, out += t->channels) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    if (t->channels == 4) out[3] = in[3];
  }
}

// Runs the decoder to the next event; a failure is recorded with `step`.
JxlDecoderStatus Next(JxlDecoder* decoder, const char* step) {
  const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
  if (status == JXL_DEC_ERROR)
    SetFailure(FailureKind::Corrupt, std::string("JPEG XL ") + step + ": the decoder found an error");
  else if (status == JXL_DEC_NEED_MORE_INPUT)
    SetFailure(FailureKind::Truncated, std::string("JPEG XL ") + step + ": the file ends early");
  return status;
}

int Check(DecoderContext& context) {
  const ByteView b = context.Source();
  const JxlSignature signature = JxlSignatureCheck(b.data(), b.size());
  if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) return 0;
  auto* state = new (std::nothrow) JxlState;
  if (!state) return 0;
  state->decoder = JxlDecoderCreate(nullptr);
  JxlDecoder* decoder = state->decoder;
  if (!decoder ||
      JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(decoder, b.data(), b.size()) != JXL_DEC_SUCCESS) {
    SetFailure(FailureKind::OutOfMemory, "JPEG XL decoder");
    delete state;
    return 0;
  }
  JxlDecoderCloseInput(decoder);
  JxlBasicInfo info;
  // Nothing is decoded past the header here: the load refuses sizes beyond
  // the pixel allowance before the frame is.
  if (Next(decoder, "header") != JXL_DEC_BASIC_INFO || JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS) {
    SetFailure(FailureKind::Corrupt, "JPEG XL header");
    delete state;
    return 0;
  }
  if (info.xsize > static_cast<std::uint32_t>(kMaxImageSide) || info.ysize > static_cast<std::uint32_t>(kMaxImageSide)) {
    SetFailure(FailureKind::TooLarge, "JPEG XL size " + std::to_string(info.xsize) + " x " + std::to_string(info.ysize));
    delete state;
    return 0;
  }
  state->originalProfile = info.uses_original_profile != 0;
  context.width = static_cast<std::int32_t>(info.xsize);
  context.height = static_cast<std::int32_t>(info.ysize);
  context.depth = info.alpha_bits > 0 ? 32 : 24;
  context.originalDepth = context.depth;
  context.privateState[0] = state;
  return 1;
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  auto* state = static_cast<JxlState*>(context.privateState[0]);
  if (!state) return 0;
  JxlDecoder* decoder = state->decoder;
  RowTarget target{pixels, pitch, context.width, context.height, context.depth == 32 ? 4 : 3};
  const JxlPixelFormat format{static_cast<std::uint32_t>(target.channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  for (;;) {
    const JxlDecoderStatus status = Next(decoder, "data");
    switch (status) {
      case JXL_DEC_COLOR_ENCODING: {
        // Pixels kept in the file's colour space are converted later, by
        // their profile; the others the library renders as sRGB.
        if (!state->originalProfile) {
          JxlBasicInfo info;
          JxlColorEncoding srgb;
          const bool grey = JxlDecoderGetBasicInfo(decoder, &info) == JXL_DEC_SUCCESS && info.num_color_channels == 1;
          JxlColorEncodingSetToSRGB(&srgb, grey ? JXL_TRUE : JXL_FALSE);
          JxlDecoderSetPreferredColorProfile(decoder, &srgb);
        }
        std::size_t size = 0;
        if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS &&
            size > 0) {
          state->icc.resize(size);
          if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, state->icc.data(),
                                             size) != JXL_DEC_SUCCESS)
            state->icc.clear();
        }
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
        if (JxlDecoderSetImageOutCallback(decoder, &format, OnPixels, &target) != JXL_DEC_SUCCESS) {
          SetFailure(FailureKind::Unsupported, "JPEG XL output format refused");
          return 0;
        }
        break;
      case JXL_DEC_FULL_IMAGE:
        if (target.outOfRange) {
          SetFailure(FailureKind::Corrupt, "JPEG XL rows outside the picture");
          return 0;
        }
        return 1;  // the first frame is all we take
      case JXL_DEC_SUCCESS:
        SetFailure(FailureKind::Corrupt, "JPEG XL file without a frame");
        return 0;
      case JXL_DEC_ERROR:
      case JXL_DEC_NEED_MORE_INPUT: return 0;
      default: break;
    }
  }
}

void Cleanup(DecoderContext& context) {
  delete static_cast<JxlState*>(context.privateState[0]);
  context.privateState[0] = nullptr;
}

}  // namespace

void RegisterJxlReader() {
  static bool registered = false;
  RegisterDecoderOnce(registered, {Check, Decode, Cleanup, kIdJxl});
}

}  // namespace rastello
