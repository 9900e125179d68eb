#include "readers/jxl.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/jxl_library.h"
#include "core/codec.h"
#include "core/deep_picture.h"
#include "core/exif.h"
#include "core/failure.h"
#include "core/image.h"
#include "core/red_blue.h"
#include "readers/quiet_library.h"

namespace rastello {
namespace {

struct JxlState final : ReaderState {
  JxlDecoder* decoder = nullptr;
  bool originalProfile = false;  // pixels stay in the file's own colour space
  // An animation's ticks a second, as a fraction.
  std::uint32_t ticksNumerator = 1000, ticksDenominator = 1;

  ~JxlState() override {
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
  if (t->channels == 4)
    SwapRedBlue32(in, out, count);
  else
    SwapRedBlue24(in, out, count);
}

// Deep rows, top row first. The library's own 16-bit output is scaled
// to full range by some versions and left at the file's bits by others;
// its floats (0 to 1) are the same in all, so those are taken and brought
// back to the file's levels before they are widened.
struct DeepTarget {
  DeepPicture* picture = nullptr;
  std::uint32_t maxval = 65535;  // of the file's samples
  bool outOfRange = false;
};

void OnDeepPixels(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* data) {
  auto* t = static_cast<DeepTarget*>(opaque);
  DeepPicture& p = *t->picture;
  if (y >= static_cast<std::size_t>(p.height) || x > static_cast<std::size_t>(p.width) ||
      count > static_cast<std::size_t>(p.width) - x) {
    t->outOfRange = true;
    return;
  }
  const std::size_t n = static_cast<std::size_t>(p.channels);
  const auto* in = static_cast<const float*>(data);
  std::uint16_t* out = p.Row(static_cast<int>(y)) + x * n;
  const std::uint32_t maxval = t->maxval;
  const float scale = static_cast<float>(maxval);
  for (std::size_t i = 0; i < count * n; ++i) {
    const float f = in[i];
    // Not-a-number and out-of-range floats clamp to the ends.
    const float clamped = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
    const auto level = static_cast<std::uint32_t>(clamped * scale + 0.5f);
    out[i] = maxval == 65535 ? static_cast<std::uint16_t>(level) : WidenSample(level, maxval);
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

bool IsBox(const JxlBoxType type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }

// EXIF and XMP boxes of a container, through a second decoder that walks
// the boxes only (it decodes no pixels). Broken boxes are left out.
void ReadBoxes(ByteView b, PictureFacts& facts) {
  if (JxlSignatureCheck(b.data(), b.size()) != JXL_SIG_CONTAINER) return;
  const std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> owner(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
  JxlDecoder* decoder = owner.get();
  if (!decoder || JxlDecoderSubscribeEvents(decoder, JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
      JxlDecoderSetDecompressBoxes(decoder, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(decoder, b.data(), b.size()) != JXL_DEC_SUCCESS)
    return;
  JxlDecoderCloseInput(decoder);
  std::vector<std::uint8_t>* fact = nullptr;  // where the current box goes
  std::vector<std::uint8_t> box;
  auto finish = [&]() {
    if (!fact) return;
    box.resize(box.size() - JxlDecoderReleaseBoxBuffer(decoder));
    *fact = std::move(box);
    fact = nullptr;
  };
  for (bool walking = true; walking;) {
    switch (JxlDecoderProcessInput(decoder)) {
      case JXL_DEC_BOX: {
        finish();
        JxlBoxType type;
        if (JxlDecoderGetBoxType(decoder, type, JXL_TRUE) != JXL_DEC_SUCCESS) break;
        if (IsBox(type, "Exif") && facts.exif.empty()) fact = &facts.exif;
        if (IsBox(type, "xml ") && facts.xmp.empty()) fact = &facts.xmp;
        if (fact) {
          box.assign(4096, 0);
          JxlDecoderSetBoxBuffer(decoder, box.data(), box.size());
        }
        break;
      }
      case JXL_DEC_BOX_NEED_MORE_OUTPUT: {
        const std::size_t used = box.size() - JxlDecoderReleaseBoxBuffer(decoder);
        if (!fact || box.size() * 2 > kMaxMetadataBytes) {
          fact = nullptr;
          walking = false;
          break;
        }
        box.resize(box.size() * 2);
        JxlDecoderSetBoxBuffer(decoder, box.data() + used, box.size() - used);
        break;
      }
      case JXL_DEC_SUCCESS: finish(); walking = false; break;
      default: walking = false; break;  // a broken box and what follows it stay out
    }
  }
  // The EXIF box starts with the offset of the TIFF header past its own field.
  if (!facts.exif.empty()) {
    ByteReader r(facts.exif);
    r.Skip(r.U32be());
    const ByteView tiff = r.Truncated() ? ByteView() : ExifFromTiffHeader(r.Rest());
    facts.exif = std::vector<std::uint8_t>(tiff.begin(), tiff.end());
  }
}

// The frames an animation shows, through a second decoder that reads
// their headers only (no pixels are decoded); 1 when it cannot tell.
int CountFrames(ByteView b) {
  const std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> owner(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
  JxlDecoder* decoder = owner.get();
  if (!decoder || JxlDecoderSubscribeEvents(decoder, JXL_DEC_FRAME) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(decoder, b.data(), b.size()) != JXL_DEC_SUCCESS)
    return 1;
  JxlDecoderCloseInput(decoder);
  int frames = 0;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
    if (status == JXL_DEC_FRAME) {
      ++frames;
    } else {
      // A broken frame and what follows it are not counted.
      return std::max(frames, 1);
    }
  }
}

int Check(DecoderContext& context) {
  const ByteView b = context.Source();
  // A bare codestream or the signature box: other files never load libjxl.
  static constexpr std::uint8_t kContainer[12] = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  const bool named = (b.size() >= 2 && b[0] == 0xFF && b[1] == 0x0A) ||
                     (b.size() >= sizeof kContainer && std::memcmp(b.data(), kContainer, sizeof kContainer) == 0);
  if (!named || !JxlLoaded()) return 0;
  // The library reports every failed check of a broken file on standard
  // error; our reason is the one line the user gets.
  static const bool quiet = [] {
    const auto create = JxlDecoderCreate;
    const void* address = nullptr;
    std::memcpy(&address, &create, sizeof address);
    return SilenceLibraryStderr(address);
  }();
  static_cast<void>(quiet);
  const JxlSignature signature = JxlSignatureCheck(b.data(), b.size());
  if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) return 0;
  std::unique_ptr<JxlState> state(new (std::nothrow) JxlState);
  if (!state) return 0;
  state->decoder = JxlDecoderCreate(nullptr);
  JxlDecoder* decoder = state->decoder;
  if (!decoder ||
      JxlDecoderSubscribeEvents(decoder,
                                JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(decoder, b.data(), b.size()) != JXL_DEC_SUCCESS) {
    SetFailure(FailureKind::OutOfMemory, "JPEG XL decoder");
    return 0;
  }
  JxlDecoderCloseInput(decoder);
  JxlBasicInfo info;
  // Nothing is decoded past the header here: the load refuses sizes beyond
  // the pixel allowance before the frame is.
  if (Next(decoder, "header") != JXL_DEC_BASIC_INFO || JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS) {
    SetFailure(FailureKind::Corrupt, "JPEG XL header");
    return 0;
  }
  if (info.xsize > static_cast<std::uint32_t>(kMaxImageSide) || info.ysize > static_cast<std::uint32_t>(kMaxImageSide)) {
    SetFailure(FailureKind::TooLarge, "JPEG XL size " + std::to_string(info.xsize) + " x " + std::to_string(info.ysize));
    return 0;
  }
  state->originalProfile = info.uses_original_profile != 0;
  // Frames come composed on the full canvas (the library's default), one
  // for each full image; those of no duration are drawn with the next.
  if (info.have_animation) {
    context.frameCount = CountFrames(b);
    context.loopCount = static_cast<std::int32_t>(std::min<std::uint32_t>(info.animation.num_loops, 1u << 30));
    if (info.animation.tps_numerator > 0 && info.animation.tps_denominator > 0) {
      state->ticksNumerator = info.animation.tps_numerator;
      state->ticksDenominator = info.animation.tps_denominator;
    }
  }
  // The orientation is the library's to apply; profile comes with the frame.
  ReadBoxes(b, context.facts);
  context.width = static_cast<std::int32_t>(info.xsize);
  context.height = static_cast<std::int32_t>(info.ysize);
  context.depth = info.alpha_bits > 0 ? 32 : 24;
  context.originalDepth = context.depth;
  // Integer samples of more than 8 bits, or floating point (taken at 16
  // bits, clamped, by the library).
  const bool deep = info.bits_per_sample > 8 || info.exponent_bits_per_sample > 0;
  if (deep) {
    const int bits = info.exponent_bits_per_sample > 0 ? 16 : static_cast<int>(std::min(info.bits_per_sample, 16u));
    context.facts.sourceBits = bits;
    if (context.deepWanted) {
      context.deepChannels = (info.num_color_channels == 1 ? 1 : 3) + (info.alpha_bits > 0 ? 1 : 0);
      context.deepBits = bits;
    }
  } else if (context.deepWanted && info.num_color_channels == 1) {
    // 8-bit grey stays grey: the deep way, at 8 significant bits.
    context.deepChannels = 1 + (info.alpha_bits > 0 ? 1 : 0);
    context.deepBits = 8;
  }
  context.state = std::move(state);
  return 1;
}

// Runs the decoder to the first full frame, whose rows go to `callback`.
// `outOfRange` is the target's flag for rows outside the picture.
int DecodeFrame(DecoderContext& context, JxlState* state, const JxlPixelFormat& format,
                JxlImageOutCallback callback, void* target, const bool& outOfRange) {
  JxlDecoder* decoder = state->decoder;
  for (;;) {
    const JxlDecoderStatus status = Next(decoder, "data");
    switch (status) {
      case JXL_DEC_COLOR_ENCODING: {
        // Pixels kept in the file's colour space are converted later, by
        // their profile; the others the library renders as sRGB, and then
        // there is no profile to hand on.
        if (!state->originalProfile) {
          JxlBasicInfo info;
          JxlColorEncoding srgb;
          const bool grey = JxlDecoderGetBasicInfo(decoder, &info) == JXL_DEC_SUCCESS && info.num_color_channels == 1;
          JxlColorEncodingSetToSRGB(&srgb, grey ? JXL_TRUE : JXL_FALSE);
          if (JxlDecoderSetPreferredColorProfile(decoder, &srgb) == JXL_DEC_SUCCESS) break;
        }
        std::size_t size = 0;
        if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS &&
            size > 0 && size <= kMaxProfileBytes) {
          std::vector<std::uint8_t> icc(size);
          if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), size) ==
              JXL_DEC_SUCCESS)
            SetIccProfile(context.facts, icc);
        }
        break;
      }
      case JXL_DEC_FRAME: {
        JxlFrameHeader header;
        if (JxlDecoderGetFrameHeader(decoder, &header) == JXL_DEC_SUCCESS)
          context.frameDelay = static_cast<std::int32_t>(std::min<std::uint64_t>(
              std::uint64_t{header.duration} * 1000 * state->ticksDenominator / state->ticksNumerator, 1u << 30));
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
        if (JxlDecoderSetImageOutCallback(decoder, &format, callback, target) != JXL_DEC_SUCCESS) {
          SetFailure(FailureKind::Unsupported, "JPEG XL output format refused");
          return 0;
        }
        break;
      case JXL_DEC_FULL_IMAGE:
        if (outOfRange) {
          SetFailure(FailureKind::Corrupt, "JPEG XL rows outside the picture");
          return 0;
        }
        return 1;  // one frame a call
      case JXL_DEC_SUCCESS:
        SetFailure(FailureKind::Corrupt, "JPEG XL file without a frame");
        return 0;
      case JXL_DEC_ERROR:
      case JXL_DEC_NEED_MORE_INPUT: return 0;
      default: break;
    }
  }
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  auto* state = context.State<JxlState>();
  if (!state) return 0;
  RowTarget target{pixels, pitch, context.width, context.height, context.depth == 32 ? 4 : 3};
  const JxlPixelFormat format{static_cast<std::uint32_t>(target.channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  return DecodeFrame(context, state, format, OnPixels, &target, target.outOfRange);
}

int DecodeDeep(DecoderContext& context, DeepPicture& picture) {
  auto* state = context.State<JxlState>();
  if (!state || picture.width != context.width || picture.height != context.height) return 0;
  DeepTarget target{&picture};
  if (picture.significantBits >= 8 && picture.significantBits < 16)
    target.maxval = (std::uint32_t{1} << picture.significantBits) - 1;
  const JxlPixelFormat format{static_cast<std::uint32_t>(picture.channels), JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
  return DecodeFrame(context, state, format, OnDeepPixels, &target, target.outOfRange);
}

}  // namespace

void RegisterJxlReader() {
  static bool registered = false;
  RegisterDecoderOnce(registered, {Check, Decode, ReleaseReaderState, kIdJxl, DecodeDeep});
}

}  // namespace rastello
