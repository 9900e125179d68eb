#include "writers/avif.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "core/avif_library.h"
#include "core/codec.h"
#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/image.h"
#include "writers/packed_rows.h"

namespace rastello {
namespace {

// avifenc's default speed.
constexpr int kSpeed = 6;

struct Session {
  avifEncoder* encoder = nullptr;
  avifRWData output = AVIF_DATA_EMPTY;
  ~Session() {
    avifRWDataFree(&output);
    if (encoder) avifEncoderDestroy(encoder);
  }
};

// The result of a libavif setter: from 1.0 they return one (out of
// memory, say), before that nothing, which counts as success.
template <typename Call>
avifResult ResultOf(Call call) {
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    return AVIF_RESULT_OK;
  } else {
    return call();
  }
}

bool Failed(const char* step, avifResult result, const avifEncoder* encoder) {
  std::string text = std::string("AVIF ") + step + ": " + avifResultToString(result);
  if (encoder && encoder->diag.error[0]) text += std::string(" (") + encoder->diag.error + ")";
  SetFailure(result == AVIF_RESULT_OUT_OF_MEMORY ? FailureKind::OutOfMemory : FailureKind::Corrupt, text);
  return false;
}

// Rows for the library: 8-bit blue-first, or red-first 16-bit words of
// `depth` bits; grey is coded as 4:0:0.
struct SourceRows {
  std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int depth = 8;
  bool alpha = false;
  bool grey = false;
};

struct ImageDeleter {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
using OwnedImage = std::unique_ptr<avifImage, ImageDeleter>;

// The rows as the library's picture in sRGB, with the facts' profile and
// metadata; null with a recorded reason.
OwnedImage MakeImage(const SourceRows& source, const PictureFacts* facts, bool lossless) {
  const int width = source.width;
  const bool alpha = source.alpha;
  const int channels = alpha ? 4 : 3;
  OwnedImage image(avifImageCreate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(source.height),
                                   static_cast<std::uint32_t>(source.depth),
                                   source.grey ? AVIF_PIXEL_FORMAT_YUV400 : AVIF_PIXEL_FORMAT_YUV444));
  if (!image) {
    SetFailure(FailureKind::OutOfMemory, "AVIF picture");
    return nullptr;
  }
  // sRGB; lossless keeps the samples as they are (identity matrix). Grey
  // has its one plane full range, the samples as they are either way.
  image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
  image->matrixCoefficients =
      lossless && !source.grey ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;
  image->yuvRange = AVIF_RANGE_FULL;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  const bool words = source.depth > 8;
  rgb.format = words ? (alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB)
                     : (alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR);
  rgb.depth = static_cast<std::uint32_t>(source.depth);
  rgb.pixels = source.data;
  rgb.rowBytes = static_cast<std::uint32_t>(width * channels * (words ? 2 : 1));
  const avifResult result = avifImageRGBToYUV(image.get(), &rgb);
  if (result != AVIF_RESULT_OK) return Failed("colour conversion", result, nullptr), nullptr;
  if (facts) {
    // A kept profile says what the colours are; the code points step back.
    if (!facts->iccProfile.empty()) {
      const avifResult set = ResultOf(
          [&] { return avifImageSetProfileICC(image.get(), facts->iccProfile.data(), facts->iccProfile.size()); });
      if (set != AVIF_RESULT_OK) return Failed("colour profile", set, nullptr), nullptr;
      image->colorPrimaries = AVIF_COLOR_PRIMARIES_UNSPECIFIED;
      image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_UNSPECIFIED;
    }
    // The library reads the EXIF orientation into irot and imir, so a
    // picture left as stored still shows upright.
    if (!facts->exif.empty()) {
      const avifResult set =
          ResultOf([&] { return avifImageSetMetadataExif(image.get(), facts->exif.data(), facts->exif.size()); });
      if (set != AVIF_RESULT_OK) return Failed("EXIF", set, nullptr), nullptr;
    }
    if (!facts->xmp.empty()) {
      const avifResult set =
          ResultOf([&] { return avifImageSetMetadataXMP(image.get(), facts->xmp.data(), facts->xmp.size()); });
      if (set != AVIF_RESULT_OK) return Failed("XMP", set, nullptr), nullptr;
    }
  }
  return image;
}

// The encoder's speed, threads and quantizers; false with a recorded reason.
bool SetUpEncoder(avifEncoder* encoder, bool lossless, AvifQuantizers q, int threads) {
  if (lossless) q = AvifQuantizers{AVIF_QUANTIZER_LOSSLESS, AVIF_QUANTIZER_LOSSLESS};
  encoder->speed = kSpeed;
  // Spare cores, without libaom's row threading: that one codes the picture
  // differently from a single thread, and a file must not depend on how
  // many rows happened to be in progress.
  encoder->maxThreads = threads;
  if (threads > 1) {
    // Should the option fail to be set, the file would depend on threads.
    const avifResult set = ResultOf([&] { return avifEncoderSetCodecSpecificOption(encoder, "row-mt", "0"); });
    if (set != AVIF_RESULT_OK) return Failed("encoder options", set, encoder);
  }
  encoder->minQuantizer = q.min;
  encoder->maxQuantizer = q.max;
  // Alpha is kept exactly, as avifenc does by default.
  encoder->minQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
  encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
  return true;
}

// One AVIF file into the sink at the given colour quantizers.
bool EncodeRows(ByteSink& sink, const SourceRows& source, const PictureFacts* facts, bool lossless, AvifQuantizers q,
                int threads) {
  Session s;
  OwnedImage image = MakeImage(source, facts, lossless);
  if (!image) return false;
  s.encoder = avifEncoderCreate();
  if (!s.encoder) {
    SetFailure(FailureKind::OutOfMemory, "AVIF encoder");
    return false;
  }
  if (!SetUpEncoder(s.encoder, lossless, q, threads)) return false;
  const avifResult result = avifEncoderWrite(s.encoder, image.get(), &s.output);
  if (result != AVIF_RESULT_OK) return Failed("encoding", result, s.encoder);
  return sink.Write(s.output.data, s.output.size);
}

// An image sequence: each frame of the feed coded as it comes (the encoder
// keeps the coded frames, not the pixels), timed in milliseconds.
bool EncodeSequence(ByteSink& sink, FrameFeed& feed, const PixelView& first, const PictureFacts* facts,
                    bool lossless, AvifQuantizers q, bool alpha, int threads) {
  if (!AvifLoaded()) return false;
  if (!WritableRows("AVIF", first, alpha ? 4 : 3)) return false;
  Session s;
  s.encoder = avifEncoderCreate();
  if (!s.encoder) {
    SetFailure(FailureKind::OutOfMemory, "AVIF encoder");
    return false;
  }
  if (!SetUpEncoder(s.encoder, lossless, q, threads)) return false;
  s.encoder->timescale = 1000;
#if AVIF_VERSION >= 1000000
  s.encoder->repetitionCount = feed.LoopCount() > 0 ? feed.LoopCount() - 1 : AVIF_REPETITION_COUNT_INFINITE;
#endif
  if (!feed.Rewind()) return false;
  AnimationFrame frame;
  int count = 0;
  while (feed.Next(frame)) {
    const PixelView& pixels = frame.pixels;
    if (pixels.width != first.width || pixels.height != first.height || pixels.bytesPerPixel != (alpha ? 4 : 3)) {
      SetFailure(FailureKind::Corrupt, "AVIF sequence: frame " + std::to_string(count + 1) + " differs in size");
      return false;
    }
    std::unique_ptr<std::uint8_t[]> rows = PackRowsTopDown(pixels, alpha ? 4 : 3, false);
    if (!rows) return false;
    const SourceRows source{.data = rows.get(), .width = pixels.width, .height = pixels.height, .alpha = alpha};
    // The profile and metadata go with the sequence once, from its first frame.
    OwnedImage image = MakeImage(source, count == 0 ? facts : nullptr, lossless);
    if (!image) return false;
    const avifResult added = avifEncoderAddImage(s.encoder, image.get(), static_cast<std::uint64_t>(std::max(0, frame.delay)),
                                                 AVIF_ADD_IMAGE_FLAG_NONE);
    if (added != AVIF_RESULT_OK) return Failed("frame", added, s.encoder);
    ++count;
  }
  if (feed.Failed()) return false;
  const avifResult result = avifEncoderFinish(s.encoder, &s.output);
  if (result != AVIF_RESULT_OK) return Failed("encoding", result, s.encoder);
  return sink.Write(s.output.data, s.output.size);
}

bool EncodeAvif(ByteSink& sink, const PixelView& pixels, const PictureFacts* facts, bool lossless, AvifQuantizers q,
                bool alpha, int threads) {
  if (!AvifLoaded()) return false;
  if (!WritableRows("AVIF", pixels, alpha ? 4 : 3)) return false;
  // libavif takes rows from the top only.
  std::unique_ptr<std::uint8_t[]> rows = PackRowsTopDown(pixels, alpha ? 4 : 3, false);
  if (!rows) return false;
  const SourceRows source{.data = rows.get(), .width = pixels.width, .height = pixels.height, .alpha = alpha};
  return EncodeRows(sink, source, facts, lossless, q, threads);
}

// Deep samples at 8 bits for an 8-bit one, 10 for a 10-bit source, else
// 12 (the most AV1 codes), each rounded from 16 bits; grey repeated into red, green and
// blue for the library to make its one plane.
bool EncodeDeepAvif(ByteSink& sink, const DeepView& deep, const PictureFacts* facts, bool lossless, AvifQuantizers q,
                    int threads) {
  if (!AvifLoaded()) return false;
  const bool alpha = deep.HasAlpha();
  const int channels = alpha ? 4 : 3;
  const std::size_t total = static_cast<std::size_t>(deep.width) * static_cast<std::size_t>(deep.height) *
                            static_cast<std::size_t>(channels);
  if (deep.EightBit()) {
    // 8 significant bits (an 8-bit grey source): 8-bit rows, blue first.
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[total]);
    if (!bytes) {
      SetFailure(FailureKind::OutOfMemory, "AVIF rows");
      return false;
    }
    std::uint8_t* out = bytes.get();
    for (int y = 0; y < deep.height; ++y) {
      const std::uint16_t* in = deep.Row(y);
      for (int x = 0; x < deep.width; ++x, in += deep.channels) {
        const int colour = deep.IsGrey() ? 0 : 2;
        *out++ = ReduceSample(in[colour]);
        *out++ = ReduceSample(in[deep.IsGrey() ? 0 : 1]);
        *out++ = ReduceSample(in[0]);
        if (alpha) *out++ = ReduceSample(in[deep.channels - 1]);
      }
    }
    const SourceRows source{.data = bytes.get(), .width = deep.width, .height = deep.height, .depth = 8,
                            .alpha = alpha, .grey = deep.IsGrey()};
    return EncodeRows(sink, source, facts, lossless, q, threads);
  }
  const int depth = deep.significantBits <= 10 ? 10 : 12;
  const std::uint32_t maxval = (std::uint32_t{1} << depth) - 1;
  std::unique_ptr<std::uint16_t[]> rows(new (std::nothrow) std::uint16_t[total]);
  if (!rows) {
    SetFailure(FailureKind::OutOfMemory, "AVIF rows");
    return false;
  }
  const auto reduce = [maxval](std::uint32_t v) { return static_cast<std::uint16_t>((v * maxval + 32767) / 65535); };
  std::uint16_t* out = rows.get();
  for (int y = 0; y < deep.height; ++y) {
    const std::uint16_t* in = deep.Row(y);
    for (int x = 0; x < deep.width; ++x, in += deep.channels) {
      if (deep.IsGrey()) {
        const std::uint16_t v = reduce(in[0]);
        *out++ = v;
        *out++ = v;
        *out++ = v;
      } else {
        *out++ = reduce(in[0]);
        *out++ = reduce(in[1]);
        *out++ = reduce(in[2]);
      }
      if (alpha) *out++ = reduce(in[deep.channels - 1]);
    }
  }
  const SourceRows source{.data = reinterpret_cast<std::uint8_t*>(rows.get()), .width = deep.width,
                          .height = deep.height, .depth = depth, .alpha = alpha, .grey = deep.IsGrey()};
  return EncodeRows(sink, source, facts, lossless, q, threads);
}

