#include "convert/jpeg_as_jxl.h"

#include <gtest/gtest.h>
#include <jxl/decode.h>

#include <atomic>
#include <cmath>
#include <filesystem>

#include "convert/batch.h"
#include "convert/conversion_job.h"
#include "convert/photo_fixtures.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using namespace testing;

// Smooth light with grain in every channel, so the JPEG has real detail.
Samples PhotoSamples(int width, int height, int components) {
  Samples s(static_cast<std::size_t>(width) * height * components);
  std::uint32_t seed = 7;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c) {
        seed = seed * 1103515245u + 12345u;
        const double v = 128 + 60 * std::sin((x + 7 * c) / 6.0) * std::cos(y / 9.0) + static_cast<int>(seed >> 28);
        s[(static_cast<std::size_t>(y) * width + x) * components + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
  return s;
}

struct JpegShape {
  int components = 3;
  bool progressive = false;
  bool fullChroma = false;  // 4:4:4, else the library's 4:2:0
  bool arithmetic = false;
  int quality = 85;
};

Bytes MakeJpeg(const JpegShape& shape, int width = 40, int height = 30) {
  const Samples samples = PhotoSamples(width, height, shape.components);
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = shape.components;
  info.in_color_space = shape.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, shape.quality, TRUE);
  if (shape.fullChroma) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
  if (shape.progressive) jpeg_simple_progression(&info);
  if (shape.arithmetic) info.arith_code = TRUE;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<std::size_t>(info.next_scanline) * width * shape.components);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// The JPEG that libjxl rebuilds from the file's reconstruction data; empty
// when it holds none.
Bytes RebuiltJpeg(const Bytes& jxl) {
  JxlDecoder* decoder = JxlDecoderCreate(nullptr);
  JxlDecoderSubscribeEvents(decoder, JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE);
  JxlDecoderSetInput(decoder, jxl.data(), jxl.size());
  JxlDecoderCloseInput(decoder);
  Bytes out(1 << 16);
  std::size_t handed = 0;
  bool rebuilding = false;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
    if (status == JXL_DEC_JPEG_RECONSTRUCTION) {
      rebuilding = true;
      JxlDecoderSetJPEGBuffer(decoder, out.data(), out.size());
    } else if (status == JXL_DEC_JPEG_NEED_MORE_OUTPUT) {
      handed = out.size() - JxlDecoderReleaseJPEGBuffer(decoder);
      out.resize(out.size() * 2);
      JxlDecoderSetJPEGBuffer(decoder, out.data() + handed, out.size() - handed);
    } else if (status == JXL_DEC_FULL_IMAGE || status == JXL_DEC_SUCCESS) {
      if (rebuilding) handed = out.size() - JxlDecoderReleaseJPEGBuffer(decoder);
      break;
    } else {
      rebuilding = false;
      break;
    }
  }
  JxlDecoderDestroy(decoder);
  if (!rebuilding) return {};
  out.resize(handed);
  return out;
}

// The orientation a viewer applies, from the file's header.
int OrientationOf(const Bytes& jxl) {
  JxlDecoder* decoder = JxlDecoderCreate(nullptr);
  JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO);
  JxlDecoderSetKeepOrientation(decoder, JXL_TRUE);  // the header as stored
  JxlDecoderSetInput(decoder, jxl.data(), jxl.size());
  JxlDecoderCloseInput(decoder);
  JxlBasicInfo info{};
  const bool read = JxlDecoderProcessInput(decoder) == JXL_DEC_BASIC_INFO &&
                    JxlDecoderGetBasicInfo(decoder, &info) == JXL_DEC_SUCCESS;
  JxlDecoderDestroy(decoder);
  return read ? static_cast<int>(info.orientation) : 0;
}

// One row through the batch runner, as both front ends run it.
RowResult Convert(const std::string& source, JobOptions options, const TempDir& dir) {
  std::filesystem::create_directories(dir.File("out"));
  options.destination = dir.File("out") + "/";
  RowResult result;
  const std::atomic<bool> stop{false};
  ConvertBatch({source}, options, 1, stop, [&](std::int64_t, const std::string&, const RowResult& r) { result = r; });
  return result;
}

