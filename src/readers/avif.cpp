#include "readers/avif.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/avif_library.h"
#include "readers/file_type_box.h"
#include "readers/library_rows.h"
#include "core/codec.h"
#include "core/colour_profile.h"
#include "core/deep_picture.h"
#include "core/exif.h"
#include "core/failure.h"
#include "core/image.h"

namespace rastello {
namespace {

struct AvifState final : ReaderState {
  avifDecoder* decoder = nullptr;
  RowPlacement placement;

  ~AvifState() override {
    if (decoder) avifDecoderDestroy(decoder);
  }
};

void RecordAvifFailure(const char* step, avifResult result, const avifDecoder* decoder) {
  std::string text = std::string("AVIF ") + step + ": " + avifResultToString(result);
  if (decoder && decoder->diag.error[0]) text += std::string(" (") + decoder->diag.error + ")";
  const FailureKind kind = result == AVIF_RESULT_TRUNCATED_DATA ? FailureKind::Truncated
                           : result == AVIF_RESULT_NOT_IMPLEMENTED || result == AVIF_RESULT_NO_CODEC_AVAILABLE
                               ? FailureKind::Unsupported
                               : FailureKind::Corrupt;
  SetFailure(kind, text);
}

// The crop, turn and mirror the file asks for; false when its clean
// aperture is not a usable crop. The crop applies to the converted RGB
// rows, so it need not fall on chroma sample bounds: the rectangle is
// checked as for 4:4:4.
bool ReadPlacement(const avifImage& image, RowPlacement& placement) {
  if (image.transformFlags & AVIF_TRANSFORM_CLAP) {
    avifCropRect rect{};
    avifDiagnostics diag{};
    if (!avifCropRectConvertCleanApertureBox(&rect, &image.clap, image.width, image.height, AVIF_PIXEL_FORMAT_YUV444,
                                             &diag) ||
        rect.width < 1 || rect.height < 1) {
      SetFailure(FailureKind::Corrupt, std::string("AVIF clean aperture: ") + (diag.error[0] ? diag.error : "invalid"));
      return false;
    }
    placement.cropX = static_cast<int>(rect.x);
    placement.cropY = static_cast<int>(rect.y);
    placement.cropWidth = static_cast<int>(rect.width);
    placement.cropHeight = static_cast<int>(rect.height);
  }
  if (image.transformFlags & AVIF_TRANSFORM_IROT) placement.quarterTurns = image.irot.angle & 3;
  if (image.transformFlags & AVIF_TRANSFORM_IMIR) {
#if AVIF_VERSION_MAJOR >= 1
    const int axis = image.imir.axis;  // renamed from 1.0, same values
#else
    const int axis = image.imir.mode;
#endif
    placement.mirrorTopBottom = axis == 0;
    placement.mirrorLeftRight = axis == 1;
  }
  return true;
}

// Profile (colr prof, or one made from colr nclx), EXIF and XMP. The
// orientation stays 1: irot and imir are applied here, and an EXIF
// orientation beside them is not applied a second time.
void ReadFacts(const avifImage& image, PictureFacts& facts) {
  if (image.icc.size > 0)
    SetIccProfile(facts, ByteView(image.icc.data, image.icc.size));
  else
    facts.iccProfile = ProfileFromCodePoints(image.colorPrimaries, image.transferCharacteristics);
  if (image.exif.size > 0) SetMetadata(facts.exif, ExifFromTiffHeader(ByteView(image.exif.data, image.exif.size)));
  if (image.xmp.size > 0) SetMetadata(facts.xmp, ByteView(image.xmp.data, image.xmp.size));
}

int Check(DecoderContext& context) {
  const ByteView source = context.Source();
  // AVIF files name an AVIF brand in their file type box; other files
  // never load libavif.
  if (!IsAvifFileType(source) || !AvifLoaded()) return 0;
  std::unique_ptr<AvifState> state(new (std::nothrow) AvifState);
  if (!state) return 0;
  state->decoder = avifDecoderCreate();
  if (!state->decoder) {
    SetFailure(FailureKind::OutOfMemory, "AVIF decoder");
    return 0;
  }
  avifDecoder* decoder = state->decoder;
  // The library refuses sides no Image can hold while it parses; it takes
  // no size limit above its default.
  decoder->imageSizeLimit = AVIF_DEFAULT_IMAGE_SIZE_LIMIT;
  decoder->imageDimensionLimit = kMaxImageSide;
  decoder->maxThreads = 1;
  // Read what browsers read: files of older encoders without the pixi
  // property, and clean apertures that are a sound crop of the picture
  // though not on chroma sample bounds (ReadPlacement checks those). The
  // other strict checks stay.
  decoder->strictFlags = AVIF_STRICT_ENABLED & ~(AVIF_STRICT_PIXI_REQUIRED | AVIF_STRICT_CLAP_VALID);
  avifResult result = avifDecoderSetIOMemory(decoder, source.data(), source.size());
  if (result == AVIF_RESULT_OK) result = avifDecoderParse(decoder);
  if (result != AVIF_RESULT_OK) {
    RecordAvifFailure("header", result, decoder);
    return 0;
  }
  const avifImage& image = *decoder->image;
  // The coded picture, larger than a cropped one, is what the decode will
  // allocate: refuse it here when it is beyond the allowance.
  if (!PictureAllowed(image.width, image.height)) return 0;
  if (!ReadPlacement(image, state->placement)) return 0;
  ReadFacts(image, context.facts);
  LibraryRows coded;
  coded.width = static_cast<int>(std::min<std::uint32_t>(image.width, kMaxImageSide + 1));
  coded.height = static_cast<int>(std::min<std::uint32_t>(image.height, kMaxImageSide + 1));
  PlacedSize(coded, state->placement, context.width, context.height);
  context.depth = decoder->alphaPresent ? 32 : 24;
  context.originalDepth = context.depth;
  // An image sequence: its frames come one by one from the decoder.
  if (decoder->imageCount > 1) {
    context.frameCount = decoder->imageCount;
#if AVIF_VERSION >= 1000000
    context.loopCount = decoder->repetitionCount >= 0 ? decoder->repetitionCount + 1 : 0;
#endif
  }
  if (image.depth > 8) {
    const int bits = static_cast<int>(std::min<std::uint32_t>(image.depth, 16));
    context.facts.sourceBits = bits;
    if (context.deepWanted) {
      // 4:0:0 is grey and stays grey.
      context.deepChannels = (image.yuvFormat == AVIF_PIXEL_FORMAT_YUV400 ? 1 : 3) + (decoder->alphaPresent ? 1 : 0);
      context.deepBits = bits;
    }
  } else if (context.deepWanted && image.yuvFormat == AVIF_PIXEL_FORMAT_YUV400) {
    // 8-bit 4:0:0 stays grey: the deep way, at 8 significant bits.
    context.deepChannels = 1 + (decoder->alphaPresent ? 1 : 0);
    context.deepBits = 8;
  }
  context.state = std::move(state);
  return 1;
}

// Decodes the first picture into `rgb` in `format` at `depth` bits (0: the
// picture's own, at least 8); the pixels are freed by the caller.
bool DecodeRgb(avifDecoder* decoder, avifRGBImage& rgb, avifRGBFormat format, int depth) {
  const avifResult result = avifDecoderNextImage(decoder);
  if (result != AVIF_RESULT_OK) {
    RecordAvifFailure("data", result, decoder);
    return false;
  }
  avifImage* image = decoder->image;
  avifRGBImageSetDefaults(&rgb, image);
  rgb.format = format;
  rgb.depth = depth != 0 ? static_cast<std::uint32_t>(depth) : image->depth > 8 ? image->depth : 8;
  // Returns a result only from 1.0; the pixels are checked below either way.
  (void)avifRGBImageAllocatePixels(&rgb);
  if (!rgb.pixels) {
    SetFailure(FailureKind::OutOfMemory, "AVIF colour rows");
    return false;
  }
  const avifResult converted = avifImageYUVToRGB(image, &rgb);
  if (converted != AVIF_RESULT_OK) {
    RecordAvifFailure("colour conversion", converted, decoder);
    return false;
  }
  return true;
}

// The deep picture, placed as the file asks (crop, turn, mirror) and each
// sample widened from the file's bits to 16; grey takes the first channel.
int DecodeDeep(DecoderContext& context, DeepPicture& picture) {
  auto* state = context.State<AvifState>();
  if (!state || picture.width != context.width || picture.height != context.height) return 0;
  const bool alpha = picture.HasAlpha();
  avifRGBImage rgb;
  std::memset(&rgb, 0, sizeof rgb);
  struct Release {
    avifRGBImage* rgb;
    ~Release() { avifRGBImageFreePixels(rgb); }
  } release{&rgb};
  if (!DecodeRgb(state->decoder, rgb, alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB, picture.significantBits))
    return 0;
  const LibraryRows rows{.width = static_cast<int>(rgb.width), .height = static_cast<int>(rgb.height)};
  int width = 0, height = 0;
  PlacedSize(rows, state->placement, width, height);
  const RowPlacement& p = state->placement;
  if (width != picture.width || height != picture.height || rgb.depth != static_cast<std::uint32_t>(picture.significantBits) ||
      (p.cropWidth && (p.cropX + p.cropWidth > rows.width || p.cropY + p.cropHeight > rows.height))) {
    SetFailure(FailureKind::Corrupt, "AVIF picture size differs from its header");
    return 0;
  }
  const int inChannels = alpha ? 4 : 3;
  const std::size_t sampleBytes = rgb.depth > 8 ? 2 : 1;  // 8-bit grey comes as bytes
  const std::uint32_t maxval = (std::uint32_t{1} << rgb.depth) - 1;
  const int cw = p.cropWidth ? p.cropWidth : rows.width;
  const int ch = p.cropWidth ? p.cropHeight : rows.height;
  const int turns = ((p.quarterTurns % 4) + 4) % 4;
  const auto widen = [&](const std::uint16_t* s, int c) { return WidenSample(std::min<std::uint32_t>(s[c], maxval), maxval); };
  for (int y = 0; y < height; ++y) {
    std::uint16_t* out = picture.Row(y);
    for (int x = 0; x < width; ++x) {
      const int mx = p.mirrorLeftRight ? width - 1 - x : x;
      const int my = p.mirrorTopBottom ? height - 1 - y : y;
      int sx = mx, sy = my;
      switch (turns) {
        case 1: sx = cw - 1 - my; sy = mx; break;  // turned anticlockwise
        case 2: sx = cw - 1 - mx; sy = ch - 1 - my; break;
        case 3: sx = my; sy = ch - 1 - mx; break;
        default: break;
      }
      const std::uint8_t* row = rgb.pixels + static_cast<std::size_t>(sy + p.cropY) * rgb.rowBytes;
      const std::uint8_t* at = row + static_cast<std::size_t>(sx + p.cropX) * static_cast<std::size_t>(inChannels) * sampleBytes;
      std::uint16_t in[4];
      if (sampleBytes == 2)
        std::memcpy(in, at, static_cast<std::size_t>(inChannels) * 2);
      else
        for (int c = 0; c < inChannels; ++c) in[c] = at[c];
      if (picture.IsGrey()) {
        *out++ = widen(in, 0);
      } else {
        *out++ = widen(in, 0);
        *out++ = widen(in, 1);
        *out++ = widen(in, 2);
      }
      if (alpha) *out++ = widen(in, 3);
    }
  }
  return 1;
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  auto* state = context.State<AvifState>();
  if (!state) return 0;
  const bool alpha = context.depth == 32;
  avifRGBImage rgb;
  std::memset(&rgb, 0, sizeof rgb);
  struct Release {
    avifRGBImage* rgb;
    ~Release() { avifRGBImageFreePixels(rgb); }
  } release{&rgb};
  // Deeper samples come out at their own depth and are rounded below.
  if (!DecodeRgb(state->decoder, rgb, alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR, 0)) return 0;
  LibraryRows rows{.data = rgb.pixels, .stride = rgb.rowBytes, .width = static_cast<int>(rgb.width),
                   .height = static_cast<int>(rgb.height), .channels = alpha ? 4 : 3,
                   .bits = static_cast<int>(rgb.depth), .blueFirst = true};
  int width = 0, height = 0;
  PlacedSize(rows, state->placement, width, height);
  const RowPlacement& p = state->placement;
  if (width != context.width || height != context.height ||
      (p.cropWidth && (p.cropX + p.cropWidth > rows.width || p.cropY + p.cropHeight > rows.height))) {
    SetFailure(FailureKind::Corrupt, "AVIF picture size differs from its header");
    return 0;
  }
  PlaceRows(rows, p, pixels, pitch, context.depth);
  const avifImageTiming& timing = state->decoder->imageTiming;
  if (timing.timescale > 0)
    context.frameDelay = static_cast<std::int32_t>(
        std::min<std::uint64_t>(timing.durationInTimescales * 1000 / timing.timescale, 1u << 30));
  return 1;
}

}  // namespace

void RegisterAvifReader() {
  static bool registered = false;
  RegisterDecoderOnce(registered, {Check, Decode, ReleaseReaderState, kIdAvif, DecodeDeep});
}

}  // namespace rastello