AvifQuantizers QuantizersOf(const EncodeSettings& settings) {
  if (!settings.libraryQuality) return AvifQuantizersFor(settings.quality);
  // Higher is better on the trials' side; the quantizer runs the other way.
  const int quantizer = AVIF_QUANTIZER_WORST_QUALITY - std::clamp(*settings.libraryQuality, kAvifQualityScale.lowest, kAvifQualityScale.highest);
  return AvifQuantizers{quantizer, quantizer};
}

int EncodeDeep(const EncodeRequest& request) {
  const DeepView* deep = request.deep;
  if (!deep || !deep->data || deep->channels < 1 || deep->channels > 4 || deep->width < 1 || deep->height < 1) {
    SetFailure(FailureKind::Io, "no picture to save");
    return 0;
  }
  if (!request.sink.Start()) return 0;
  const EncodeSettings& settings = request.settings;
  return EncodeDeepAvif(request.sink, *deep, request.facts, settings.lossless, QuantizersOf(settings),
                        settings.codecThreads)
             ? 1
             : 0;
}

int Encode(const EncodeRequest& request, bool alpha) {
  if (!request.sink.Start()) return 0;
  const EncodeSettings& settings = request.settings;
  const AvifQuantizers q = QuantizersOf(settings);
  if (request.frames)
    return EncodeSequence(request.sink, *request.frames, request.pixels, request.facts, settings.lossless, q, alpha,
                          settings.codecThreads)
               ? 1
               : 0;
  return EncodeAvif(request.sink, request.pixels, request.facts, settings.lossless, q, alpha, settings.codecThreads)
             ? 1
             : 0;
}

}  // namespace

AvifQuantizers AvifQuantizersFor(int quality) {
  // Largest quantizer per quality; the smallest is two below it.
  static constexpr int kMax[11] = {63, 57, 51, 45, 40, 35, 31, 28, 26, 16, 6};
  const int max = kMax[std::clamp(quality, 0, 10)];
  return {std::max(0, max - 2), max};
}

int AvifEncode24(const EncodeRequest& request) { return Encode(request, false); }

int AvifEncode32(const EncodeRequest& request) { return Encode(request, true); }

void RegisterAvifWriter() {
  static bool registered = false;
  RegisterEncoderOnce(registered, ImageEncoder{.id = kIdAvif, .encode24 = AvifEncode24, .encode32 = AvifEncode32, .encodeDeep = EncodeDeep, .animates = true});
}

}  // namespace rastello
