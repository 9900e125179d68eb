#include <gtest/gtest.h>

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

struct Case {
  const char* name;
  Bytes input;
  int width;  // 0: must fail
  int height;
  FailureKind failure = FailureKind::None;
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
    EXPECT_EQ(table.ImageDepth(1), 24);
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
        Case{"plain text P3", Concat(ToBytes("P3 1 1 255 "), CountingBytes(9)), 0, 0, FailureKind::BadSignature},
        Case{"maxval 15", Concat(ToBytes("P6 1 1 15 "), CountingBytes(3)), 0, 0, FailureKind::Unsupported},
        Case{"maxval 254", Concat(ToBytes("P6 1 1 254 "), CountingBytes(3)), 0, 0, FailureKind::Unsupported},
        Case{"maxval 65535", Concat(ToBytes("P6 1 1 65535 "), CountingBytes(6)), 0, 0, FailureKind::Unsupported},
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
  // .bak goes to the registry, which has no PNM reader.
  EXPECT_EQ(LoadPicture(table, dir.File("photo.ppm.bak")), 0);
  EXPECT_FALSE(table.IsImage(1));
  // A P3 named .ppm is not handed on to the registry.
  testing::WriteBytes(dir.File("text.ppm"), ToBytes("P3 1 1 255 1 2 3 "));
  EXPECT_EQ(LoadPicture(table, dir.File("text.ppm")), 0);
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

}  // namespace
}  // namespace rastello
