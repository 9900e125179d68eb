#include "writers/jxl.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/jxl_library.h"
#include "core/codec.h"
#include "core/exif.h"
#include "core/deep_picture.h"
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

// What one frame holds: 8-bit RGB(A) or 16-bit grey/RGB with or without alpha.
struct FrameShape {
  int width = 0;
  int height = 0;
  bool grey = false;
  bool alpha = false;
  bool deep = false;
};

// A profile for colours said as grey: a grey picture cannot carry one for RGB.
bool IsGreyProfile(const std::vector<std::uint8_t>& icc) {
  return icc.size() >= 20 && std::memcmp(icc.data() + 16, "GRAY", 4) == 0;
}

// The picture's header, colour and boxes, and the settings its frames are
// coded with; null with a recorded reason. An animation is timed in
// milliseconds.
JxlEncoderFrameSettings* StartPicture(JxlEncoder* encoder, const FrameShape& shape, const PictureFacts* facts,
                                      bool lossless, float distance, const FrameFeed* animation = nullptr) {
  const bool alpha = shape.alpha;
  const std::uint32_t bits = shape.deep ? 16 : 8;
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<std::uint32_t>(shape.width);
  info.ysize = static_cast<std::uint32_t>(shape.height);
  info.bits_per_sample = bits;
  info.num_color_channels = shape.grey ? 1 : 3;
  info.alpha_bits = alpha ? bits : 0;
  info.num_extra_channels = alpha ? 1 : 0;
  // Lossless keeps the samples; lossy works in the library's own space.
  info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
  // The codestream's orientation wins over the EXIF's, so a copied EXIF
  // that still asks for a turn (pixels left as stored) is said in both.
  if (facts && !facts->exif.empty()) info.orientation = static_cast<JxlOrientation>(ExifOrientation(facts->exif));
  if (animation) {
    info.have_animation = JXL_TRUE;
    info.animation.tps_numerator = 1000;
    info.animation.tps_denominator = 1;
    info.animation.num_loops = static_cast<std::uint32_t>(std::max(0, animation->LoopCount()));
  }
  if (JxlEncoderSetBasicInfo(encoder, &info) != JXL_ENC_SUCCESS) return Failed("header refused"), nullptr;
  // A deep grey picture with a colour profile (or the other way round) is
  // said as sRGB.
  if (facts && !facts->iccProfile.empty() &&
      ((!shape.deep && !shape.grey) || shape.grey == IsGreyProfile(facts->iccProfile))) {
    if (JxlEncoderSetICCProfile(encoder, facts->iccProfile.data(), facts->iccProfile.size()) != JXL_ENC_SUCCESS)
      return Failed("colour profile refused"), nullptr;
  } else {
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, shape.grey ? JXL_TRUE : JXL_FALSE);
    if (JxlEncoderSetColorEncoding(encoder, &srgb) != JXL_ENC_SUCCESS)
      return Failed("colour encoding refused"), nullptr;
  }
  if (facts && !AddBoxes(encoder, *facts)) return nullptr;
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  if (!settings) return Failed("settings", FailureKind::OutOfMemory), nullptr;
  const bool ok = lossless ? JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS
                           : JxlEncoderSetFrameDistance(settings, distance) == JXL_ENC_SUCCESS;
  if (!ok) return Failed("settings refused"), nullptr;
  return settings;
}

// One frame's packed rows to the encoder.
bool AddRows(JxlEncoderFrameSettings* settings, const void* rows, const FrameShape& shape) {
  const std::uint32_t channels = (shape.grey ? 1 : 3) + (shape.alpha ? 1 : 0);
  const JxlPixelFormat format{channels, shape.deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  const std::size_t size = static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height) * channels *
                           (shape.deep ? 2 : 1);
  if (JxlEncoderAddImageFrame(settings, &format, rows, size) != JXL_ENC_SUCCESS) return Failed("frame refused");
  return true;
}

// What the encoder has coded so far, into the sink.
bool Drain(JxlEncoder* encoder, ByteSink& sink, std::uint8_t* chunk) {
  for (;;) {
    std::uint8_t* next = chunk;
    std::size_t available = kOutputChunk;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &available);
    if (status == JXL_ENC_ERROR) return Failed("encoding failed");
    if (!sink.Write(chunk, kOutputChunk - available)) return false;
    if (status == JXL_ENC_SUCCESS) return true;
  }
}

