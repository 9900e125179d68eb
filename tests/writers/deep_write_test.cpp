// Writers' deep entries: 16-bit PNG and PGM/PPM of maxval above 255, read
// back by libpng itself and byte for byte.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "core/byte_sink.h"
#include "core/codec.h"
#include "core/deep_picture.h"
#include "core/image.h"
#include "support/temp_dir.h"
#include "writers/png.h"
#include "writers/pnm.h"

namespace rastello {
namespace {

using testing::Bytes;

// What libpng reads from a file without any transform but the byte order.
struct RawPng {
  bool ok = false;
  int bitDepth = 0, colourType = 0, channels = 0;
  std::vector<int> samples;  // top row first
  bool hasExif = false;
};

RawPng ReadRawPng(const Bytes& file) {
  RawPng r;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  struct Source {
    const Bytes* bytes;
    std::size_t at;
  } source{&file, 0};
  png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    if (s->at + n > s->bytes->size()) png_error(p, "short");
    std::memcpy(out, s->bytes->data() + s->at, n);
    s->at += n;
  });
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return RawPng{};
  }
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  r.bitDepth = png_get_bit_depth(png, info);
  r.colourType = png_get_color_type(png, info);
  r.channels = png_get_channels(png, info);
  png_uint_32 exifLength = 0;
  png_bytep exif = nullptr;
  r.hasExif = png_get_eXIf_1(png, info, &exifLength, &exif) != 0;
  png_bytepp rows = png_get_rows(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y)
    for (std::size_t i = 0; i + 1 < rowBytes; i += 2) r.samples.push_back(rows[y][i] << 8 | rows[y][i + 1]);
  png_destroy_read_struct(&png, &info, nullptr);
  r.ok = true;
  return r;
}

std::unique_ptr<DeepPicture> Samples(int width, int height, int channels, int significantBits = 16) {
  std::unique_ptr<DeepPicture> deep = CreateDeepPicture(width, height, channels, significantBits);
  std::uint32_t v = 12345;
  for (int y = 0; y < height; ++y)
    for (std::int64_t i = 0; i < deep->RowSamples(); ++i) {
      v = v * 1103515245 + 12345;
      deep->Row(y)[i] = static_cast<std::uint16_t>(v >> 16);
    }
  return deep;
}

std::vector<int> SamplesOf(const DeepPicture& deep) {
  std::vector<int> samples;
  for (int y = 0; y < deep.height; ++y)
    for (std::int64_t i = 0; i < deep.RowSamples(); ++i) samples.push_back(deep.Row(y)[i]);
  return samples;
}

TEST(DeepWrite, PngKeepsEverySampleAndItsChannels) {
  static constexpr int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                         PNG_COLOR_TYPE_RGB_ALPHA};
  for (const bool smaller : {false, true})
    for (int channels = 1; channels <= 4; ++channels) {
      SCOPED_TRACE(std::to_string(channels) + " channels" + (smaller ? ", smaller files" : ""));
      const std::unique_ptr<DeepPicture> deep = Samples(7, 5, channels);
      const DeepView view = deep->View();
      PictureFacts facts;
      facts.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
      MemorySink sink;
      EncodeRequest request{.pixels = {}, .settings = {}, .facts = &facts, .sink = sink, .deep = &view};
      request.settings.smallerFiles = smaller;
      ASSERT_EQ(PngEncodeDeep(request), 1);
      const Bytes file = sink.Take();
      const RawPng back = ReadRawPng(file);
      ASSERT_TRUE(back.ok);
      EXPECT_EQ(back.bitDepth, 16);
      EXPECT_EQ(back.colourType, kColourTypes[channels - 1]);
      EXPECT_TRUE(back.hasExif);
      EXPECT_EQ(back.samples, SamplesOf(*deep));
      // And through our own reader, asked for deep samples.
      ImageTable table;
      const DeepSamplesScope wanted(true);
      ASSERT_NE(table.DecodeImageMemory(1, file), 0);
      const std::shared_ptr<const Image> image = table.Find(1);
      ASSERT_TRUE(image->deep);
      EXPECT_EQ(SamplesOf(*image->deep), SamplesOf(*deep));
    }
}

