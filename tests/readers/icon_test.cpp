#include <gtest/gtest.h>
#include <png.h>

#include "readers/icon.h"
#include "core/codec.h"
#include "core/failure.h"
#include "picture_fixtures.h"
#include "readers/load_picture.h"

namespace rastello::testing {
namespace {

// A 32-bit icon bitmap of one colour (B, G, R, A) everywhere, no mask bits set.
Bytes Solid32(int size, std::array<std::uint8_t, 4> bgra) {
  return IconDib(
      size, size, 32, {}, [&] { return BottomUpRows(size, size, 4, [&](int, int) { return Bytes(bgra.begin(), bgra.end()); }); },
      [](int, int) { return false; });
}

// A 4-bit icon bitmap: palette index 1 everywhere.
Bytes Solid4(int size) {
  return IconDib(
      size, size, 4, {0x000000, 0x123456},
      [&] { return BottomUpRows(size, size / 2, 1, [](int, int) { return Bytes{0x11}; }); },
      [](int, int) { return false; });
}

bool PngReaderRegistered() {
  for (const ImageDecoder& d : Decoders())
    if (d.id == kIdPng) return true;
  return false;
}

Bytes PngOf(int width, int height, const Bytes& bgra) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, bgra.data(), 0, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, bgra.data(), 0, nullptr);
  out.resize(size);
  return out;
}

TEST(IconChoice, FirstEntryUnlessSameSizeWithMoreBits) {
  struct Case {
    const char* name;
    std::vector<IconEntry> entries;
    std::size_t chosen;
  } cases[] = {
      {"One", {{16, 16, 4}}, 0},
      {"DeeperSameSizeWins", {{16, 16, 4}, {16, 16, 32}, {32, 32, 32}}, 1},
      {"DeepestWinsEarliestOnTie", {{16, 16, 4}, {16, 16, 8}, {16, 16, 32}, {16, 16, 32}, {32, 32, 32}}, 2},
      {"OtherSizesIgnored", {{16, 16, 8}, {32, 32, 32}, {16, 32, 32}}, 0},
      {"ShallowerLaterIgnored", {{16, 16, 32}, {16, 16, 8}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseIconEntry(c.entries), c.chosen) << c.name;
}

TEST(Icon, LoadsTheChosenEntry) {
  // 16 x 16 at 4 bits, 16 x 16 at 32 bits, 32 x 32 at 32 bits: the second.
  const Bytes file = WriteIco({{16, 16, 4, Solid4(16)},
                               {16, 16, 32, Solid32(16, {1, 2, 3, 200})},
                               {32, 32, 32, Solid32(32, {9, 9, 9, 255})}});
  ImageTable table;
  std::shared_ptr<const Image> image = DecodeBytes(table, file);
  ASSERT_TRUE(image) << DescribeLastFailure();
  EXPECT_EQ(image->decoderId, kIdIcon);
  EXPECT_EQ(image->width, 16);
  EXPECT_EQ(image->height, 16);
  EXPECT_EQ(image->depth, 32);
  ASSERT_TRUE(image->icon);
  EXPECT_EQ(Bytes(image->icon->Bgra().begin(), image->icon->Bgra().begin() + 4), (Bytes{1, 2, 3, 200}));
}

// 3 x 2 icons whose AND mask hides the top-left and bottom-right pixels.
TEST(Icon, MaskGivesAlphaWhereTheBitmapHasNone) {
  auto mask = [](int x, int y) { return (x == 0 && y == 0) || (x == 2 && y == 1); };
  const std::vector<std::uint32_t> palette = {0x000000, 0xFF8000};
  struct Case {
    const char* name;
    Bytes dib;
    std::array<std::uint8_t, 3> colour;  // B, G, R of the visible pixels
    bool ownAlpha;
  } cases[] = {
      {"OneBit", IconDib(3, 2, 1, palette, [] { return BottomUpRows(1, 2, 1, [](int, int) { return Bytes{0xE0}; }); }, mask),
       {0x00, 0x80, 0xFF}, false},
      {"EightBit", IconDib(3, 2, 8, palette, [] { return BottomUpRows(3, 2, 1, [](int, int) { return Bytes{1}; }); }, mask),
       {0x00, 0x80, 0xFF}, false},
      {"TwentyFourBit", IconDib(3, 2, 24, {}, [] { return BottomUpRows(3, 2, 3, [](int, int) { return Bytes{5, 6, 7}; }); }, mask),
       {5, 6, 7}, false},
      {"ThirtyTwoBitAlphaAllZero",
       IconDib(3, 2, 32, {}, [] { return BottomUpRows(3, 2, 4, [](int, int) { return Bytes{5, 6, 7, 0}; }); }, mask),
       {5, 6, 7}, false},
      {"ThirtyTwoBitOwnAlpha",
       IconDib(3, 2, 32, {}, [] { return BottomUpRows(3, 2, 4, [](int, int) { return Bytes{5, 6, 7, 77}; }); }, mask),
       {5, 6, 7}, true},
  };
  for (const Case& c : cases) {
    ImageTable table;
    std::shared_ptr<const Image> image = DecodeBytes(table, WriteIco({{3, 2, 0, c.dib}}));
    ASSERT_TRUE(image && image->icon) << c.name << ": " << DescribeLastFailure();
    ASSERT_EQ(image->width, 3);
    ASSERT_EQ(image->height, 2);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const std::uint8_t* p = image->icon->Pixel(x, y);
        EXPECT_EQ((std::array<std::uint8_t, 3>{p[0], p[1], p[2]}), c.colour) << c.name << " " << x << "," << y;
        EXPECT_EQ(p[3], c.ownAlpha ? 77 : mask(x, y) ? 0 : 255) << c.name << " " << x << "," << y;
      }
    }
  }
}

