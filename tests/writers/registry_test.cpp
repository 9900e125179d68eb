#include <gtest/gtest.h>

#include <vector>

#include "core/codec.h"
#include "core/image.h"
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
  const std::vector<std::uint32_t> expected = {kIdBmp, kIdPng, kIdJpeg2000, kIdJpeg, kIdQoi};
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

}  // namespace
}  // namespace rastello
