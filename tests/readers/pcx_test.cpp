#include "readers/pcx.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/failure.h"
#include "readers/fixture_writers.h"
#include "readers/load_picture.h"
#include "readers/pnm.h"
#include "support/tools.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::PictureIs;
using testing::PutLe16;
using testing::Rgb8;

// ---- a small PCX writer --------------------------------------------------------

struct PcxHeader {
  int version = 5, encoding = 1, bitsPerPixel = 8, planes = 1;
  int xMin = 0, yMin = 0, xMax = 0, yMax = 0, bytesPerLine = 0;
};

Rgb8 PaletteColour(int i) { return {i, (i * 3) & 255, 255 - i}; }

Bytes PcxFile(const PcxHeader& h, const Bytes& data, std::uint8_t beforePalette = 0x0C) {
  Bytes b = {10, static_cast<std::uint8_t>(h.version), static_cast<std::uint8_t>(h.encoding),
             static_cast<std::uint8_t>(h.bitsPerPixel)};
  for (int v : {h.xMin, h.yMin, h.xMax, h.yMax, 72, 72}) PutLe16(b, static_cast<unsigned>(v));
  b.resize(65, 0);
  b.push_back(static_cast<std::uint8_t>(h.planes));
  PutLe16(b, static_cast<unsigned>(h.bytesPerLine));
  b.resize(128, 0);
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(beforePalette);
  for (int i = 0; i < 256; ++i)
    for (int v : PaletteColour(i)) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

// Runs of up to 63 within each row; indices of 0xC0 and more always as runs.
Bytes EncodeRows(const std::vector<Bytes>& rows) {
  Bytes out;
  for (const Bytes& row : rows) {
    for (std::size_t i = 0; i < row.size();) {
      std::size_t n = 1;
      while (i + n < row.size() && row[i + n] == row[i] && n < 63) ++n;
      if (n > 1 || row[i] >= 0xC0) out.push_back(static_cast<std::uint8_t>(0xC0 | n));
      out.push_back(row[i]);
      i += n;
    }
  }
  return out;
}

std::vector<Bytes> Rows(int bytesPerLine, int height) {
  std::vector<Bytes> rows;
  for (int y = 0; y < height; ++y) {
    Bytes row;
    for (int x = 0; x < bytesPerLine; ++x) row.push_back(static_cast<std::uint8_t>((x / 3 + y * 50) & 255));
    row.back() = 0xEE;  // the pad byte, which must not show
    rows.push_back(row);
  }
  return rows;
}

// ---- width and rows ------------------------------------------------------------

struct WidthCase {
  const char* name;
  int xMin, xMax, bytesPerLine, width;
  friend void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }
};

class PcxWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(PcxWidthTest, WidthComesFromXminXmax) {
  const WidthCase& c = GetParam();
  const std::vector<Bytes> rows = Rows(c.bytesPerLine, 3);
  ImageTable table;
  ASSERT_EQ(DecodePcx(PcxFile({.xMin = c.xMin, .yMin = 4, .xMax = c.xMax, .yMax = 6, .bytesPerLine = c.bytesPerLine},
                              EncodeRows(rows)),
                      table),
            1)
      << DescribeLastFailure();
  EXPECT_TRUE(PictureIs(table, c.width, 3, [&](int x, int y) { return PaletteColour(rows[y][x]); }));
}