TEST(Icon, PngEntry) {
  if (!PngReaderRegistered()) GTEST_SKIP() << "no PNG reader in this build";
  const Bytes bgra = {10, 20, 30, 255, 40, 50, 60, 0};
  ImageTable table;
  std::shared_ptr<const Image> image = DecodeBytes(table, WriteIco({{2, 1, 32, PngOf(2, 1, bgra)}}));
  ASSERT_TRUE(image && image->icon) << DescribeLastFailure();
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 1);
  EXPECT_EQ(image->depth, 32);
  EXPECT_EQ(Bytes(image->icon->Bgra().begin(), image->icon->Bgra().end()), bgra);
}

TEST(Icon, BadFilesFailWithAReason) {
  Bytes outside = WriteIco({{16, 16, 32, Solid32(16, {1, 2, 3, 4})}});
  outside[18] = 0xFF;  // the entry's offset now lies far past the end
  Bytes absurd = WriteIco({{16, 16, 32, Solid32(2, {1, 2, 3, 4})}});
  absurd[4] = 0xFF, absurd[5] = 0xFF;  // 65535 entries
  Bytes noMask = Solid32(2, {1, 2, 3, 0});  // alpha all zero: the mask is needed
  noMask.resize(noMask.size() - 4);
  const Bytes truncated = WriteIco({{2, 2, 32, noMask}});
  struct Case {
    const char* name;
    Bytes bytes;
    FailureKind kind;
  } cases[] = {
      {"EntryOutsideTheFile", outside, FailureKind::Corrupt},
      {"AbsurdCount", absurd, FailureKind::Corrupt},
      {"NoEntries", WriteIco({}), FailureKind::Corrupt},
      {"MaskMissing", truncated, FailureKind::Truncated},
      {"ColourRowsMissing", WriteIco({{2, 2, 32, InfoHeader(2, 4, 32, 0, 0)}}), FailureKind::Truncated},
      {"SixteenBits", WriteIco({{2, 2, 16, InfoHeader(2, 4, 16, 0, 0)}}), FailureKind::Unsupported},
      {"HugeClaim", WriteIco({{0, 0, 1, InfoHeader(30000, 60000, 1, 0, 0)}}), FailureKind::Truncated},
  };
  for (const Case& c : cases) {
    ImageTable table;
    EXPECT_FALSE(DecodeBytes(table, c.bytes)) << c.name;
    EXPECT_EQ(LastFailure().kind, c.kind) << c.name << ": " << DescribeLastFailure();
  }
}

