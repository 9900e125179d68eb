#include <gtest/gtest.h>

#include <filesystem>

#include "readers/tga.h"
#include "core/failure.h"
#include "picture_fixtures.h"
#include "readers/pnm.h"
#include "support/tools.h"

namespace rastello::testing {
namespace {

// 2 x 2 pixels as stored, four distinct 32-bit colours B, G, R, A.
const Bytes kFour32 = {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24, 31, 32, 33, 34};

std::array<int, 4> Bgra(int first) { return {first, first + 1, first + 2, first + 3}; }

TEST(Tga, ThirtyTwoBitsKeepAlphaInEveryOrigin) {
  struct Case {
    const char* name;
    std::uint8_t descriptor;
    // the stored pixels' first bytes at (0,0) (1,0) (0,1) (1,1), y from the top
    std::array<int, 4> at;
  } cases[] = {
      {"BottomLeft", 0x08, {21, 31, 1, 11}},
      {"TopLeft", 0x28, {1, 11, 21, 31}},
      {"BottomRight", 0x18, {31, 21, 11, 1}},
      {"TopRight", 0x38, {11, 1, 31, 21}},
  };
  for (const Case& c : cases) {
    ImageTable table;
    std::shared_ptr<const Image> image =
        DecodeBytes(table, WriteTga({.width = 2, .height = 2, .bitsPerPixel = 32, .descriptor = c.descriptor,
                                     .data = kFour32}));
    ASSERT_TRUE(image) << c.name << ": " << DescribeLastFailure();
    EXPECT_EQ(image->decoderId, kIdTga);
    EXPECT_EQ(image->depth, 32);
    EXPECT_EQ(image->originalDepth, 32);
    EXPECT_EQ(PixelOf(*image->bitmap, 0, 0), Bgra(c.at[0])) << c.name;
    EXPECT_EQ(PixelOf(*image->bitmap, 1, 0), Bgra(c.at[1])) << c.name;
    EXPECT_EQ(PixelOf(*image->bitmap, 0, 1), Bgra(c.at[2])) << c.name;
    EXPECT_EQ(PixelOf(*image->bitmap, 1, 1), Bgra(c.at[3])) << c.name;
  }
}

TEST(Tga, SixteenAndTwentyFourBitsGiveOpaqueRgb) {
  ImageTable table;
  // 5-5-5 with the attribute bit set: it is ignored.
  Bytes data;
  Put16(data, 0x8000 | 0x7C00 | 0x0001);
  std::shared_ptr<const Image> image = DecodeBytes(table, WriteTga({.bitsPerPixel = 16, .data = data}));
  ASSERT_TRUE(image) << DescribeLastFailure();
  EXPECT_EQ(image->depth, 24);
  EXPECT_EQ(image->originalDepth, 16);
  EXPECT_EQ(PixelOf(*image->bitmap, 0, 0), (std::array<int, 4>{8, 0, 248, 255}));

  // An identification field and a colour map (15-bit entries take 2 bytes) come first.
  image = DecodeBytes(table, WriteTga({.bitsPerPixel = 24, .id = {'h', 'i'}, .mapLength = 3, .mapEntryBits = 15,
                                       .data = {5, 6, 7}}));
  ASSERT_TRUE(image) << DescribeLastFailure();
  EXPECT_EQ(image->originalDepth, 24);
  EXPECT_EQ(PixelOf(*image->bitmap, 0, 0), (std::array<int, 4>{5, 6, 7, 255}));
}

TEST(Tga, RunLengthPacketsAcrossRows) {
  // 3 x 2, top-down: a run of 4 spans both rows, then 2 literals; the last
  // run of 5 goes past the picture and is cut off.
  const Bytes data = {0x83, 9, 8, 7, 0x01, 1, 2, 3, 4, 5, 6, 0x84, 0, 0, 0};
  ImageTable table;
  std::shared_ptr<const Image> image = DecodeBytes(
      table, WriteTga({.width = 3, .height = 2, .bitsPerPixel = 24, .imageType = 10, .descriptor = 0x20, .data = data}));
  ASSERT_TRUE(image) << DescribeLastFailure();
  const std::array<int, 4> run = {9, 8, 7, 255};
  EXPECT_EQ(PixelOf(*image->bitmap, 0, 0), run);
  EXPECT_EQ(PixelOf(*image->bitmap, 2, 0), run);
  EXPECT_EQ(PixelOf(*image->bitmap, 0, 1), run);
  EXPECT_EQ(PixelOf(*image->bitmap, 1, 1), (std::array<int, 4>{1, 2, 3, 255}));
  EXPECT_EQ(PixelOf(*image->bitmap, 2, 1), (std::array<int, 4>{4, 5, 6, 255}));
}

TEST(Tga, BadFilesFailWithAReason) {
  struct Case {
    const char* name;
    Bytes bytes;
    FailureKind kind;
  } cases[] = {
      // 30000 x 30000 at 32 bits in a few bytes: refused before any allocation.
      {"HugeClaimInTinyFile", WriteTga({.width = 30000, .height = 30000, .bitsPerPixel = 32, .data = kFour32}),
       FailureKind::Truncated},
      {"RunLengthHugeClaimInTinyFile",
       WriteTga({.width = 30000, .height = 30000, .imageType = 10, .data = {0xFF, 1, 2, 3}}), FailureKind::Truncated},
      {"UncompressedShort", WriteTga({.width = 2, .height = 2, .bitsPerPixel = 32, .data = {1, 2, 3}}),
       FailureKind::Truncated},
      {"RunLengthEndsEarly", WriteTga({.width = 4, .height = 1, .imageType = 10, .data = {0x81, 1, 2, 3}}),
       FailureKind::Truncated},
      {"LiteralPacketPastTheEnd", WriteTga({.width = 4, .height = 1, .imageType = 10, .data = {0x03, 1, 2, 3, 4}}),
       FailureKind::Truncated},
      {"ColourMapPastTheEnd", WriteTga({.bitsPerPixel = 24, .mapLength = 1, .data = {}}), FailureKind::Truncated},
      {"ZeroWidth", WriteTga({.width = 0, .data = {1, 2, 3}}), FailureKind::TooLarge},
      {"GreyOf24Bits", WriteTga({.imageType = 3, .data = {1, 2, 3}}), FailureKind::NoDecoder},
      {"MappedWithoutMap", WriteTga({.bitsPerPixel = 8, .imageType = 1, .id = {'x'}, .data = {0}}),
       FailureKind::NoDecoder},
      {"MappedMapPastTheEnd",
       WriteTga({.bitsPerPixel = 8, .imageType = 1, .mapLength = 4, .data = {}, .map = {1, 2, 3}}),
       FailureKind::NoDecoder},
      {"MappedPixelsShort",
       WriteTga({.width = 2, .bitsPerPixel = 8, .imageType = 1, .mapLength = 1, .data = {0}, .map = {1, 2, 3}}),
       FailureKind::Truncated},
      {"MappedOddEntrySize",
       WriteTga({.bitsPerPixel = 8, .imageType = 1, .mapLength = 1, .mapEntryBits = 12, .data = {0}, .map = {1, 2}}),
       FailureKind::NoDecoder},
      {"EightBitPixels", WriteTga({.bitsPerPixel = 8, .data = {1}}), FailureKind::NoDecoder},
  };
  for (const Case& c : cases) {
    ImageTable table;
    EXPECT_FALSE(DecodeBytes(table, c.bytes)) << c.name;
    EXPECT_EQ(LastFailure().kind, c.kind) << c.name << ": " << DescribeLastFailure();
  }
}

// ImageMagick writes the files; Netpbm's tgatoppm reads them independently.
TEST(Tga, GreyAndColourMappedFilesReadAsNetpbmReadsThem) {
  if (!HaveMagick() || !RunTool("tgatoppm -version")) GTEST_SKIP() << "ImageMagick or Netpbm is not installed";
  TempDir dir;
  ASSERT_TRUE(RunTool("convert -size 7x5 gradient:red-blue -fill '#20c040' -draw 'point 1,1' -depth 8 " +
                      Quoted(dir.File("src.ppm"))));
  struct Case {
    const char* name;
    const char* options;
    int type;  // the image type ImageMagick must have written
  } cases[] = {
      {"grey", "-type Grayscale", 3},
      {"grey run-length", "-type Grayscale -compress RLE", 11},
      {"colour-mapped", "-type Palette", 1},
      {"colour-mapped run-length", "-type Palette -compress RLE", 9},
  };
  for (const Case& c : cases) {
    const std::string tga = dir.File("x.tga");
    ASSERT_TRUE(RunTool("convert " + Quoted(dir.File("src.ppm")) + " " + c.options + " " + Quoted(tga))) << c.name;
    ASSERT_TRUE(RunTool("tgatoppm " + Quoted(tga) + " > " + Quoted(dir.File("expected.ppm")))) << c.name;
    const Bytes file = ReadBytes(tga);
    ASSERT_EQ(file.at(2), c.type) << c.name;
    ImageTable table;
    std::shared_ptr<const Image> image = DecodeBytes(table, file);
    ASSERT_TRUE(image) << c.name << ": " << DescribeLastFailure();
    ASSERT_NE(DecodePnm(ReadBytes(dir.File("expected.ppm")), table), 0) << c.name;
    std::shared_ptr<const Image> expected = table.Find(1);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x)
        ASSERT_EQ(PixelOf(*image->bitmap, x, y), PixelOf(*expected->bitmap, x, y)) << c.name << " at " << x << "," << y;
    }
    Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3));
    EXPECT_FALSE(DecodeBytes(table, cut)) << c.name;
  }
}