// The save dispatch: alpha kept at depth 32, else flattened onto white at
// 16 bits; a writer without a deep entry gets the rounded 8-bit picture.
TEST(DeepWrite, SaveDispatchFlattensOrReduces) {
  std::unique_ptr<DeepPicture> deep = CreateDeepPicture(1, 1, 2);
  deep->Row(0)[0] = 1000;
  deep->Row(0)[1] = 0x8000;
  ImageTable table;
  ASSERT_NE(table.StoreDeepImage(1, std::move(deep), 16, kIdPng), 0);
  const auto encode = [&](int depth, std::uint32_t id) {
    MemorySink sink;
    EncodeSettings settings;
    settings.depth = depth;
    return table.EncodeImage(1, id, settings, sink) ? sink.Take() : Bytes();
  };
  RawPng kept = ReadRawPng(encode(32, kIdPng));
  EXPECT_EQ(kept.colourType, PNG_COLOR_TYPE_GRAY_ALPHA);
  EXPECT_EQ(kept.samples, (std::vector<int>{1000, 0x8000}));
  RawPng flat = ReadRawPng(encode(24, kIdPng));
  EXPECT_EQ(flat.colourType, PNG_COLOR_TYPE_GRAY);
  ASSERT_EQ(flat.samples.size(), 1u);
  EXPECT_NEAR(flat.samples[0], (1000.0 * 0x8000 + 65535.0 * (65535 - 0x8000)) / 65535, 0.5);
  // A palette depth is an 8-bit picture's.
  EXPECT_EQ(ReadRawPng(encode(8, kIdPng)).colourType, PNG_COLOR_TYPE_PALETTE);
  // BMP keeps 8 bits: the grey reduced, alpha flattened onto white.
  const Bytes bmp = encode(24, kIdBmp);
  ASSERT_GT(bmp.size(), 54u);
  const int expected = ReduceSample(static_cast<std::uint32_t>(flat.samples[0]));
  EXPECT_NEAR(bmp[54], expected, 1);
}

TEST(DeepWrite, PnmWritesSixteenBitsOrTheSourcesBits) {
  struct Case {
    const char* name;
    int channels, significantBits, grey;
    std::string header;
  };
  for (const Case& c : {Case{"grey to pgm", 1, 16, 1, "P5\n2\n1\n65535\n"},
                        Case{"rgb to ppm", 3, 16, 0, "P6\n2\n1\n65535\n"},
                        Case{"rgb to pgm", 3, 16, 1, "P5\n2\n1\n65535\n"},
                        Case{"grey + alpha to ppm", 2, 16, 0, "P6\n2\n1\n65535\n"},
                        Case{"12 bits", 3, 12, 0, "P6\n2\n1\n4095\n"}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DeepPicture> deep = Samples(2, 1, c.channels, c.significantBits);
    const std::vector<int> s = SamplesOf(*deep);
    ImageTable table;
    ASSERT_NE(table.StoreDeepImage(1, std::move(deep), 24, 0), 0);
    testing::TempDir dir;
    ASSERT_EQ(WritePnm(table, dir.File("out"), c.grey), 1);
    const Bytes file = testing::ReadBytes(dir.File("out"));
    ASSERT_GE(file.size(), c.header.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.header.size())), c.header);
    std::vector<int> expected;
    for (int x = 0; x < 2; ++x) {
      const int* p = s.data() + x * c.channels;
      std::vector<int> pixel;
      if (c.channels >= 3)
        pixel = c.grey ? std::vector<int>{DeepGreyOf(static_cast<std::uint32_t>(p[0]), static_cast<std::uint32_t>(p[1]),
                                                     static_cast<std::uint32_t>(p[2]))}
                       : std::vector<int>{p[0], p[1], p[2]};
      else
        pixel = std::vector<int>(c.grey ? 1 : 3, p[0]);
      for (int v : pixel)
        expected.push_back(c.significantBits == 16 ? v : (v * ((1 << c.significantBits) - 1) + 32767) / 65535);
    }
    std::vector<int> got;
    for (std::size_t i = c.header.size(); i + 1 < file.size(); i += 2) got.push_back(file[i] << 8 | file[i + 1]);
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace rastello