TEST(Icon, EveryPrefixAnswersWithoutCrashing) {
  DecodeEveryPrefix(WriteIco({{16, 16, 4, Solid4(4)}, {16, 16, 32, Solid32(3, {1, 2, 3, 0})}}));
}

TEST(Icon, LoadPictureDrawsTheIconOntoImageOne) {
  const Bytes file = WriteIco({{2, 2, 8, IconDib(2, 2, 8, {0x102030}, [] { return BottomUpRows(2, 2, 1, [](int, int) { return Bytes{0}; }); },
                                                 [](int x, int y) { return x == 1 && y == 0; })}});
  TempDir dir;
  WriteBytes(dir.File("logo.ico"), file);
  ImageTable table;
  ASSERT_NE(LoadPicture(table, dir.File("logo.ico")), 0) << DescribeLastFailure();
  std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  ASSERT_TRUE(image && image->bitmap);
  EXPECT_EQ(image->depth, 32);
  EXPECT_EQ(PixelOf(*image->bitmap, 0, 0), (std::array<int, 4>{0x30, 0x20, 0x10, 255}));
  EXPECT_EQ(PixelOf(*image->bitmap, 1, 0)[3], 0);
  EXPECT_EQ(PixelOf(*image->bitmap, 1, 1)[3], 255);

  WriteBytes(dir.File("broken.ico"), Bytes(file.begin(), file.begin() + 30));
  EXPECT_EQ(LoadPicture(table, dir.File("broken.ico")), 0);
}

// A cursor is an icon directory of type 2 whose entries carry a hotspot
// where icons carry planes and a bit count.
Bytes AsCursor(Bytes icon, int hotspotX, int hotspotY) {
  icon[2] = 2;
  const int count = icon[4];
  for (int i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * static_cast<std::size_t>(i);
    icon[at + 4] = static_cast<std::uint8_t>(hotspotX);
    icon[at + 5] = 0;
    icon[at + 6] = static_cast<std::uint8_t>(hotspotY);
    icon[at + 7] = 0;
  }
  return icon;
}

TEST(Icon, CursorsReadAsIcons) {
  // The hotspot's numbers do not choose the entry: the 32-bit bitmap wins, as for an icon.
  const Bytes cursor = AsCursor(WriteIco({{16, 16, 4, Solid4(16)}, {16, 16, 32, Solid32(16, {1, 2, 3, 200})}}), 7, 9);
  TempDir dir;
  WriteBytes(dir.File("pointer.CUR"), cursor);
  ImageTable table;
  ASSERT_NE(LoadPicture(table, dir.File("pointer.CUR")), 0) << DescribeLastFailure();
  std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  ASSERT_TRUE(image && image->bitmap);
  EXPECT_EQ(PixelOf(*image->bitmap, 5, 5), (std::array<int, 4>{1, 2, 3, 200}));
  DecodeEveryPrefix(cursor);

  // 00 00 02 00 also starts a plain TGA: without a cursor's directory it stays one.
  const Bytes tga = WriteTga({.width = 1, .height = 1, .bitsPerPixel = 24, .data = {5, 6, 7}});
  ASSERT_EQ(PeekU32le(tga, 0), 0x00020000u);
  EXPECT_FALSE(IsIconDirectory(tga));
  EXPECT_TRUE(IsIconDirectory(cursor));
  EXPECT_FALSE(IsIconDirectory(Bytes(cursor.begin(), cursor.begin() + 40)));
}

}  // namespace
}  // namespace rastello::testing