JobOptions ToJxl() {
  JobOptions options;
  options.format = OutputFormat::Jxl;
  options.depth = 24;
  return options;
}

TEST(JpegAsJxl, EveryKindOfJpegComesBackByteForByte) {
  const Bytes exif = ExifSegment(ExifBlock(6, 40, 30));
  const std::vector<Bytes> icc = IccSegments(WideGamutProfile(), 2);
  struct Case {
    const char* name;
    Bytes jpeg;
    bool keepProfile = false;
    bool keepMetadata = false;
  };
  const Case cases[] = {
      {"baseline 4:2:0", MakeJpeg({})},
      {"progressive 4:2:0", MakeJpeg({.progressive = true})},
      {"baseline 4:4:4", MakeJpeg({.fullChroma = true})},
      {"progressive 4:4:4", MakeJpeg({.progressive = true, .fullChroma = true})},
      {"grey", MakeJpeg({.components = 1})},
      // The turn stays in the kept EXIF; metadata stays as the JPEG had it.
      {"EXIF turned", WithSegments(MakeJpeg({}), {exif})},
      {"EXIF kept", WithSegments(MakeJpeg({}), {exif}), false, true},
      {"ICC kept", WithSegments(MakeJpeg({.progressive = true}), icc), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir.File("a.jpg"), c.jpeg);
    JobOptions options = ToJxl();
    options.keepProfile = c.keepProfile;
    options.keepMetadata = c.keepMetadata;
    const RowResult result = Convert(dir.File("a.jpg"), options, dir);
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_TRUE(result.jpegKept);
    EXPECT_EQ(result.warning, "");
    const Bytes jxl = ReadBytes(result.outputPath);
    EXPECT_EQ(RebuiltJpeg(jxl), c.jpeg);
    // Shown upright: the EXIF's turn is the header's too.
    EXPECT_EQ(OrientationOf(jxl), std::string_view(c.name).starts_with("EXIF") ? 6 : 1);
    EXPECT_EQ(result.sourceBytes, static_cast<std::int64_t>(c.jpeg.size()));
    EXPECT_EQ(result.outputBytes, static_cast<std::int64_t>(jxl.size()));
    EXPECT_EQ(result.keptNote.rfind("JPEG kept losslessly: " + std::to_string(c.jpeg.size()) + " -> " +
                                        std::to_string(jxl.size()) + " bytes (",
                                    0),
              0u)
        << result.keptNote;
  }
}

