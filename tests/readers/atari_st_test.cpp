#include "readers/atari_st.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/failure.h"
#include "readers/fixture_writers.h"
#include "readers/load_picture.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::PictureIs;
using testing::PutBe16;
using testing::Rgb8;

// ---- a small writer of ST screens and files ------------------------------------

struct Geometry {
  int width, height, planes, bytesPerLine;
};
constexpr Geometry kGeometry[] = {{320, 200, 4, 160}, {640, 200, 2, 160}, {640, 400, 1, 80}};

using IndexOf = std::function<int(int, int)>;

// Byte k of plane p's bytes in a scan line: the planes' words alternate.
std::size_t PlaneByteOffset(const Geometry& g, int plane, std::size_t k) {
  return k / 2 * static_cast<std::size_t>(g.planes) * 2 + static_cast<std::size_t>(plane) * 2 + k % 2;
}

Bytes Screen(int resolution, const IndexOf& index) {
  const Geometry& g = kGeometry[resolution];
  Bytes screen(32000, 0);
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x)
      for (int p = 0; p < g.planes; ++p)
        if (index(x, y) >> p & 1)
          screen[static_cast<std::size_t>(y) * g.bytesPerLine + PlaneByteOffset(g, p, x / 8)] |=
              static_cast<std::uint8_t>(0x80 >> (x % 8));
  return screen;
}

// PackBits per scan line per plane, as Degas Elite writes it; `lines` cuts
// the data after that many scan lines.
Bytes PackScreen(int resolution, const Bytes& screen, int lines = -1) {
  const Geometry& g = kGeometry[resolution];
  const std::size_t planeBytes = static_cast<std::size_t>(g.bytesPerLine / g.planes);
  Bytes out;
  for (int y = 0; y < (lines < 0 ? g.height : lines); ++y)
    for (int p = 0; p < g.planes; ++p) {
      Bytes raw;
      for (std::size_t k = 0; k < planeBytes; ++k)
        raw.push_back(screen[static_cast<std::size_t>(y) * g.bytesPerLine + PlaneByteOffset(g, p, k)]);
      const Bytes runs = testing::PackRuns(raw);
      out.insert(out.end(), runs.begin(), runs.end());
    }
  return out;
}

std::vector<std::uint16_t> TestPaletteWords() {
  std::vector<std::uint16_t> words;
  for (int i = 0; i < 16; ++i) words.push_back(static_cast<std::uint16_t>((i & 7) << 8 | ((i * 3) & 7) << 4 | (7 - i % 8)));
  return words;
}

Rgb8 ColourOf(std::uint16_t w) { return {(w >> 8 & 7) * 36, (w >> 4 & 7) * 36, (w & 7) * 36}; }