// TGA has no signature: the wider check must not claim any other sample.
TEST(Tga, ClaimsNoOtherSample) {
  std::size_t looked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(RASTELLO_SOURCE_DIR "/samples")) {
    const Bytes bytes = ReadBytes(entry.path().string());
    DecoderContext context;
    context.sourceBytes = bytes.data();
    context.sourceLength = static_cast<std::int32_t>(bytes.size());
    context.fromMemory = 1;
    const bool tga = entry.path().extension() == ".tga";
    const int claimed = TgaDecoder().check(context);
    if (claimed) TgaDecoder().cleanup(context);
    EXPECT_EQ(claimed != 0, tga) << entry.path().filename();
    ++looked;
  }
  EXPECT_GT(looked, 10u);
}

TEST(Tga, MapOriginEntrySizesAndGreyAlpha) {
  ImageTable table;
  // Entries 5 and 6 of a map of 32-bit colours; index 4 lies before the map: opaque black.
  std::shared_ptr<const Image> image =
      DecodeBytes(table, WriteTga({.width = 3, .bitsPerPixel = 8, .imageType = 1, .mapLength = 2, .mapEntryBits = 32,
                                   .data = {6, 5, 4}, .mapFirst = 5, .map = {1, 2, 3, 4, 11, 12, 13, 14}}));
  ASSERT_TRUE(image) << DescribeLastFailure();
  EXPECT_EQ(image->depth, 32);
  EXPECT_EQ(PixelOf(*image->bitmap, 0, 0), (std::array<int, 4>{11, 12, 13, 14}));
  EXPECT_EQ(PixelOf(*image->bitmap, 1, 0), (std::array<int, 4>{1, 2, 3, 4}));
  EXPECT_EQ(PixelOf(*image->bitmap, 2, 0), (std::array<int, 4>{0, 0, 0, 255}));

  // 16-bit map entries, run-length coded indices.
  Bytes map;
  Put16(map, 0x7C00);
  image = DecodeBytes(table, WriteTga({.width = 3, .bitsPerPixel = 8, .imageType = 9, .mapLength = 1,
                                       .mapEntryBits = 16, .data = {0x82, 0}, .map = map}));
  ASSERT_TRUE(image) << DescribeLastFailure();
  EXPECT_EQ(image->depth, 24);
  EXPECT_EQ(PixelOf(*image->bitmap, 2, 0), (std::array<int, 4>{0, 0, 248, 255}));

  // 16-bit grey + alpha, top-down.
  image = DecodeBytes(table, WriteTga({.height = 2, .bitsPerPixel = 16, .imageType = 3, .descriptor = 0x28,
                                       .data = {200, 100, 50, 25}}));
  ASSERT_TRUE(image) << DescribeLastFailure();
  EXPECT_EQ(image->depth, 32);
  EXPECT_EQ(PixelOf(*image->bitmap, 0, 0), (std::array<int, 4>{200, 200, 200, 100}));
  EXPECT_EQ(PixelOf(*image->bitmap, 0, 1), (std::array<int, 4>{50, 50, 50, 25}));
  DecodeEveryPrefix(WriteTga({.width = 3, .bitsPerPixel = 8, .imageType = 9, .mapLength = 1, .mapEntryBits = 16,
                              .data = {0x82, 0}, .map = map}));
}

TEST(Tga, RunLengthShortfallIsCounted) {
  ImageTable table;
  ClearFailure();
  EXPECT_FALSE(DecodeBytes(table, WriteTga({.width = 4, .height = 1, .imageType = 10, .data = {0x81, 1, 2, 3}})));
  EXPECT_EQ(LastFailure().detail, "TGA run-length data ends after 2 of 4 pixels");
}

TEST(Tga, EveryPrefixAnswersWithoutCrashing) {
  DecodeEveryPrefix(WriteTga({.width = 2, .height = 2, .bitsPerPixel = 32, .descriptor = 0x38, .data = kFour32}));
  DecodeEveryPrefix(WriteTga({.width = 3, .height = 2, .bitsPerPixel = 16, .imageType = 10,
                              .data = {0x82, 1, 2, 0x02, 3, 4, 5, 6, 7, 8}}));
}

}  // namespace
}  // namespace rastello::testing
