#include "writers/jxl.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/jxl_library.h"
#include "core/codec.h"
#include "core/exif.h"
#include "core/failure.h"
#include "core/image.h"
#include "writers/packed_rows.h"

namespace rastello {
namespace {

constexpr std::size_t kOutputChunk = 64 * 1024;

struct Encoder {
  JxlEncoder* e = JxlEncoderCreate(nullptr);
  void* runner = nullptr;
  ~Encoder() {
    if (e) JxlEncoderDestroy(e);
    if (runner) JxlThreadParallelRunnerDestroy(runner);
  }
};

// Spare cores through libjxl's own thread pool; its files do not depend on
// the number of threads.
bool UseThreads(Encoder& encoder, int threads) {
  if (threads < 2) return true;
  encoder.runner = JxlThreadParallelRunnerCreate(nullptr, static_cast<std::size_t>(threads));
  return encoder.runner &&
         JxlEncoderSetParallelRunner(encoder.e, JxlThreadParallelRunner, encoder.runner) == JXL_ENC_SUCCESS;
}

bool Failed(const char* step, FailureKind kind = FailureKind::Corrupt) {
  SetFailure(kind, std::string("JPEG XL ") + step);
  return false;
}

// EXIF and XMP as boxes before the codestream; the EXIF box starts with
// the offset of its TIFF header, here none.
bool AddBoxes(JxlEncoder* encoder, const PictureFacts& facts) {
  if (!facts.HasMetadata()) return true;
  if (JxlEncoderUseContainer(encoder, JXL_TRUE) != JXL_ENC_SUCCESS || JxlEncoderUseBoxes(encoder) != JXL_ENC_SUCCESS)
    return Failed("boxes refused");
  if (!facts.exif.empty()) {
    std::vector<std::uint8_t> box(4, 0);
    box.insert(box.end(), facts.exif.begin(), facts.exif.end());
    if (JxlEncoderAddBox(encoder, "Exif", box.data(), box.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
      return Failed("EXIF box refused");
  }
  if (!facts.xmp.empty() && JxlEncoderAddBox(encoder, "xml ", facts.xmp.data(), facts.xmp.size(), JXL_FALSE) !=
                                JXL_ENC_SUCCESS)
    return Failed("XMP box refused");
  return true;
}

// Sets up one frame of the picture; false with a recorded reason.
bool AddFrame(JxlEncoder* encoder, const std::uint8_t* rows, int width, int height, const PictureFacts* facts,
              bool alpha, bool lossless, float distance) {
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<std::uint32_t>(width);
  info.ysize = static_cast<std::uint32_t>(height);
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.alpha_bits = alpha ? 8 : 0;
  info.num_extra_channels = alpha ? 1 : 0;
  // Lossless keeps the samples; lossy works in the library's own space.
  info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
  // The codestream's orientation wins over the EXIF's, so a copied EXIF
  // that still asks for a turn (pixels left as stored) is said in both.
  if (facts && !facts->exif.empty()) info.orientation = static_cast<JxlOrientation>(ExifOrientation(facts->exif));
  if (JxlEncoderSetBasicInfo(encoder, &info) != JXL_ENC_SUCCESS) return Failed("header refused");
  if (facts && !facts->iccProfile.empty()) {
    if (JxlEncoderSetICCProfile(encoder, facts->iccProfile.data(), facts->iccProfile.size()) != JXL_ENC_SUCCESS)
      return Failed("colour profile refused");
  } else {
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    if (JxlEncoderSetColorEncoding(encoder, &srgb) != JXL_ENC_SUCCESS) return Failed("colour encoding refused");
  }
  if (facts && !AddBoxes(encoder, *facts)) return false;
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  if (!settings) return Failed("settings", FailureKind::OutOfMemory);
  const bool ok = lossless ? JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS
                           : JxlEncoderSetFrameDistance(settings, distance) == JXL_ENC_SUCCESS;
  if (!ok) return Failed("settings refused");
  const std::uint32_t channels = alpha ? 4 : 3;
  const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * channels;
  if (JxlEncoderAddImageFrame(settings, &format, rows, size) != JXL_ENC_SUCCESS) return Failed("frame refused");
  JxlEncoderCloseInput(encoder);
  return true;
}

// One JPEG XL codestream into the sink: lossless, or at a distance.
bool EncodeJxl(ByteSink& sink, const PixelView& pixels, const PictureFacts* facts, bool lossless, float distance,
               bool alpha, int threads) {
  if (!JxlLoaded() || !JxlThreadsLoaded()) return false;
  if (!WritableRows("JPEG XL", pixels, alpha ? 4 : 3)) return false;
  // libjxl takes red-first rows from the top.
  std::unique_ptr<std::uint8_t[]> rows = PackRowsTopDown(pixels, alpha ? 4 : 3, true);
  if (!rows) return false;
  Encoder encoder;
  if (!encoder.e) return Failed("encoder", FailureKind::OutOfMemory);
  if (!UseThreads(encoder, threads)) return Failed("threads", FailureKind::OutOfMemory);
  if (!AddFrame(encoder.e, rows.get(), pixels.width, pixels.height, facts, alpha, lossless, distance)) return false;
  std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[kOutputChunk]);
  if (!chunk) return Failed("output buffer", FailureKind::OutOfMemory);
  for (;;) {
    std::uint8_t* next = chunk.get();
    std::size_t available = kOutputChunk;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.e, &next, &available);
    if (status == JXL_ENC_ERROR) return Failed("encoding failed");
    if (!sink.Write(chunk.get(), kOutputChunk - available)) return false;
    if (status == JXL_ENC_SUCCESS) return true;
  }
}

int Encode(const EncodeRequest& request, bool alpha) {
  if (!request.sink.Start()) return 0;
  const EncodeSettings& settings = request.settings;
  // A target-size trial's quality is cjxl's 0-100 scale.
  const float distance = settings.libraryQuality ? JxlDistanceForLibraryQuality(*settings.libraryQuality)
                                                 : JxlDistanceFor(settings.quality);
  return EncodeJxl(request.sink, request.pixels, request.facts, settings.lossless, distance, alpha,
                   settings.codecThreads)
             ? 1
             : 0;
}

}  // namespace

float JxlDistanceFor(int quality) {
  static constexpr float kDistance[11] = {9.0f, 7.5f, 6.0f, 5.0f, 4.0f, 3.0f, 2.2f, 1.5f, 1.0f, 0.75f, 0.5f};
  return kDistance[std::clamp(quality, 0, 10)];
}

float JxlDistanceForLibraryQuality(int quality) {
  // cjxl's quality scale (0-100, JPEG-like), kept within the distances
  // this libjxl accepts.
  const double q = std::clamp(quality, 0, 100);
  const double distance = q >= 30 ? 0.1 + (100 - q) * 0.09 : 53.0 / 3000 * q * q - 23.0 / 20 * q + 25;
  return static_cast<float>(std::min(distance, 15.0));
}

int JxlEncode24(const EncodeRequest& request) { return Encode(request, false); }

int JxlEncode32(const EncodeRequest& request) { return Encode(request, true); }

void RegisterJxlWriter() {
  static bool registered = false;
  RegisterEncoderOnce(registered, ImageEncoder{kIdJxl, JxlEncode24, JxlEncode32});
}

}  // namespace rastello
