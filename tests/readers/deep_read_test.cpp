// Readers that give deep pictures when the load asks for them: 16-bit PNG
// and Netpbm above maxval 255; and what they give without being asked.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/image.h"
#include "readers/pnm.h"
#include "support/encoded_fixtures.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::EncodePng;
using testing::PngFixture;
using testing::ToBytes;

// Big-endian samples, as PNG and Netpbm store them.
Bytes BigEndian(const std::vector<int>& samples) {
  Bytes bytes;
  for (const int v : samples) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return bytes;
}

std::vector<int> SamplesOf(const DeepPicture& deep) {
  std::vector<int> samples;
  for (int y = 0; y < deep.height; ++y)
    for (std::int64_t i = 0; i < deep.RowSamples(); ++i) samples.push_back(deep.Row(y)[i]);
  return samples;
}

std::shared_ptr<const Image> DecodeDeep(ImageTable& table, const Bytes& bytes) {
  const DeepSamplesScope deep(true);
  ClearFailure();
  if (!table.DecodeImageMemory(1, bytes)) return nullptr;
  return table.Find(1);
}

std::shared_ptr<const Image> DecodePnmDeep(ImageTable& table, const Bytes& bytes) {
  const DeepSamplesScope deep(true);
  ClearFailure();
  if (!DecodePnm(bytes, table)) return nullptr;
  return table.Find(1);
}

struct PngDeepCase {
  const char* name;
  int colourType;
  int channels;  // of the deep picture
  std::vector<int> samples;  // 2 x 2, top row first
  bool interlaced = false;
};

TEST(DeepRead, PngSixteenBitKeepsItsSamplesAndChannels) {
  const PngDeepCase cases[] = {
      {"grey", PNG_COLOR_TYPE_GRAY, 1, {0, 1, 0x8001, 0xFFFF}},
      {"grey + alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 2, {1, 2, 3, 4, 0xFFFE, 0x7FFF, 0x1234, 0}},
      {"rgb", PNG_COLOR_TYPE_RGB, 3, {1, 2, 3, 0x100, 0x200, 0x300, 0xFFFF, 0xFF00, 0x00FF, 9, 8, 7}},
      {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFFFF, 0xABCD, 0x0101, 0x8000}},
      {"rgb interlaced", PNG_COLOR_TYPE_RGB, 3, {11, 12, 13, 21, 22, 23, 31, 32, 33, 41, 42, 43}, true},
  };
  for (const PngDeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes png = EncodePng({.width = 2, .height = 2, .colourType = c.colourType, .bitDepth = 16,
                                 .interlaced = c.interlaced, .rows = BigEndian(c.samples)});
    ImageTable table;
    const std::shared_ptr<const Image> image = DecodeDeep(table, png);
    ASSERT_TRUE(image) << DescribeLastFailure();
    ASSERT_TRUE(image->deep);
    EXPECT_FALSE(image->bitmap);
    EXPECT_EQ(image->deep->channels, c.channels);
    EXPECT_EQ(image->deep->significantBits, 16);
    EXPECT_EQ(image->facts.sourceBits, 16);
    EXPECT_EQ(table.ImageDepth(1), c.channels % 2 == 0 ? 32 : 24);
    EXPECT_NE(table.ImageHandle(1), 0);
    EXPECT_EQ(SamplesOf(*image->deep), c.samples);
  }
}

// A transparent key becomes alpha; 8-bit grey comes deep at 8 significant
// bits (to stay grey), 8-bit colour stays on the 8-bit path even when deep
// samples are welcome, so its output bytes stay as they were.
TEST(DeepRead, PngKeyBecomesAlphaAndEightBitFilesStayEightBit) {
  PngFixture keyed{.width = 2, .height = 1, .colourType = PNG_COLOR_TYPE_GRAY, .bitDepth = 16,
                   .rows = BigEndian({0x1111, 0x2222}), .greyKey = true};
  keyed.key.gray = 0x2222;
  ImageTable table;
  std::shared_ptr<const Image> image = DecodeDeep(table, EncodePng(keyed));
  ASSERT_TRUE(image && image->deep);
  EXPECT_EQ(SamplesOf(*image->deep), (std::vector<int>{0x1111, 0xFFFF, 0x2222, 0}));

  image = DecodeDeep(table, EncodePng({.width = 2, .height = 1, .colourType = PNG_COLOR_TYPE_GRAY, .bitDepth = 4,
                                       .rows = {0x7F}}));
  ASSERT_TRUE(image && image->deep);
  EXPECT_EQ(image->deep->significantBits, 8);
  EXPECT_EQ(SamplesOf(*image->deep), (std::vector<int>{0x77 * 257, 0xFF * 257}));
  image = DecodeDeep(table, EncodePng({.width = 1, .height = 1, .colourType = PNG_COLOR_TYPE_RGB, .rows = {7, 8, 9}}));
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->deep);
  ASSERT_TRUE(image->bitmap);
  EXPECT_EQ(image->facts.sourceBits, 8);
}

