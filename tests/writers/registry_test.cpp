#include <gtest/gtest.h>

#include <vector>

#include "core/codec.h"
#include "core/image.h"
#include "support/temp_dir.h"
#include "writers/jpeg.h"
#include "writers/jpeg2000.h"
#include "writers/png.h"

namespace rastello {
namespace {

std::vector<std::uint32_t> WriterIds() {
  std::vector<std::uint32_t> ids;
  for (const ImageEncoder& e : Encoders()) ids.push_back(e.id);
  return ids;
}

TEST(WriterRegistryTest, StartUpOrderAndGuards) {
  const std::vector<std::uint32_t> expected = {kIdBmp,  kIdPng,  kIdJpeg2000, kIdJpeg, kIdTiff,
                                                kIdGif, kIdQoi, kIdWebp,     kIdAvif, kIdJxl};
  EXPECT_EQ(WriterIds(), expected);
  RegisterPngWriter();
  RegisterJpeg2000Writer();
  RegisterJpegWriter();
  EXPECT_EQ(WriterIds(), expected);
  // Only JPEG lacks the 32-bit entry, so 32-bit pictures reach it flattened.
  for (const ImageEncoder& e : Encoders()) {
    EXPECT_TRUE(e.encode24) << std::hex << e.id;
    if (e.id != kIdQoi) {
      EXPECT_EQ(e.encode32 == nullptr, e.id == kIdJpeg) << std::hex << e.id;
    }
  }
}

TEST(WriterRegistryTest, ThinPicturesRoundTripAtEveryDepth) {
  // Saved through the dispatch and loaded back by the readers.
  struct Format {
    std::uint32_t id;
    std::vector<int> depths;
  };
  const Format formats[] = {{kIdBmp, {1, 4, 8, 24, 32}},
                            {kIdPng, {1, 2, 4, 8, 24, 32}},
                            {kIdJpeg, {8, 24, 32}},
                            {kIdJpeg2000, {8, 24, 32}}};
  testing::TempDir dir;
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 3}, std::pair{3, 1}})
    for (int imageDepth : {24, 32})
      for (const Format& f : formats)
        for (int depth : f.depths)
          for (int options : {0, 256}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(imageDepth) + " id " +
                         std::to_string(f.id) + " at " + std::to_string(depth) + " options " + std::to_string(options));
            ImageTable table;
            ASSERT_NE(table.NewImage(1, w, h, imageDepth, Rgb(200, 40, 90)), 0);
            const std::string path = dir.File("thin");
            ASSERT_EQ(table.SaveImageFile(1, path, f.id, options, depth), 1);
            ASSERT_NE(table.LoadImageFile(2, path), 0);
            EXPECT_EQ(table.ImageWidth(2), w);
            EXPECT_EQ(table.ImageHeight(2), h);
          }
}

}  // namespace
}  // namespace rastello