// The frame's rows through the encoder into the sink.
bool EncodeFrame(ByteSink& sink, const void* rows, const FrameShape& shape, const PictureFacts* facts, bool lossless,
                 float distance, int threads) {
  Encoder encoder;
  if (!encoder.e) return Failed("encoder", FailureKind::OutOfMemory);
  if (!UseThreads(encoder, threads)) return Failed("threads", FailureKind::OutOfMemory);
  JxlEncoderFrameSettings* settings = StartPicture(encoder.e, shape, facts, lossless, distance);
  if (!settings || !AddRows(settings, rows, shape)) return false;
  JxlEncoderCloseInput(encoder.e);
  std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[kOutputChunk]);
  if (!chunk) return Failed("output buffer", FailureKind::OutOfMemory);
  return Drain(encoder.e, sink, chunk.get());
}

// Every frame of the feed with its delay; each is coded and its bytes
// written before the next is asked for.
bool EncodeAnimation(ByteSink& sink, FrameFeed& feed, const PixelView& first, const PictureFacts* facts,
                     bool lossless, float distance, bool alpha, int threads) {
  if (!JxlLoaded() || !JxlThreadsLoaded()) return false;
  if (!WritableRows("JPEG XL", first, alpha ? 4 : 3)) return false;
  Encoder encoder;
  if (!encoder.e) return Failed("encoder", FailureKind::OutOfMemory);
  // Small frames cost more in waking the pool, frame after frame, than
  // its threads save.
  const bool small = std::int64_t{first.width} * first.height < std::int64_t{1} << 16;
  if (!UseThreads(encoder, small ? 1 : threads)) return Failed("threads", FailureKind::OutOfMemory);
  const FrameShape shape{.width = first.width, .height = first.height, .alpha = alpha};
  JxlEncoderFrameSettings* settings = StartPicture(encoder.e, shape, facts, lossless, distance, &feed);
  if (!settings) return false;
  std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[kOutputChunk]);
  if (!chunk) return Failed("output buffer", FailureKind::OutOfMemory);
  if (!feed.Rewind()) return false;
  AnimationFrame frame;
  int count = 0;
  while (feed.Next(frame)) {
    const PixelView& pixels = frame.pixels;
    if (pixels.width != first.width || pixels.height != first.height || pixels.bytesPerPixel != (alpha ? 4 : 3)) {
      SetFailure(FailureKind::Corrupt, "JPEG XL animation: frame " + std::to_string(count + 1) + " differs in size");
      return false;
    }
    std::unique_ptr<std::uint8_t[]> rows = PackRowsTopDown(pixels, alpha ? 4 : 3, true);
    if (!rows) return false;
    JxlFrameHeader header;
    JxlEncoderInitFrameHeader(&header);
    header.duration = static_cast<std::uint32_t>(std::max(0, frame.delay));
    if (JxlEncoderSetFrameHeader(settings, &header) != JXL_ENC_SUCCESS) return Failed("frame header refused");
    if (!AddRows(settings, rows.get(), shape)) return false;
    rows.reset();
    // The last frame is marked as it is coded: the input closes before it.
    if (++count == feed.FrameCount()) JxlEncoderCloseInput(encoder.e);
    if (!Drain(encoder.e, sink, chunk.get())) return false;
    if (count == feed.FrameCount()) return true;
  }
  if (!feed.Failed()) SetFailure(FailureKind::Corrupt, "JPEG XL animation: fewer frames than counted");
  return false;
}

// One JPEG XL codestream into the sink: lossless, or at a distance.
bool EncodeJxl(ByteSink& sink, const PixelView& pixels, const PictureFacts* facts, bool lossless, float distance,
               bool alpha, int threads) {
  if (!JxlLoaded() || !JxlThreadsLoaded()) return false;
  if (!WritableRows("JPEG XL", pixels, alpha ? 4 : 3)) return false;
  // libjxl takes red-first rows from the top.
  std::unique_ptr<std::uint8_t[]> rows = PackRowsTopDown(pixels, alpha ? 4 : 3, true);
  if (!rows) return false;
  const FrameShape shape{.width = pixels.width, .height = pixels.height, .alpha = alpha};
  return EncodeFrame(sink, rows.get(), shape, facts, lossless, distance, threads);
}

// A target-size trial's quality is cjxl's 0-100 scale.
float DistanceOf(const EncodeSettings& settings) {
  return settings.libraryQuality ? JxlDistanceForLibraryQuality(*settings.libraryQuality)
                                 : JxlDistanceFor(settings.quality);
}

int Encode(const EncodeRequest& request, bool alpha) {
  if (!request.sink.Start()) return 0;
  const EncodeSettings& settings = request.settings;
  if (request.frames)
    return EncodeAnimation(request.sink, *request.frames, request.pixels, request.facts, settings.lossless,
                           DistanceOf(settings), alpha, settings.codecThreads)
               ? 1
               : 0;
  return EncodeJxl(request.sink, request.pixels, request.facts, settings.lossless, DistanceOf(settings), alpha,
                   settings.codecThreads)
             ? 1
             : 0;
}