// Anything that changes the pixels, a size aimed at, or a quality asked
// for: the JPEG is converted from pixels, without a word (nothing refused).
TEST(JpegAsJxl, PixelChangesConvertFromPixels) {
  const Bytes plain = MakeJpeg({});
  const Bytes wide = WithSegments(plain, IccSegments(WideGamutProfile(), 1));
  const Bytes srgb = WithSegments(plain, IccSegments(SrgbProfile(), 1));
  struct Case {
    const char* name;
    const Bytes* jpeg;
    void (*change)(JobOptions&);
    bool kept;
  };
  const Case cases[] = {
      {"nothing", &plain, [](JobOptions&) {}, true},
      {"--lossless", &plain, [](JobOptions& o) { o.lossless = true; }, true},
      {"sRGB profile converted", &srgb, [](JobOptions&) {}, true},
      {"resize", &plain, [](JobOptions& o) { o.resize = *ParseResizeSpec("20x15"); }, false},
      {"rotate", &plain, [](JobOptions& o) { o.edits.rotate = 90; }, false},
      {"wide profile converted", &wide, [](JobOptions&) {}, false},
      {"16 bits", &plain, [](JobOptions& o) { o.bits = 16; }, false},
      {"target size", &plain, [](JobOptions& o) { o.targetSize = 4000; }, false},
      {"quality asked for", &plain, [](JobOptions& o) { o.jpegAsJxl = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir.File("a.jpg"), *c.jpeg);
    JobOptions options = ToJxl();
    c.change(options);
    const RowResult result = Convert(dir.File("a.jpg"), options, dir);
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(result.jpegKept, c.kept);
    EXPECT_EQ(result.warning, "");
    EXPECT_EQ(RebuiltJpeg(ReadBytes(result.outputPath)).empty(), !c.kept);
  }
}

TEST(JpegAsJxl, RefusedJpegsAreConvertedFromPixelsAndSaySo) {
  TempDir dir;
  WriteBytes(dir.File("a.jpg"), MakeJpeg({.arithmetic = true}));
  const RowResult result = Convert(dir.File("a.jpg"), ToJxl(), dir);
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_FALSE(result.jpegKept);
  EXPECT_EQ(result.warning, "JPEG not kept losslessly (arithmetic-coded): converted from pixels");
  EXPECT_GT(ReadBytes(result.outputPath).size(), 0u);

  // The frame header's word, for what the reader may take but libjxl not.
  const Bytes baseline = MakeJpeg({});
  const auto withFrame = [&](std::uint8_t marker, std::uint8_t precision, std::uint8_t components) {
    Bytes b = baseline;
    for (std::size_t i = 2; i + 10 < b.size(); ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xC0) {
        b[i + 1] = marker;
        b[i + 4] = precision;
        b[i + 9] = components;
        break;
      }
    return b;
  };
  EXPECT_EQ(JpegKeepRefusal(baseline), std::nullopt);
  EXPECT_EQ(JpegKeepRefusal(withFrame(0xC2, 8, 3)), std::nullopt);
  EXPECT_EQ(JpegKeepRefusal(withFrame(0xC1, 12, 3)), "12 bits a channel");
  EXPECT_EQ(JpegKeepRefusal(withFrame(0xC0, 8, 4)), "4 colour components (CMYK)");
  EXPECT_EQ(JpegKeepRefusal(withFrame(0xC3, 8, 3)), "lossless-coded (a JPEG of its own kind)");
  EXPECT_EQ(JpegKeepRefusal(withFrame(0xCA, 8, 3)), "arithmetic-coded");
  EXPECT_EQ(JpegKeepRefusal(Bytes(baseline.begin(), baseline.begin() + 30)), "a damaged marker");
  EXPECT_EQ(JpegKeepRefusal(Bytes{0xFF, 0xD8}), "no frame header");
}

// --keep-smaller: the source's bytes where the output of its own format
// is larger and nothing changes the pixels; never for another format.
TEST(KeepSmaller, SourceKeptOnlyWhereItIsTheSmallerOfTheSameFormat) {
  const Bytes rough = MakeJpeg({.quality = 40});
  const Bytes fine = MakeJpeg({.quality = 98});
  struct Case {
    const char* name;
    const Bytes* jpeg;
    void (*change)(JobOptions&);
    bool kept;
  };
  const Case cases[] = {
      {"larger output", &rough, [](JobOptions&) {}, true},
      {"smaller output", &fine, [](JobOptions& o) { o.quality = 3; }, false},
      {"resized", &rough, [](JobOptions& o) { o.resize = *ParseResizeSpec("39x29"); }, false},
      {"another format", &rough, [](JobOptions& o) { o.format = OutputFormat::Png; }, false},
      {"not asked", &rough, [](JobOptions& o) { o.keepSmaller = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir.File("a.jpg"), *c.jpeg);
    JobOptions options;
    options.format = OutputFormat::Jpeg;
    options.depth = 24;
    options.quality = 10;
    options.keepSmaller = true;
    c.change(options);
    const RowResult result = Convert(dir.File("a.jpg"), options, dir);
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(result.sourceKept, c.kept);
    const Bytes written = ReadBytes(result.outputPath);
    EXPECT_EQ(written == *c.jpeg, c.kept);
    if (c.kept) {
      EXPECT_EQ(result.keptNote, "kept the source: smaller (" + std::to_string(c.jpeg->size()) +
                                     " bytes; the output had " + std::to_string(result.outputBytes) + ")");
      EXPECT_GT(result.outputBytes, result.sourceBytes);
    }
  }
}

}  // namespace
}  // namespace rastello
