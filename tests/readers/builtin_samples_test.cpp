// The bundled BMP, TGA and icon samples are made here: with
// RASTELLO_WRITE_SAMPLES naming a folder, the test also stores them there.
// Every run checks that the committed samples are still what the writers make.
#include <gtest/gtest.h>

#include <cstdlib>

#include "picture_fixtures.h"

namespace rastello::testing {
namespace {

Bytes SampleBmp() {
  return WriteBmp({.width = kSampleWidth, .height = kSampleHeight, .bitsPerPixel = 24,
                   .data = BottomUpRows(kSampleWidth, kSampleHeight, 3, [](int x, int y) {
                     const auto p = SamplePixel(x, y);
                     return Bytes{p[0], p[1], p[2]};
                   })});
}

// Run-length coded, 32 bits, top-left origin: runs where neighbours repeat.
Bytes SampleTga() {
  std::vector<std::array<std::uint8_t, 4>> pixels;
  for (int y = 0; y < kSampleHeight; ++y)
    for (int x = 0; x < kSampleWidth; ++x) pixels.push_back(SamplePixel(x, y));
  Bytes data;
  for (std::size_t i = 0; i < pixels.size();) {
    std::size_t run = 1;
    while (run < 128 && i + run < pixels.size() && pixels[i + run] == pixels[i]) ++run;
    if (run > 1) {
      data.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      data.insert(data.end(), pixels[i].begin(), pixels[i].end());
    } else {
      std::size_t n = 1;
      while (n < 128 && i + n < pixels.size() && (i + n + 1 >= pixels.size() || pixels[i + n] != pixels[i + n + 1]))
        ++n;
      data.push_back(static_cast<std::uint8_t>(n - 1));
      for (std::size_t k = 0; k < n; ++k) data.insert(data.end(), pixels[i + k].begin(), pixels[i + k].end());
      run = n;
    }
    i += run;
  }
  return WriteTga({.width = kSampleWidth, .height = kSampleHeight, .bitsPerPixel = 32, .imageType = 10,
                   .descriptor = 0x28, .data = data});
}

// One 32-bit entry with alpha; its mask marks the translucent part.
Bytes SampleIco() {
  const Bytes dib = IconDib(
      kSampleWidth, kSampleHeight, 32, {},
      [] {
        return BottomUpRows(kSampleWidth, kSampleHeight, 4, [](int x, int y) {
          const auto p = SamplePixel(x, y);
          return Bytes(p.begin(), p.end());
        });
      },
      [](int x, int y) { return SamplePixel(x, y)[3] != 255; });
  return WriteIco({{kSampleWidth, kSampleHeight, 32, dib}});
}

TEST(BuiltinSamples, DecodeToTheSamplePictureAndMatchTheCommittedFiles) {
  struct Sample {
    const char* name;
    Bytes bytes;
    bool alpha;
  } samples[] = {{"sample.bmp", SampleBmp(), false}, {"sample.tga", SampleTga(), true}, {"sample.ico", SampleIco(), true}};
  for (const Sample& s : samples) {
    if (const char* folder = std::getenv("RASTELLO_WRITE_SAMPLES")) WriteBytes(std::string(folder) + "/" + s.name, s.bytes);
    ImageTable table;
    std::shared_ptr<const Image> image = DecodeBytes(table, s.bytes);
    ASSERT_TRUE(image) << s.name << ": " << DescribeLastFailure();
    ASSERT_EQ(image->width, kSampleWidth);
    ASSERT_EQ(image->height, kSampleHeight);
    for (int y = 0; y < kSampleHeight; ++y) {
      for (int x = 0; x < kSampleWidth; ++x) {
        const auto want = SamplePixel(x, y);
        std::array<int, 4> got;
        if (image->icon) {
          const std::uint8_t* p = image->icon->Pixel(x, y);
          got = {p[0], p[1], p[2], p[3]};
        } else {
          got = PixelOf(*image->bitmap, x, y);
        }
        ASSERT_EQ(got, (std::array<int, 4>{want[0], want[1], want[2], s.alpha ? want[3] : 255}))
            << s.name << " at " << x << "," << y;
      }
    }
    const Bytes committed = ReadBytes(std::string(RASTELLO_SOURCE_DIR) + "/samples/" + s.name);
    EXPECT_EQ(committed, s.bytes) << s.name << " differs from what the writer makes";
  }
}

}  // namespace
}  // namespace rastello::testing