// 16 bits a channel whatever the source's significant bits (the samples
// are full-range words, kept as they are), or 8 for 8 significant bits.
int EncodeDeep(const EncodeRequest& request) {
  const DeepView* deep = request.deep;
  if (!deep || !deep->data || deep->channels < 1 || deep->channels > 4 || deep->width < 1 || deep->height < 1) {
    SetFailure(FailureKind::Io, "no picture to save");
    return 0;
  }
  if (!JxlLoaded() || !JxlThreadsLoaded()) return 0;
  if (!request.sink.Start()) return 0;
  const std::int64_t rowSamples = std::int64_t{deep->width} * deep->channels;
  const EncodeSettings& settings = request.settings;
  if (deep->EightBit()) {
    // 8 significant bits (an 8-bit grey source): an 8-bit frame.
    const FrameShape narrow{.width = deep->width, .height = deep->height, .grey = deep->IsGrey(),
                            .alpha = deep->HasAlpha(), .deep = false};
    const std::size_t total = static_cast<std::size_t>(rowSamples) * static_cast<std::size_t>(deep->height);
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[total]);
    if (!bytes) {
      Failed("rows", FailureKind::OutOfMemory);
      return 0;
    }
    std::uint8_t* out = bytes.get();
    for (int y = 0; y < deep->height; ++y) {
      const std::uint16_t* in = deep->Row(y);
      for (std::int64_t i = 0; i < rowSamples; ++i) *out++ = ReduceSample(in[i]);
    }
    return EncodeFrame(request.sink, bytes.get(), narrow, request.facts, settings.lossless, DistanceOf(settings),
                       settings.codecThreads)
               ? 1
               : 0;
  }
  const FrameShape shape{.width = deep->width, .height = deep->height, .grey = deep->IsGrey(),
                         .alpha = deep->HasAlpha(), .deep = true};
  // The library takes the rows packed; a view with padding is packed first.
  std::unique_ptr<std::uint16_t[]> packed;
  const std::uint16_t* rows = deep->data;
  if (deep->rowSamples != rowSamples) {
    const std::size_t total = static_cast<std::size_t>(rowSamples) * static_cast<std::size_t>(deep->height);
    packed.reset(new (std::nothrow) std::uint16_t[total]);
    if (!packed) {
      Failed("rows", FailureKind::OutOfMemory);
      return 0;
    }
    for (int y = 0; y < deep->height; ++y)
      std::memcpy(packed.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowSamples), deep->Row(y),
                  static_cast<std::size_t>(rowSamples) * 2);
    rows = packed.get();
  }
  return EncodeFrame(request.sink, rows, shape, request.facts, settings.lossless, DistanceOf(settings),
                     settings.codecThreads)
             ? 1
             : 0;
}

}  // namespace

int JxlEncodeJpeg(ByteView jpeg, ByteSink& sink, int threads, bool* refused) {
  if (refused) *refused = false;
  if (!JxlLoaded() || !JxlThreadsLoaded()) return 0;
  Encoder encoder;
  if (!encoder.e) return Failed("encoder", FailureKind::OutOfMemory), 0;
  if (!UseThreads(encoder, threads)) return Failed("threads", FailureKind::OutOfMemory), 0;
  if (JxlEncoderStoreJPEGMetadata(encoder.e, JXL_TRUE) != JXL_ENC_SUCCESS) return Failed("settings refused"), 0;
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.e, nullptr);
  if (!settings) return Failed("settings", FailureKind::OutOfMemory), 0;
  // The library parses the JPEG here: what it cannot keep is refused now,
  // before anything reaches the sink.
  if (JxlEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()) != JXL_ENC_SUCCESS) {
    const JxlEncoderError error = JxlEncoderGetError(encoder.e);
    if (error == JXL_ENC_ERR_OOM) return Failed("JPEG frame", FailureKind::OutOfMemory), 0;
    if (refused) *refused = true;
    return Failed("cannot keep this JPEG's coefficients"), 0;
  }
  JxlEncoderCloseInput(encoder.e);
  std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[kOutputChunk]);
  if (!chunk) return Failed("output buffer", FailureKind::OutOfMemory), 0;
  if (!sink.Start()) return 0;
  if (Drain(encoder.e, sink, chunk.get())) return 1;
  // The reconstruction data is made while coding: a JPEG refused there is
  // refused all the same.
  if (refused && JxlEncoderGetError(encoder.e) == JXL_ENC_ERR_JBRD) *refused = true;
  return 0;
}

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
  RegisterEncoderOnce(registered, ImageEncoder{.id = kIdJxl, .encode24 = JxlEncode24, .encode32 = JxlEncode32, .encodeDeep = EncodeDeep, .animates = true});
}

}  // namespace rastello
