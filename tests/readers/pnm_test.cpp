#include <gtest/gtest.h>

#include <cstring>

#include "core/failure.h"
#include "readers/load_picture.h"
#include "readers/pnm.h"
#include "support/temp_dir.h"
#include "writers/pnm.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::CountingBytes;
using testing::Concat;
using testing::ToBytes;
using namespace std::string_literals;

struct Case {
  const char* name;
  Bytes input;
  int width;  // 0: must fail
  int height;
  FailureKind failure = FailureKind::None;
  int depth = 24;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class PnmHeaderTest : public ::testing::TestWithParam<Case> {};

TEST_P(PnmHeaderTest, Decodes) {
  const Case& c = GetParam();
  ImageTable table;
  ClearFailure();
  const auto result = DecodePnm(c.input, table);
  if (c.width == 0) {
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(table.IsImage(1));
    if (c.failure != FailureKind::None) {
      EXPECT_EQ(LastFailure().kind, c.failure) << DescribeLastFailure();
    }
  } else {
    ASSERT_NE(result, 0) << DescribeLastFailure();
    EXPECT_EQ(table.ImageWidth(1), c.width);
    EXPECT_EQ(table.ImageHeight(1), c.height);
    EXPECT_EQ(table.ImageDepth(1), c.depth);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PnmHeaderTest,
    ::testing::Values(
        Case{"exact raster", Concat(ToBytes("P6 2 2 255 "), CountingBytes(12)), 2, 2},
        Case{"one raster byte short", Concat(ToBytes("P6 2 2 255 "), CountingBytes(11)), 0, 0, FailureKind::Truncated},
        Case{"extra bytes ignored", Concat(ToBytes("P6 2 2 255 "), CountingBytes(20)), 2, 2},
        Case{"no space after magic", Concat(ToBytes("P62 1 255 "), CountingBytes(6)), 2, 1},
        Case{"width 12abc", Concat(ToBytes("P5 12abc 1 255 "), CountingBytes(12)), 12, 1},
        Case{"smallest grey file", Concat(ToBytes("P5 1 1 255 "), CountingBytes(1)), 1, 1},
        Case{"eleven bytes", ToBytes("P5 1 1 255 "), 0, 0, FailureKind::Truncated},
        Case{"plain text P3", ToBytes("P3 1 1 255 1 2 3"), 1, 1},
        Case{"plain P3 one sample short", ToBytes("P3 1 1 255 1 2 "), 0, 0, FailureKind::Truncated},
        Case{"plain P3 letters", ToBytes("P3 1 1 255 1 x 3"), 0, 0, FailureKind::Truncated},
        Case{"maxval 15", Concat(ToBytes("P6 1 1 15 "), CountingBytes(3)), 1, 1},
        Case{"maxval 65535", Concat(ToBytes("P6 1 1 65535 "), CountingBytes(6)), 1, 1},
        Case{"maxval 65535 short", Concat(ToBytes("P6 1 1 65535 "), CountingBytes(5)), 0, 0, FailureKind::Truncated},
        Case{"maxval 0", Concat(ToBytes("P5 1 1 0 "), CountingBytes(3)), 0, 0, FailureKind::Unsupported},
        Case{"maxval 65536", Concat(ToBytes("P5 1 1 65536 "), CountingBytes(3)), 0, 0, FailureKind::Unsupported},
        Case{"tiny P4", ToBytes("P4 1 1 \x80"), 1, 1},
        Case{"P4 rows start on a byte", ToBytes("P4 9 2 \xff\x80\x00\x00"s), 9, 2},
        Case{"P4 one byte short", ToBytes("P4 9 2 \xff\x80\x00"s), 0, 0, FailureKind::Truncated},
        Case{"plain P1 without spaces", ToBytes("P1 3 1 101"), 3, 1},
        Case{"P7 grey alpha", ToBytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\nab"), 1,
             1, FailureKind::None, 32},
        Case{"P7 without ENDHDR", ToBytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nabc"), 0, 0,
             FailureKind::Truncated},
        Case{"P7 depth against tuple type", ToBytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\nabcd"),
             0, 0, FailureKind::Unsupported},
        Case{"P7 unknown tuple type", ToBytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE FOO\nENDHDR\na"), 0, 0,
             FailureKind::Unsupported},
        Case{"P7 without maxval", ToBytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\na"), 0, 0, FailureKind::Corrupt},
        Case{"P8", ToBytes("P8 1 1 255 abc"), 0, 0, FailureKind::BadSignature},
        Case{"zero width", Concat(ToBytes("P6 0 1 255 "), CountingBytes(3)), 0, 0, FailureKind::Corrupt},
        Case{"negative height", Concat(ToBytes("P6 1 -1 255 "), CountingBytes(3)), 0, 0, FailureKind::Corrupt},
        Case{"four billion squared", Concat(ToBytes("P6 4000000000 4000000000 255 "), CountingBytes(8)), 0, 0,
             FailureKind::TooLarge},
        Case{"wider than 32767", Concat(ToBytes("P5 32768 1 255 "), CountingBytes(32768)), 0, 0, FailureKind::TooLarge},
        Case{"maxval token never ended", ToBytes("P6 1 1 255255255"), 0, 0, FailureKind::Truncated},
        Case{"comment lines", Concat(ToBytes("P6\n# made by hand\n2 # width\n1\n255\n"), CountingBytes(6)), 2, 1},
        Case{"comment glued to maxval", Concat(ToBytes("P6 2 1 255#x\n"), CountingBytes(6)), 2, 1},
        Case{"comment to the end", ToBytes("P6 2 1 # no maxval, nothing else"), 0, 0, FailureKind::Truncated}),
    [](const auto& param_info) {
      std::string n = param_info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A 17-byte plain PGM declaring 32386 x 22268 once took 2 GB of pixel memory
// before its first sample was looked for. Text samples need a byte each (and
// a space between numbers), so a file too short fails first: under a small
// pixel limit the reason is the missing data, not the picture's size.
TEST(PnmReaderTest, TextRasterTooShortForItsSizeFailsBeforeThePictureIsMade) {
  const PixelLimitScope limit(1000);
  for (const char* text : {"P2\n32386\n22268\n6\n", "P3 3000 3000 255 1 2 3", "P1 40 40 0101"}) {
    SCOPED_TRACE(text);
    ImageTable table;
    ClearFailure();
    EXPECT_EQ(DecodePnm(ToBytes(text), table), 0);
    EXPECT_EQ(LastFailure().kind, FailureKind::Truncated) << DescribeLastFailure();
  }
  // The least text that holds every sample still loads.
  for (const char* text : {"P2 2 1 6 1 2", "P1 3 1 101", "P3 1 1 255 1 2 3"}) {
    SCOPED_TRACE(text);
    ImageTable table;
    EXPECT_NE(DecodePnm(ToBytes(text), table), 0) << DescribeLastFailure();
  }
}

TEST(PnmReaderTest, PixelsComeTopRowFirstAndCrLfGivesTheLfAsRaster) {
  ImageTable table;
  // CR ends maxval; the LF is the first raster byte (red of pixel 0).
  const Bytes file = Concat(ToBytes("P6 1 2 255\r\n"), Bytes{20, 30, 40, 50, 60, 70});
  ASSERT_NE(DecodePnm(file, table), 0);
  auto dc = table.StartDrawing(1);
  const std::uint8_t* top = dc->PixelAt(0, 0);
  EXPECT_EQ(top[2], 0x0A);
  EXPECT_EQ(top[1], 20);
  EXPECT_EQ(top[0], 30);
  const std::uint8_t* bottom = dc->PixelAt(0, 1);
  EXPECT_EQ(bottom[2], 40);
  EXPECT_EQ(bottom[0], 60);

  ASSERT_NE(DecodePnm(Concat(ToBytes("P5 2 1 255 "), Bytes{9, 200}), table), 0);
  const std::uint8_t* g = table.StartDrawing(1)->PixelAt(1, 0);
  EXPECT_EQ(std::vector<int>(g, g + 3), (std::vector<int>{200, 200, 200}));
}

TEST(LoadPictureTest, TheExtensionAloneChoosesTheReader) {
  struct RouteCase {
    const char* path;
    const char* extension;
  } cases[] = {
      {"/pics/PHOTO.PPM", "ppm"}, {"/pics/photo.Ppm", "ppm"}, {"/pics/photo.ppm.bak", "bak"},
      {"/pics/noext", ""},        {"/pi.cs/noext", ""},        {"/pics/scan.old copy", ""},
      {"/pics/a.HAM8", "ham8"},
  };
  for (const RouteCase& c : cases) EXPECT_EQ(PictureExtension(c.path), c.extension) << c.path;

  testing::TempDir dir;
  const Bytes ppm = Concat(ToBytes("P6 1 1 255 "), CountingBytes(3));
  for (const char* name : {"PHOTO.PPM", "photo.Ppm", "photo.ppm.bak"}) testing::WriteBytes(dir.File(name), ppm);
  ImageTable table;
  EXPECT_NE(LoadPicture(table, dir.File("PHOTO.PPM")), 0);
  EXPECT_NE(LoadPicture(table, dir.File("photo.Ppm")), 0);
  // .bak goes to the registry, which has no PNM reader; the content then
  // shows a PPM, and the PNM reader takes it.
  EXPECT_NE(LoadPicture(table, dir.File("photo.ppm.bak")), 0) << DescribeLastFailure();
  // A plain P3 named .ppm is read, and so are the other Netpbm names.
  testing::WriteBytes(dir.File("text.ppm"), ToBytes("P3 1 1 255 1 2 3 "));
  EXPECT_NE(LoadPicture(table, dir.File("text.ppm")), 0);
  for (const char* name : {"a.PBM", "a.pnm", "a.pam"}) {
    testing::WriteBytes(dir.File(name), ToBytes("P2 1 1 9 4 "));
    EXPECT_NE(LoadPicture(table, dir.File(name)), 0) << name;
  }
  EXPECT_EQ(LoadPicture(table, dir.File("missing.ppm")), 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::Io);
}

TEST(PnmRoundTripTest, OddWidthsComeBackByteIdentical) {
  testing::TempDir dir;
  for (int width : {1, 3, 5, 7}) {
    const Bytes file = Concat(ToBytes("P6\n" + std::to_string(width) + "\n3\n255\n"), CountingBytes(width * 3 * 3));
    testing::WriteBytes(dir.File("in.ppm"), file);
    ImageTable table;
    ASSERT_NE(LoadPicture(table, dir.File("in.ppm")), 0);
    ASSERT_EQ(WritePnm(table, dir.File("out.ppm"), 0), 1);
    EXPECT_EQ(testing::ReadBytes(dir.File("out.ppm")), file) << "width " << width;
  }
}

// Files of a megabyte and more in binary 8-bit form are read piece by piece
// straight into the picture; every other large file is read whole. Either
// way a file must give exactly the picture that decoding it in memory gives.
TEST(PnmLargeFileTest, ReadsAsDecodingInMemoryDoes) {
  struct LargeCase {
    const char* name;
    std::string header;
    std::size_t rasterBytes;
  } cases[] = {
      {"RGB, odd width, comment", "P6\n# large\n1001 400\n255\n", 1001 * 3 * 400},
      {"grey", "P5 1200 900 255 ", 1200 * 900},
      {"widest rows, two pieces", "P6 32767 12 255 ", 32767 * 3 * 12},
      {"bytes after the raster", "P6 1001 400 255 ", 1001 * 3 * 400 + 5},
      {"16-bit samples", "P6 700 300 65535 ", 700 * 6 * 300},
      {"one byte short", "P6 1001 400 255 ", 1001 * 3 * 400 - 1},
  };
  testing::TempDir dir;
  for (const LargeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Concat(ToBytes(c.header), CountingBytes(c.rasterBytes));
    ImageTable inMemory, fromFile;
    ClearFailure();
    const bool decoded = DecodePnm(file, inMemory) != 0;
    const FailureKind expected = LastFailure().kind;
    testing::WriteBytes(dir.File("large.ppm"), file);
    ClearFailure();
    ASSERT_EQ(LoadPicture(fromFile, dir.File("large.ppm")) != 0, decoded) << DescribeLastFailure();
    EXPECT_EQ(LastFailure().kind, expected);
    if (!decoded) {
      EXPECT_FALSE(fromFile.IsImage(1));
      continue;
    }
    const Bitmap& want = *inMemory.Find(1)->bitmap;
    const Bitmap& got = *fromFile.Find(1)->bitmap;
    ASSERT_EQ(got.ByteSize(), want.ByteSize());
    EXPECT_EQ(std::memcmp(got.data.get(), want.data.get(), want.ByteSize()), 0);
  }
}

// Pixels top row first, as r, g, b, a.
std::vector<int> Rgba(ImageTable& table) {
  std::vector<int> pixels;
  auto dc = table.StartDrawing(1);
  if (!dc) return pixels;
  const int depth = table.ImageDepth(1);
  for (int y = 0; y < table.ImageHeight(1); ++y) {
    for (int x = 0; x < table.ImageWidth(1); ++x) {
      const std::uint8_t* p = dc->PixelAt(x, y);
      pixels.insert(pixels.end(), {p[2], p[1], p[0], depth == 32 ? p[3] : 255});
    }
  }
  return pixels;
}

// Netpbm's own tools make every form from one picture; each form must read
// as Netpbm's conversion of it to 8-bit binary does.
TEST(PnmVariantsTest, EveryFormReadsAsNetpbmScalesIt) {
  if (std::system("pamdepth -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "Netpbm tools are not installed";
  testing::TempDir dir;
  const auto file = [&](const char* name) { return "'" + dir.File(name) + "'"; };
  Bytes rgb = ToBytes("P6 5 3 255\n");
  for (int i = 0; i < 5 * 3 * 3; ++i) rgb.push_back(static_cast<std::uint8_t>(i * 37 % 256));
  testing::WriteBytes(dir.File("ref.ppm"), rgb);
  const std::string ref = file("ref.ppm");
  struct Variant {
    const char* name;
    std::string make;       // writes the variant
    std::string reference;  // writes the same picture as an 8-bit binary P5/P6
  } variants[] = {
      {"P3", "pnmtoplainpnm " + ref, "cat " + ref},
      {"P6 16-bit", "pamdepth 65535 " + ref, "cat " + ref},
      {"P6 maxval 15", "pamdepth 15 " + ref, "pamdepth 15 " + ref + " | pamdepth 255"},
      {"P3 maxval 1000", "pamdepth 1000 " + ref + " | pnmtoplainpnm", "pamdepth 1000 " + ref + " | pamdepth 255"},
      {"P5", "ppmtopgm " + ref, "ppmtopgm " + ref},
      {"P2 maxval 7", "ppmtopgm " + ref + " | pamdepth 7 | pnmtoplainpnm", "ppmtopgm " + ref + " | pamdepth 7 | pamdepth 255"},
      {"P5 16-bit", "ppmtopgm " + ref + " | pamdepth 300", "ppmtopgm " + ref + " | pamdepth 300 | pamdepth 255"},
      {"P4", "ppmtopgm " + ref + " | pgmtopbm -threshold", "ppmtopgm " + ref + " | pgmtopbm -threshold | pamdepth 255"},
      {"P1", "ppmtopgm " + ref + " | pgmtopbm -threshold | pnmtoplainpnm",
       "ppmtopgm " + ref + " | pgmtopbm -threshold | pamdepth 255"},
      {"P7 RGB", "pamtopam < " + ref, "cat " + ref},
      {"P7 GRAYSCALE 16-bit", "ppmtopgm " + ref + " | pamdepth 4095 | pamtopam",
       "ppmtopgm " + ref + " | pamdepth 4095 | pamdepth 255"},
      {"P7 BLACKANDWHITE", "ppmtopgm " + ref + " | pgmtopbm -threshold | pamtopam",
       "ppmtopgm " + ref + " | pgmtopbm -threshold | pamdepth 255"},
  };
  for (const Variant& v : variants) {
    ASSERT_EQ(std::system((v.make + " > " + file("variant") + " 2>/dev/null").c_str()), 0) << v.name;
    ASSERT_EQ(std::system((v.reference + " 2>/dev/null | pamtopnm > " + file("expected") + " 2>/dev/null").c_str()), 0)
        << v.name;
    ImageTable variant, expected;
    ASSERT_NE(DecodePnm(testing::ReadBytes(dir.File("variant")), variant), 0) << v.name << ": " << DescribeLastFailure();
    ASSERT_NE(DecodePnm(testing::ReadBytes(dir.File("expected")), expected), 0) << v.name;
    EXPECT_EQ(Rgba(variant), Rgba(expected)) << v.name;
    // Cut to two thirds, every form fails cleanly.
    Bytes cut = testing::ReadBytes(dir.File("variant"));
    cut.resize(cut.size() * 2 / 3);
    ClearFailure();
    EXPECT_EQ(DecodePnm(cut, variant), 0) << v.name;
    EXPECT_EQ(LastFailure().kind, FailureKind::Truncated) << v.name << ": " << DescribeLastFailure();
  }
}

TEST(PnmVariantsTest, PamAlphaKeepsItsSamples) {
  ImageTable table;
  const Bytes rgba = ToBytes(
      "P7\n# made by hand\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
      "\xff\xff\x80\x00\x00\x00\x00\x00"   // red, half green, no blue, transparent
      "\x00\x00\x00\x00\xff\xff\x7f\xff"s);  // blue, alpha 0x7fff
  ASSERT_NE(DecodePnm(rgba, table), 0) << DescribeLastFailure();
  EXPECT_EQ(table.ImageDepth(1), 32);
  EXPECT_EQ(Rgba(table), (std::vector<int>{255, 128, 0, 0, 0, 0, 255, 127}));

  const Bytes greyAlpha = ToBytes("P7\nWIDTH 1\nHEIGHT 2\nDEPTH 2\nMAXVAL 3\nENDHDR\n\x03\x01\x00\x03"s);
  ASSERT_NE(DecodePnm(greyAlpha, table), 0) << DescribeLastFailure();
  EXPECT_EQ(Rgba(table), (std::vector<int>{255, 255, 255, 85, 0, 0, 0, 255}));
}

// XV's thumbnails: "P7 332", comment lines, "W H 255", then a byte per
// pixel of 3 bits red, 3 green and 2 blue, each scaled to 8 bits.
TEST(PnmVariantsTest, XvThumbnailsReadThreeThreeTwoColour) {
  const std::string header = "P7 332\n#XVVERSION:Version 2.28  Rev: 9/26/92\n#IMGINFO:3x2 RGB\n#END_OF_COMMENTS\n3 2 255\n";
  // Red, green, blue; one step of each (2 of 7, 2 of 7, 1 of 3), white, black.
  const Bytes file = Concat(ToBytes(header), Bytes{0xE0, 0x1C, 0x03, 0x49, 0xFF, 0x00});
  ASSERT_TRUE(IsXvThumbnail(file));
  ImageTable table;
  ASSERT_NE(DecodePnm(file, table), 0) << DescribeLastFailure();
  EXPECT_EQ(table.ImageDepth(1), 24);
  EXPECT_EQ(Rgba(table), (std::vector<int>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,  //
                                           73, 73, 85, 255, 255, 255, 255, 255, 0, 0, 0, 255}));

  // Refused with reasons that name it; a PAM is still a PAM.
  const struct {
    Bytes bytes;
    FailureKind kind;
  } refused[] = {
      {Concat(ToBytes(header), Bytes{1, 2, 3, 4, 5}), FailureKind::Truncated},
      {ToBytes("P7 332\n#END_OF_COMMENTS\n3 2"), FailureKind::Truncated},
      {Concat(ToBytes("P7 332\n#END_OF_COMMENTS\n1 1 15\n"), Bytes{7}), FailureKind::Unsupported},
  };
  for (const auto& r : refused) {
    ClearFailure();
    EXPECT_EQ(DecodePnm(r.bytes, table), 0);
    EXPECT_EQ(LastFailure().kind, r.kind) << DescribeLastFailure();
    EXPECT_NE(DescribeLastFailure().find("XV thumbnail"), std::string::npos) << DescribeLastFailure();
  }
  EXPECT_FALSE(IsXvThumbnail(ToBytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\na")));
  EXPECT_FALSE(IsXvThumbnail(ToBytes("P7 3320 1 255 ")));

  // By its extension, and named as another Netpbm file.
  testing::TempDir dir;
  for (const char* name : {"thumb.p7", "thumb.P7", "thumb.pam"}) {
    testing::WriteBytes(dir.File(name), file);
    ClearFailure();
    ASSERT_NE(LoadPicture(table, dir.File(name)), 0) << name << ": " << DescribeLastFailure();
    EXPECT_EQ(table.ImageWidth(kWorkingImage), 3) << name;
  }
}

}  // namespace
}  // namespace rastello