// Not asked for, a deep file loads as 8-bit pixels, each sample rounded to
// the nearest level; its facts still say how deep it was.
TEST(DeepRead, EverySixteenBitLevelRoundsToItsNearestByte) {
  std::vector<int> levels(65536);
  for (int v = 0; v < 65536; ++v) levels[static_cast<std::size_t>(v)] = v;
  const Bytes png = EncodePng({.width = 256, .height = 256, .colourType = PNG_COLOR_TYPE_GRAY, .bitDepth = 16,
                               .rows = BigEndian(levels)});
  const Bytes pgm = testing::Concat(ToBytes("P5 256 256 65535\n"), BigEndian(levels));
  const Bytes plain = [&] {
    std::string text = "P2 256 256 65535\n";
    for (const int v : levels) text += std::to_string(v) + "\n";
    return ToBytes(text);
  }();
  for (const auto& [name, bytes] : {std::pair{"png", png}, std::pair{"pgm", pgm}, std::pair{"plain pgm", plain}}) {
    SCOPED_TRACE(name);
    ImageTable table;
    ClearFailure();
    ASSERT_NE(std::string(name) == "png" ? table.DecodeImageMemory(1, bytes) : DecodePnm(bytes, table), 0)
        << DescribeLastFailure();
    const std::shared_ptr<const Image> image = table.Find(1);
    ASSERT_TRUE(image->bitmap);
    EXPECT_EQ(image->facts.sourceBits, 16);
    const Bitmap& b = *image->bitmap;
    for (int v = 0; v < 65536; ++v) {
      const std::uint8_t* p = b.Row(255 - v / 256) + (v % 256) * 3;
      ASSERT_EQ(p[1], ReduceSample(static_cast<std::uint32_t>(v))) << v;
    }
  }
}