INSTANTIATE_TEST_SUITE_P(Cases, PcxWidthTest,
                         ::testing::Values(WidthCase{"odd_width_319", 0, 318, 320, 319},
                                           WidthCase{"even_width", 0, 319, 320, 320},
                                           WidthCase{"xmin_not_zero", 10, 12, 4, 3},
                                           WidthCase{"bounded_by_bytes_per_line", 0, 99, 8, 8}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PcxTest, Runs) {
  ImageTable table;
  // 0xC0 + index sets nothing; 0xFF + 7 sets 63 pixels; 9 is the last.
  ASSERT_EQ(DecodePcx(PcxFile({.xMax = 63, .bytesPerLine = 64}, {0xC0, 5, 0xFF, 7, 9}), table), 1);
  EXPECT_TRUE(PictureIs(table, 64, 1, [](int x, int) { return PaletteColour(x < 63 ? 7 : 9); }));
  // A run past the row's end is dropped there; the next row starts afresh.
  ASSERT_EQ(DecodePcx(PcxFile({.xMax = 3, .yMax = 1, .bytesPerLine = 4}, {0xC6, 3, 1, 2, 4, 0xC1, 0xC1}), table), 1);
  const std::vector<std::vector<int>> want = {{3, 3, 3, 3}, {1, 2, 4, 0xC1}};
  EXPECT_TRUE(PictureIs(table, 4, 2, [&](int x, int y) { return PaletteColour(want[y][x]); }));
}

TEST(PcxTest, PaletteIsTheLast768Bytes) {
  const std::vector<Bytes> rows = Rows(6, 2);
  for (std::uint8_t before : {0x0C, 0x00, 0xC5}) {
    ImageTable table;
    ASSERT_EQ(DecodePcx(PcxFile({.xMax = 5, .yMax = 1, .bytesPerLine = 6}, EncodeRows(rows), before), table), 1);
    EXPECT_TRUE(PictureIs(table, 6, 2, [&](int x, int y) { return PaletteColour(rows[y][x]); })) << int{before};
  }
}

TEST(PcxTest, ShortDataLeavesTheRestBlack) {
  // Row 0 complete, row 1 two pixels, then a run whose index is the byte
  // before the palette (still data), then nothing.
  ImageTable table;
  ASSERT_EQ(DecodePcx(PcxFile({.xMax = 3, .yMax = 3, .bytesPerLine = 4}, {0xC4, 1, 2, 3, 0xC1}), table), 1);
  const std::vector<std::vector<int>> want = {{1, 1, 1, 1}, {2, 3, 0x0C, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}};
  EXPECT_TRUE(PictureIs(table, 4, 4, [&](int x, int y) {
    return want[y][x] < 0 ? Rgb8{0, 0, 0} : PaletteColour(want[y][x]);
  }));
  // A run byte as the last data byte: no index to repeat.
  ASSERT_EQ(DecodePcx(PcxFile({.xMax = 3, .bytesPerLine = 4}, {5, 5}, 0xC3), table), 1);
  EXPECT_TRUE(PictureIs(table, 4, 1, [](int x, int) { return x < 2 ? PaletteColour(5) : Rgb8{0, 0, 0}; }));
}

struct RefusedCase {
  const char* name;
  Bytes input;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class PcxRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PcxRefusedTest, AnswersZeroAndLeavesTheWorkingImage) {
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 2, 2, 24, 0), 0);
  ClearFailure();
  EXPECT_EQ(DecodePcx(GetParam().input, table), 0);
  EXPECT_TRUE(table.IsImage(1));
  EXPECT_NE(LastFailure().kind, FailureKind::None);
}

Bytes Exactly896() {
  Bytes b = PcxFile({.xMax = 1, .bytesPerLine = 2}, {});
  EXPECT_EQ(b.size(), 897u);
  b.pop_back();
  return b;
}

Bytes Remade(Bytes b, std::size_t at, std::uint8_t value) {
  b[at] = value;
  return b;
}

const PcxHeader kSmall = {.xMax = 1, .bytesPerLine = 2};

INSTANTIATE_TEST_SUITE_P(
    Cases, PcxRefusedTest,
    ::testing::Values(
        RefusedCase{"empty", {}}, RefusedCase{"exactly_896_bytes", Exactly896()},
        RefusedCase{"four_colours", PcxFile({.bitsPerPixel = 2, .xMax = 1, .bytesPerLine = 2}, {1, 1})},
        RefusedCase{"eight_colour_planes", PcxFile({.bitsPerPixel = 1, .planes = 3, .xMax = 1, .bytesPerLine = 2}, {1, 1})},
        RefusedCase{"version_3", PcxFile({.version = 3, .xMax = 1, .bytesPerLine = 2}, {1, 1})},
        RefusedCase{"not_run_length", PcxFile({.encoding = 0, .xMax = 1, .bytesPerLine = 2}, {1, 1})},
        RefusedCase{"not_pcx", Remade(PcxFile(kSmall, {1, 1}), 0, 'P')},
        RefusedCase{"xmax_below_xmin", PcxFile({.xMin = 5, .xMax = 3, .bytesPerLine = 2}, {1, 1})},
        RefusedCase{"ymax_below_ymin", PcxFile({.yMin = 1, .xMax = 1, .bytesPerLine = 2}, {1, 1})},
        RefusedCase{"no_bytes_per_line", PcxFile({.xMax = 1, .bytesPerLine = 0}, {1, 1})}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PcxTest, PixelLimitRefusesBeforeAllocating) {
  const Bytes file = PcxFile({.xMax = 3, .yMax = 2, .bytesPerLine = 4}, {});
  ImageTable table;
  ClearFailure();
  SetPixelLimitForTesting(11);
  EXPECT_EQ(DecodePcx(file, table), 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::TooLarge);
  SetPixelLimitForTesting(12);
  EXPECT_EQ(DecodePcx(file, table), 1);
  SetPixelLimitForTesting(-1);
}

TEST(PcxTest, EveryPrefixAnswersZeroOrAPicture) {
  const Bytes file = PcxFile({.xMax = 6, .yMax = 3, .bytesPerLine = 8}, EncodeRows(Rows(8, 4)));
  for (std::size_t n = 0; n <= file.size(); ++n) {
    ImageTable table;
    if (DecodePcx(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)), table)) {
      EXPECT_EQ(table.ImageWidth(1), 7) << n;
      EXPECT_EQ(table.ImageHeight(1), 4) << n;
    }
  }
}