Bytes Degas(int resolution, const std::vector<std::uint16_t>& palette, const Bytes& screen, bool packed) {
  Bytes b = {static_cast<std::uint8_t>(packed ? 0x80 : 0), static_cast<std::uint8_t>(resolution)};
  for (std::uint16_t w : palette) PutBe16(b, w);
  const Bytes data = packed ? PackScreen(resolution, screen) : screen;
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes Neochrome(int resolution, const std::vector<std::uint16_t>& palette, const Bytes& screen,
                std::uint8_t filler = 0) {
  Bytes b;
  PutBe16(b, 0);
  PutBe16(b, static_cast<unsigned>(resolution));
  for (std::uint16_t w : palette) PutBe16(b, w);
  b.resize(128, filler);  // name, colour cycling, offsets, size, reserved
  b.insert(b.end(), screen.begin(), screen.end());
  return b;
}

// ---- layouts and resolutions -------------------------------------------------------

enum class Kind { Degas, DegasElite, Neochrome };

struct LayoutCase {
  const char* name;
  Kind kind;
  int resolution;
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class AtariStLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AtariStLayoutTest, EveryPixelAsWritten) {
  const LayoutCase& c = GetParam();
  const Geometry& g = kGeometry[c.resolution];
  const int colours = 1 << g.planes;
  const IndexOf index = [&](int x, int y) { return (x / 3 + y * 7 + (x * y) % 5) % colours; };
  const std::vector<std::uint16_t> palette = TestPaletteWords();
  const Bytes screen = Screen(c.resolution, index);
  const Bytes file = c.kind == Kind::Neochrome ? Neochrome(c.resolution, palette, screen)
                                               : Degas(c.resolution, palette, screen, c.kind == Kind::DegasElite);
  ImageTable table;
  ASSERT_EQ(DecodeAtariSt(file, c.kind == Kind::Neochrome ? AtariStLayout::Neochrome : AtariStLayout::Degas, table), 1)
      << DescribeLastFailure();
  // Entry 1 keeps the file's colour, like every other entry.
  EXPECT_TRUE(PictureIs(table, g.width, g.height, [&](int x, int y) { return ColourOf(palette[index(x, y)]); }));
}

INSTANTIATE_TEST_SUITE_P(Cases, AtariStLayoutTest,
                         ::testing::Values(LayoutCase{"pi1_low", Kind::Degas, 0}, LayoutCase{"pi2_medium", Kind::Degas, 1},
                                           LayoutCase{"pi3_high", Kind::Degas, 2},
                                           LayoutCase{"pc1_low", Kind::DegasElite, 0},
                                           LayoutCase{"pc2_medium", Kind::DegasElite, 1},
                                           LayoutCase{"pc3_high", Kind::DegasElite, 2},
                                           LayoutCase{"neo_low", Kind::Neochrome, 0},
                                           LayoutCase{"neo_medium", Kind::Neochrome, 1},
                                           LayoutCase{"neo_high", Kind::Neochrome, 2}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(AtariStTest, PaletteWords) {
  struct Case {
    std::uint16_t word;
    Rgb8 colour;
  };
  const Case cases[] = {{0x0777, {252, 252, 252}}, {0x0700, {252, 0, 0}}, {0x0F0F, {252, 0, 252}},
                        {0x0707, {252, 0, 252}},   {0x0123, {36, 72, 108}}, {0xF888, {0, 0, 0}}};
  for (const Case& c : cases) {
    // Index 1 everywhere, so the word is palette entry 1.
    std::vector<std::uint16_t> palette(16, 0x0111);
    palette[1] = c.word;
    ImageTable table;
    ASSERT_EQ(DecodeAtariSt(Degas(2, palette, Bytes(32000, 0xFF), false), AtariStLayout::Degas, table), 1);
    EXPECT_TRUE(PictureIs(table, 640, 400, [&](int, int) { return c.colour; })) << std::hex << c.word;
  }
}

TEST(AtariStTest, GroupBitsMakeTheIndex) {
  Bytes screen(32000, 0);
  screen[0] = 0x80;  // plane 1 word 0x8000
  screen[2] = 0x80;  // plane 2 word 0x8000
  const std::vector<std::uint16_t> palette = TestPaletteWords();
  ImageTable table;
  ASSERT_EQ(DecodeAtariSt(Degas(0, palette, screen, false), AtariStLayout::Degas, table), 1);
  EXPECT_TRUE(PictureIs(table, 320, 200, [&](int x, int y) { return ColourOf(palette[x == 0 && y == 0 ? 3 : 0]); }));
}

TEST(AtariStTest, PackBitsControls) {
  // High resolution, line 0: 128 does nothing, 0xFF repeats 0xAA twice,
  // 0x00 copies 0x55, and a run of 77 zeros fills the 80 bytes.
  const Bytes packed = {0x80, 0xFF, 0xAA, 0x00, 0x55, 257 - 77, 0x00};
  const std::vector<std::uint16_t> palette = {0x0000, 0x0777};
  Bytes file = {0x80, 2};
  for (int i = 0; i < 16; ++i) PutBe16(file, i < 2 ? palette[i] : 0);
  file.insert(file.end(), packed.begin(), packed.end());
  ImageTable table;
  ASSERT_EQ(DecodeAtariSt(file, AtariStLayout::Degas, table), 1);
  const std::uint8_t line0[3] = {0xAA, 0xAA, 0x55};
  EXPECT_TRUE(PictureIs(table, 640, 400, [&](int x, int y) {
    const bool set = y == 0 && x < 24 && (line0[x / 8] & (0x80 >> (x % 8)));
    return set ? Rgb8{252, 252, 252} : Rgb8{0, 0, 0};
  }));
}

TEST(AtariStTest, LowResolutionPlaneInterleave) {
  // Plane 1's 40 bytes as one literal land on bytes 0, 1, 8, 9 ... 152, 153;
  // plane 2 then starts at byte 2.
  Bytes packed = {39};
  for (int k = 0; k < 40; ++k) packed.push_back(static_cast<std::uint8_t>(k + 1));
  packed.insert(packed.end(), {39});
  for (int k = 0; k < 40; ++k) packed.push_back(static_cast<std::uint8_t>(0xF0 ^ k));
  packed.insert(packed.end(), {257 - 40, 0, 257 - 40, 0});
  Bytes expected(32000, 0);
  for (std::size_t k = 0; k < 40; ++k) {
    expected[k / 2 * 8 + k % 2] = static_cast<std::uint8_t>(k + 1);
    expected[2 + k / 2 * 8 + k % 2] = static_cast<std::uint8_t>(0xF0 ^ k);
  }
  const std::vector<std::uint16_t> palette = TestPaletteWords();
  Bytes file = Degas(0, palette, {}, false);
  file[0] = 0x80;
  file.insert(file.end(), packed.begin(), packed.end());
  ImageTable packedTable, plainTable;
  ASSERT_EQ(DecodeAtariSt(file, AtariStLayout::Degas, packedTable), 1);
  ASSERT_EQ(DecodeAtariSt(Degas(0, palette, expected, false), AtariStLayout::Degas, plainTable), 1);
  EXPECT_TRUE(PictureIs(packedTable, 320, 200, [&](int x, int y) { return testing::PixelOf(plainTable, x, y); }));
}

TEST(AtariStTest, NeochromeHeaderWordsHaveNoEffect) {
  const IndexOf index = [](int x, int y) { return (x + y) % 16; };
  const Bytes screen = Screen(0, index);
  const std::vector<std::uint16_t> palette = TestPaletteWords();
  for (std::uint8_t filler : {0x00, 0x5A, 0xFF}) {
    Bytes file = Neochrome(0, palette, screen, filler);
    file[0] = file[1] = filler;  // flags
    ImageTable table;
    ASSERT_EQ(DecodeAtariSt(file, AtariStLayout::Neochrome, table), 1);
    EXPECT_TRUE(PictureIs(table, 320, 200, [&](int x, int y) { return ColourOf(palette[index(x, y)]); }));
  }
}

// ---- short, damaged and foreign files ----------------------------------------

TEST(AtariStTest, ShortFilesAreDrawnFromWhatThereIs) {
  const std::vector<std::uint16_t> palette = TestPaletteWords();
  const IndexOf index = [](int x, int y) { return (x / 16 + y) % 16; };
  const Bytes screen = Screen(0, index);
  const auto topRows = [&](int rows) {
    return [&, rows](int x, int y) { return ColourOf(palette[y < rows ? index(x, y) : 0]); };
  };
  ImageTable table;
  // Uncompressed: ten scan lines of 160 bytes.
  Bytes plain = Degas(0, palette, screen, false);
  plain.resize(34 + 1600);
  ASSERT_EQ(DecodeAtariSt(plain, AtariStLayout::Degas, table), 1);
  EXPECT_TRUE(PictureIs(table, 320, 200, topRows(10)));
  // Compressed: the packed data ends after twelve scan lines.
  Bytes packed = Degas(0, palette, {}, false);
  packed[0] = 0x80;
  const Bytes lines = PackScreen(0, screen, 12);
  packed.insert(packed.end(), lines.begin(), lines.end());
  ASSERT_EQ(DecodeAtariSt(packed, AtariStLayout::Degas, table), 1);
  EXPECT_TRUE(PictureIs(table, 320, 200, topRows(12)));
}

TEST(AtariStTest, RunsPastAScanLineAreCut) {
  // High resolution: a run of 100 bytes for an 80-byte line is cut at 80;
  // line 1 then starts with the next control byte.
  Bytes file = {0x80, 2};
  for (int i = 0; i < 16; ++i) PutBe16(file, i == 1 ? 0x0777 : 0);
  file.insert(file.end(), {257 - 100, 0xFF, 0x00, 0xFF, 257 - 79, 0x00});
  ImageTable table;
  ASSERT_EQ(DecodeAtariSt(file, AtariStLayout::Degas, table), 1);
  EXPECT_TRUE(PictureIs(table, 640, 400, [](int x, int y) {
    return y == 0 || (y == 1 && x < 8) ? Rgb8{252, 252, 252} : Rgb8{0, 0, 0};
  }));
}

struct RefusedCase {
  const char* name;
  Bytes input;
  AtariStLayout layout;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class AtariStRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(AtariStRefusedTest, AnswersZeroAndLeavesTheWorkingImage) {
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 2, 2, 24, 0), 0);
  ClearFailure();
  EXPECT_EQ(DecodeAtariSt(GetParam().input, GetParam().layout, table), 0);
  EXPECT_EQ(table.ImageWidth(1), 2);
  EXPECT_NE(LastFailure().kind, FailureKind::None);
}

Bytes Truncated(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

const Bytes kLowScreen = Bytes(32000, 0x33);

INSTANTIATE_TEST_SUITE_P(
    Cases, AtariStRefusedTest,
    ::testing::Values(
        RefusedCase{"empty", {}, AtariStLayout::Degas},
        RefusedCase{"degas_of_34_bytes", Truncated(Degas(0, TestPaletteWords(), kLowScreen, false), 34),
                    AtariStLayout::Degas},
        RefusedCase{"neochrome_header_only", Truncated(Neochrome(0, TestPaletteWords(), kLowScreen), 128),
                    AtariStLayout::Neochrome},
        RefusedCase{"degas_resolution_3", Degas(3, TestPaletteWords(), kLowScreen, false), AtariStLayout::Degas},
        RefusedCase{"elite_resolution_255", Degas(255, TestPaletteWords(), {}, false), AtariStLayout::Degas},
        RefusedCase{"neochrome_resolution_256", Neochrome(256, TestPaletteWords(), kLowScreen),
                    AtariStLayout::Neochrome}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(AtariStTest, EveryPrefixAnswersZeroOrAPicture) {
  const Bytes file = Degas(1, TestPaletteWords(), Screen(1, [](int x, int y) { return x / 40 % 4 + (y > 3); }), true);
  for (std::size_t n = 0; n <= file.size(); n += (n < 400 ? 1 : 97)) {
    ImageTable table;
    if (DecodeAtariSt(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(n, file.size()))),
                      AtariStLayout::Degas, table)) {
      EXPECT_EQ(table.ImageWidth(1), 640) << n;
      EXPECT_EQ(table.ImageHeight(1), 200) << n;
    }
  }
}

TEST(AtariStTest, ExtensionChoosesTheLayout) {
  EXPECT_EQ(AtariStLayoutFor("neo"), AtariStLayout::Neochrome);
  EXPECT_EQ(AtariStLayoutFor("NeO"), AtariStLayout::Neochrome);
  EXPECT_EQ(AtariStLayoutFor("pc1"), AtariStLayout::Degas);
  EXPECT_EQ(AtariStLayoutFor("pi3"), AtariStLayout::Degas);

  testing::TempDir dir;
  const std::vector<std::uint16_t> palette = TestPaletteWords();
  const IndexOf index = [](int x, int) { return x % 4; };
  const Bytes screen = Screen(1, index);
  // A .pi1 whose compression byte is 0x80 is unpacked; a .pc2 with 0 is not.
  testing::WriteBytes(dir.File("a.PI1"), Degas(1, palette, screen, true));
  testing::WriteBytes(dir.File("b.pc2"), Degas(1, palette, screen, false));
  testing::WriteBytes(dir.File("c.NEO"), Neochrome(1, palette, screen));
  for (const char* name : {"a.PI1", "b.pc2", "c.NEO"}) {
    ImageTable table;
    ASSERT_EQ(LoadPicture(table, dir.File(name)), 1) << name;
    EXPECT_TRUE(PictureIs(table, 640, 200, [&](int x, int y) { return ColourOf(palette[index(x, y)]); })) << name;
  }
  ImageTable table;
  EXPECT_EQ(ReadAtariSt(table, dir.File("missing.pi1")), 0);
}

TEST(AtariStTest, Sample) {
  // Low resolution: sixteen colour bands crossed by a diagonal.
  std::vector<std::uint16_t> palette;
  for (int i = 0; i < 16; ++i) palette.push_back(static_cast<std::uint16_t>((i / 2) << 8 | (7 - i / 2) << 4 | (i % 8)));
  const IndexOf index = [](int x, int y) { return (x - y + 400) / 20 % 16; };
  const Bytes file = Degas(0, palette, Screen(0, index), false);
  ImageTable table;
  ASSERT_EQ(DecodeAtariSt(file, AtariStLayout::Degas, table), 1);
  EXPECT_TRUE(PictureIs(table, 320, 200, [&](int x, int y) { return ColourOf(palette[index(x, y)]); }));
  testing::OfferSample("sample.pi1", file);
}

}  // namespace
}  // namespace rastello