TEST(DeepRead, NetpbmAboveMaxval255KeepsItsSamples) {
  struct Case {
    const char* name;
    std::string header;
    std::vector<int> samples;  // as stored
    int channels;
    int maxval;
    bool plain = false;
  };
  const Case cases[] = {
      {"P5", "P5 2 1 65535\n", {0, 65535}, 1, 65535},
      {"P6", "P6 1 2 65535\n", {1, 2, 3, 0xFFFE, 0x8000, 0x7FFF}, 3, 65535},
      {"P5 of 10 bits", "P5 3 1 1023\n", {0, 512, 1023}, 1, 1023},
      {"P2", "P2 2 1 4095\n", {4095, 7}, 1, 4095, true},
      {"P3", "P3 1 1 65535\n", {65535, 256, 0}, 3, 65535, true},
      {"PAM grey", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65535\nENDHDR\n", {300}, 1, 65535},
      {"PAM grey + alpha", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
       {300, 40000}, 2, 65535},
      {"PAM rgb", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE RGB\nENDHDR\n", {1, 300, 65535}, 3, 65535},
      {"PAM rgba", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 511\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
       {1, 2, 3, 511, 500, 400, 300, 0}, 4, 511},
      {"maxval of no whole bits", "P5 2 1 1000\n", {0, 999}, 1, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = ToBytes(c.header);
    if (c.plain) {
      for (const int v : c.samples) bytes = testing::Concat(bytes, ToBytes(std::to_string(v) + " "));
    } else {
      bytes = testing::Concat(bytes, BigEndian(c.samples));
    }
    ImageTable table;
    const std::shared_ptr<const Image> image = DecodePnmDeep(table, bytes);
    ASSERT_TRUE(image) << DescribeLastFailure();
    ASSERT_TRUE(image->deep);
    EXPECT_EQ(image->deep->channels, c.channels);
    // Writers keep a maxval of whole bits; others go out at 65535.
    EXPECT_EQ(image->deep->significantBits, c.maxval == 1000 ? 16 : BitsFor(static_cast<std::uint32_t>(c.maxval)));
    EXPECT_EQ(image->facts.sourceBits, BitsFor(static_cast<std::uint32_t>(c.maxval)));
    std::vector<int> expected;
    for (const int v : c.samples) expected.push_back(WidenSample(static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(c.maxval)));
    EXPECT_EQ(SamplesOf(*image->deep), expected);
  }
  // Bitmaps and 8-bit colour stay 8-bit; 8-bit grey comes deep at 8 bits.
  ImageTable table;
  std::shared_ptr<const Image> image = DecodePnmDeep(table, ToBytes("P1 2 1\n0 1\n"));
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->deep);
  image = DecodePnmDeep(table, testing::Concat(ToBytes("P6 1 1 255\n"), Bytes{9, 8, 7}));
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->deep);
  image = DecodePnmDeep(table, testing::Concat(ToBytes("P5 1 1 255\n"), Bytes{9}));
  ASSERT_TRUE(image && image->deep);
  EXPECT_EQ(image->deep->significantBits, 8);
  EXPECT_EQ(SamplesOf(*image->deep), (std::vector<int>{9 * 257}));
}

// A PNG with its IHDR rewritten (and its checksum made to match).
Bytes WithHeader(Bytes png, int bitDepth, int colourType) {
  png[24] = static_cast<std::uint8_t>(bitDepth);
  png[25] = static_cast<std::uint8_t>(colourType);
  const uLong crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

TEST(DeepRead, BadDeepFilesFailCleanly) {
  const std::vector<int> one(4, 0x1234);
  struct Case {
    const char* name;
    Bytes bytes;
    bool png;
    FailureKind failure;
  };
  const Bytes palette = EncodePng({.width = 2, .height = 2, .colourType = PNG_COLOR_TYPE_PALETTE, .bitDepth = 8,
                                   .rows = {0, 0, 0, 0}, .palette = {{1, 2, 3}}});
  const Bytes rgb = EncodePng({.width = 64, .height = 64, .bitDepth = 16,
                               .rows = BigEndian(std::vector<int>(64 * 64 * 3, 7)), .compression = 0});
  const Case cases[] = {
      {"maxval 0", ToBytes("P5 1 1 0\n\x01\x02\x03\x04"), false, FailureKind::Unsupported},
      {"maxval 65536", ToBytes("P5 1 1 65536\n\x01\x02"), false, FailureKind::Unsupported},
      {"one sample short", testing::Concat(ToBytes("P6 2 1 65535\n"), BigEndian({1, 2, 3, 4, 5})), false,
       FailureKind::Truncated},
      {"odd byte short", testing::Concat(ToBytes("P5 2 1 1023\n"), Bytes{0, 1, 0}), false, FailureKind::Truncated},
      {"plain samples short", ToBytes("P3 2 1 1023\n1 2 3 4 5     \n"), false, FailureKind::Truncated},
      {"PAM depth 5", ToBytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 65535\nENDHDR\n0123456789"), false,
       FailureKind::Unsupported},
      {"16-bit palette", WithHeader(palette, 16, PNG_COLOR_TYPE_PALETTE), true, FailureKind::Corrupt},
      {"16-bit rgb cut in its data", Bytes(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(rgb.size() / 2)),
       true, FailureKind::Truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageTable table;
    const std::shared_ptr<const Image> image = c.png ? DecodeDeep(table, c.bytes) : DecodePnmDeep(table, c.bytes);
    EXPECT_FALSE(image);
    EXPECT_FALSE(table.IsImage(1));
    EXPECT_EQ(LastFailure().kind, c.failure) << DescribeLastFailure();
  }
}

// The pixel limit counts deep pictures as it counts 8-bit ones.
TEST(DeepRead, PixelLimitHoldsForDeepPictures) {
  const Bytes png = EncodePng({.width = 4, .height = 4, .colourType = PNG_COLOR_TYPE_GRAY, .bitDepth = 16,
                               .rows = BigEndian(std::vector<int>(16, 5))});
  const Bytes pgm = testing::Concat(ToBytes("P5 4 4 65535\n"), BigEndian(std::vector<int>(16, 5)));
  const PixelLimitScope limit(15);
  ImageTable table;
  EXPECT_FALSE(DecodeDeep(table, png));
  EXPECT_EQ(LastFailure().kind, FailureKind::TooLarge);
  EXPECT_FALSE(DecodePnmDeep(table, pgm));
  EXPECT_EQ(LastFailure().kind, FailureKind::TooLarge);
}

}  // namespace
}  // namespace rastello