TEST(PcxTest, LoadPictureRoutesPcx) {
  testing::TempDir dir;
  testing::WriteBytes(dir.File("a.PCX"), PcxFile(kSmall, {0xC2, 9}));
  ImageTable table;
  ASSERT_EQ(LoadPicture(table, dir.File("a.PCX")), 1);
  EXPECT_TRUE(PictureIs(table, 2, 1, [](int, int) { return PaletteColour(9); }));
  EXPECT_EQ(ReadPcx(table, dir.File("missing.pcx")), 0);
}

TEST(PcxTest, Sample) {
  // 63 x 40: odd width, a diagonal pattern of runs and single pixels.
  std::vector<Bytes> rows;
  for (int y = 0; y < 40; ++y) {
    Bytes row;
    for (int x = 0; x < 64; ++x) row.push_back(static_cast<std::uint8_t>(((x + y) / 8 % 2 ? 200 : 20) + (x % 5 == 0 ? y : 0)));
    rows.push_back(row);
  }
  const Bytes file = PcxFile({.xMax = 62, .yMax = 39, .bytesPerLine = 64}, EncodeRows(rows));
  ImageTable table;
  ASSERT_EQ(DecodePcx(file, table), 1);
  EXPECT_TRUE(PictureIs(table, 63, 40, [&](int x, int y) { return PaletteColour(rows[y][x]); }));
  testing::OfferSample("sample.pcx", file);
}

// Netpbm's ppmtopcx writes the kinds beyond 256 colours, its pcxtoppm reads
// them back (ImageMagick ignores a monochrome file's palette).
TEST(PcxTest, MonochromePlanarAndTrueColourReadAsNetpbmReadsThem) {
  if (!testing::RunTool("ppmtopcx -version") || !testing::RunTool("pnmquant --version")) GTEST_SKIP() << "Netpbm missing";
  testing::TempDir dir;
  Bytes src = testing::ToBytes("P6 13 5 255\n");
  for (int i = 0; i < 13 * 5; ++i) src.insert(src.end(), {static_cast<std::uint8_t>(i * 41), static_cast<std::uint8_t>(i * 13),
                                                        static_cast<std::uint8_t>(255 - i * 3)});
  testing::WriteBytes(dir.File("src.ppm"), src);
  const std::string from = testing::Quoted(dir.File("src.ppm"));
  struct Case {
    const char* name;
    std::string make;
    int planes;
  } cases[] = {
      {"monochrome", "ppmtopgm " + from + " | pgmtopbm -threshold | ppmtopcx", 1},
      {"16 colours in 4 planes", "pnmquant 12 " + from + " | ppmtopcx -planes 4", 4},
      {"24-bit in 3 planes", "ppmtopcx -24bit " + from, 3},
  };
  for (const Case& c : cases) {
    const std::string pcx = dir.File("x.pcx"), ppm = dir.File("expected.ppm");
    ASSERT_TRUE(testing::RunTool(c.make + " > " + testing::Quoted(pcx))) << c.name;
    ASSERT_TRUE(testing::RunTool("pcxtoppm " + testing::Quoted(pcx) + " > " + testing::Quoted(ppm))) << c.name;
    const Bytes file = testing::ReadBytes(pcx);
    ASSERT_EQ(file.at(65), c.planes) << c.name;
    ImageTable expected, table;
    ASSERT_NE(DecodePnm(testing::ReadBytes(ppm), expected), 0) << c.name;
    ASSERT_EQ(DecodePcx(file, table), 1) << c.name << ": " << DescribeLastFailure();
    EXPECT_TRUE(PictureIs(table, 13, 5, [&](int x, int y) { return testing::PixelOf(expected, x, y); })) << c.name;
    ClearFailure();
    EXPECT_EQ(DecodePcx(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3)), table), 0)
        << c.name;
    EXPECT_EQ(LastFailure().kind, FailureKind::Truncated) << c.name << ": " << DescribeLastFailure();
  }
}

TEST(PcxTest, SmallMonochromeFileUsesItsHeaderColours) {
  // 3 x 1, well under 896 bytes: bits 1 0 1 through header entries 0 and 1.
  Bytes file = {10, 5, 1, 1};
  for (unsigned v : {0u, 0u, 2u, 0u}) PutLe16(file, v);
  file.resize(16, 0);
  for (int v : {10, 20, 30, 40, 50, 60}) file.push_back(static_cast<std::uint8_t>(v));
  file.resize(65, 0);
  file.push_back(1);
  PutLe16(file, 2);
  file.resize(128, 0);
  file.insert(file.end(), {0xA0, 0x00});
  ImageTable table;
  ASSERT_EQ(DecodePcx(file, table), 1) << DescribeLastFailure();
  EXPECT_TRUE(PictureIs(table, 3, 1, [](int x, int) { return x == 1 ? Rgb8{10, 20, 30} : Rgb8{40, 50, 60}; }));
  // A PNG named .pcx is no PCX file, whatever its length.
  ClearFailure();
  EXPECT_EQ(DecodePcx(Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10}, table), 0);
  EXPECT_EQ(DescribeLastFailure(), DescribeFailure({FailureKind::BadSignature, "not a PCX file"}));
}

}  // namespace
}  // namespace rastello
