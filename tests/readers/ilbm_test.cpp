#include "readers/ilbm.h"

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
using testing::PutBe32;
using testing::Rgb8;

// ---- a small IFF writer ------------------------------------------------------

struct Chunk {
  const char* id;
  Bytes data;
};

void PutId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(id[i]));
}

Bytes Form(const char* type, const std::vector<Chunk>& chunks) {
  Bytes body;
  PutId(body, type);
  for (const Chunk& c : chunks) {
    PutId(body, c.id);
    PutBe32(body, static_cast<std::uint32_t>(c.data.size()));
    body.insert(body.end(), c.data.begin(), c.data.end());
    if (c.data.size() & 1) body.push_back(0);
  }
  Bytes out;
  PutId(out, "FORM");
  PutBe32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Chunk Bmhd(int w, int h, int planes, int compression = 0, int masking = 0) {
  Bytes b;
  PutBe16(b, w);
  PutBe16(b, h);
  PutBe32(b, 0);  // x, y
  b.push_back(static_cast<std::uint8_t>(planes));
  b.push_back(static_cast<std::uint8_t>(masking));
  b.push_back(static_cast<std::uint8_t>(compression));
  b.push_back(0);
  PutBe16(b, 0);  // transparent colour
  b.push_back(10);
  b.push_back(11);
  PutBe16(b, w);
  PutBe16(b, h);
  return {"BMHD", b};
}

Chunk Camg(std::uint32_t mode) {
  Bytes b;
  PutBe32(b, mode);
  return {"CAMG", b};
}

Chunk Cmap(const std::vector<Rgb8>& colours) {
  Bytes b;
  for (const Rgb8& c : colours)
    for (int v : c) b.push_back(static_cast<std::uint8_t>(v));
  return {"CMAP", b};
}

using PixelValue = std::function<std::uint32_t(int, int)>;

// Plane rows per picture row, plane 0 first; a mask plane (all set) follows
// the picture's planes when asked for.
Bytes PlanarBody(int w, int h, int planes, const PixelValue& value, bool mask = false) {
  const std::size_t rowBytes = static_cast<std::size_t>((w + 15) >> 4) * 2;
  Bytes out;
  for (int y = 0; y < h; ++y)
    for (int p = 0; p < planes + (mask ? 1 : 0); ++p) {
      Bytes row(rowBytes, 0);
      for (int x = 0; x < w; ++x)
        if (p == planes || (value(x, y) >> p & 1)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      out.insert(out.end(), row.begin(), row.end());
    }
  return out;
}

std::vector<Rgb8> TestPalette(int n) {
  std::vector<Rgb8> p;
  for (int i = 0; i < n; ++i) p.push_back({i, 255 - i, (i * 7) & 255});
  return p;
}

Bytes Picture(int w, int h, int planes, const PixelValue& value, int compression = 0, int masking = 0) {
  const Bytes raw = PlanarBody(w, h, planes, value, masking == 1);
  return Form("ILBM", {Bmhd(w, h, planes, compression, masking), Cmap(TestPalette(256)),
                       {"BODY", compression == 1 ? testing::PackRuns(raw) : raw}});
}

// ---- planar layouts ----------------------------------------------------------

struct LayoutCase {
  const char* name;
  int width, height, planes, compression, masking;
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class IlbmLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(IlbmLayoutTest, EveryPixelAsWritten) {
  const LayoutCase& c = GetParam();
  const bool trueColour = c.planes == 24;
  const PixelValue value = [&](int x, int y) -> std::uint32_t {
    if (trueColour) return static_cast<std::uint32_t>(x * 16 + 1) | (y * 40 + 3) << 8 | ((x + y) * 9 + 5) << 16;
    return static_cast<std::uint32_t>(x * 3 + y * 5) % (1u << c.planes);
  };
  ImageTable table;
  ASSERT_NE(DecodeIlbm(Picture(c.width, c.height, c.planes, value, c.compression, c.masking), table), 0)
      << DescribeLastFailure();
  const std::vector<Rgb8> palette = TestPalette(256);
  EXPECT_TRUE(PictureIs(table, c.width, c.height, [&](int x, int y) -> Rgb8 {
    const std::uint32_t v = value(x, y);
    if (trueColour) return {static_cast<int>(v & 255), static_cast<int>(v >> 8 & 255), static_cast<int>(v >> 16)};
    return palette[v];
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IlbmLayoutTest,
    ::testing::Values(LayoutCase{"width1_rowBytes2", 1, 3, 3, 0, 0}, LayoutCase{"width17_rowBytes4", 17, 3, 3, 0, 0},
                      LayoutCase{"width17_byteRun1", 17, 4, 5, 1, 0},
                      LayoutCase{"compression2_is_uncompressed", 20, 3, 4, 2, 0},
                      LayoutCase{"eight_planes", 40, 5, 8, 1, 0}, LayoutCase{"one_plane", 9, 2, 1, 0, 0},
                      LayoutCase{"mask_plane_skipped", 19, 4, 2, 0, 1},
                      LayoutCase{"mask_plane_skipped_byteRun1", 33, 4, 4, 1, 1},
                      LayoutCase{"masking2_has_no_plane", 19, 4, 2, 0, 2},
                      LayoutCase{"true_colour", 18, 4, 24, 0, 0}, LayoutCase{"true_colour_byteRun1", 18, 4, 24, 1, 0},
                      LayoutCase{"true_colour_masked", 18, 4, 24, 1, 1}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(IlbmTest, ByteRun1IsOneStreamAcrossRows) {
  // A solid picture packs into one run that spans every row.
  const Bytes raw = PlanarBody(16, 8, 1, [](int, int) { return 1u; });
  const Bytes packed = testing::PackRuns(raw);
  ASSERT_EQ(packed.size(), 2u);
  ImageTable table;
  ASSERT_NE(DecodeIlbm(Form("ILBM", {Bmhd(16, 8, 1, 1), Cmap({{0, 0, 0}, {9, 8, 7}}), {"BODY", packed}}), table), 0);
  EXPECT_TRUE(PictureIs(table, 16, 8, [](int, int) { return Rgb8{9, 8, 7}; }));

  // -128 does nothing; then a literal of two bytes.
  ASSERT_NE(DecodeIlbm(Form("ILBM", {Bmhd(16, 1, 1, 1), Cmap({{0, 0, 0}, {9, 8, 7}}),
                                     {"BODY", {0x80, 0x01, 0xF0, 0x0F}}}),
                       table),
            0);
  EXPECT_TRUE(PictureIs(table, 16, 1, [](int x, int) { return x < 4 || x >= 12 ? Rgb8{9, 8, 7} : Rgb8{0, 0, 0}; }));
}

// ---- palette, half-brite and hold-and-modify ------------------------------

TEST(IlbmTest, PaletteSources) {
  const auto ramp = [](int x, int) { return static_cast<std::uint32_t>(x); };
  ImageTable table;
  // No CMAP: every pixel black.
  ASSERT_NE(DecodeIlbm(Form("ILBM", {Bmhd(4, 1, 2), {"BODY", PlanarBody(4, 1, 2, ramp)}}), table), 0);
  EXPECT_TRUE(PictureIs(table, 4, 1, [](int, int) { return Rgb8{0, 0, 0}; }));
  // A CMAP after the BODY is not read.
  ASSERT_NE(DecodeIlbm(Form("ILBM", {Bmhd(4, 1, 2), {"BODY", PlanarBody(4, 1, 2, ramp)}, Cmap(TestPalette(4))}), table),
            0);
  EXPECT_TRUE(PictureIs(table, 4, 1, [](int, int) { return Rgb8{0, 0, 0}; }));
  // Nine planes: indices of 256 and more are black, the others use the map.
  const auto wide = [](int x, int) { return static_cast<std::uint32_t>(x * 40); };
  ASSERT_NE(DecodeIlbm(Form("ILBM", {Bmhd(12, 1, 9), Cmap(TestPalette(256)), {"BODY", PlanarBody(12, 1, 9, wide)}}),
                       table),
            0);
  const std::vector<Rgb8> palette = TestPalette(256);
  EXPECT_TRUE(PictureIs(table, 12, 1, [&](int x, int) { return x * 40 < 256 ? palette[x * 40] : Rgb8{0, 0, 0}; }));
}

TEST(IlbmTest, ExtraHalfBrite) {
  std::vector<Rgb8> map;
  for (int j = 0; j < 32; ++j) map.push_back({255 - j * 3, j * 8 + 1, 127});
  const auto ramp = [](int x, int) { return static_cast<std::uint32_t>(x); };
  ImageTable table;
  ASSERT_NE(DecodeIlbm(Form("ILBM", {Bmhd(64, 1, 6), Camg(0x80), Cmap(map), {"BODY", PlanarBody(64, 1, 6, ramp)}}),
                       table),
            0);
  EXPECT_TRUE(PictureIs(table, 64, 1, [&](int x, int) {
    const Rgb8 c = map[x % 32];
    return x < 32 ? c : Rgb8{c[0] >> 1, c[1] >> 1, c[2] >> 1};
  }));
}

TEST(IlbmTest, HoldAndModify) {
  std::vector<Rgb8> map = TestPalette(64);
  map[0] = {10, 20, 30};  // a row starts from black, not from entry 0
  const auto ham6 = [](int control, int data) { return static_cast<std::uint32_t>(control << 4 | data); };
  // Row 0: red 15, green 8, blue 1, entry 5, red 0. Row 1: blue 15.
  const std::vector<std::vector<std::uint32_t>> rows = {
      {ham6(2, 15), ham6(3, 8), ham6(1, 1), ham6(0, 5), ham6(2, 0)},
      {ham6(1, 15), ham6(0, 0), ham6(0, 0), ham6(0, 0), ham6(0, 0)}};
  const PixelValue value = [&](int x, int y) { return rows[y][x]; };
  const Bytes body = PlanarBody(5, 2, 6, value);
  ImageTable table;
  ASSERT_NE(DecodeIlbm(Form("ILBM", {Bmhd(5, 2, 6), Camg(0x800), Cmap(map), {"BODY", body}}), table), 0);
  const std::vector<std::vector<Rgb8>> want = {
      {{240, 0, 0}, {240, 128, 0}, {240, 128, 16}, map[5], {0, map[5][1], map[5][2]}},
      {{0, 0, 240}, map[0], map[0], map[0], map[0]}};
  EXPECT_TRUE(PictureIs(table, 5, 2, [&](int x, int y) { return want[y][x]; }));

  // Without CAMG the same planes are an ordinary 64-colour picture.
  ASSERT_NE(DecodeIlbm(Form("ILBM", {Bmhd(5, 2, 6), Cmap(map), {"BODY", body}}), table), 0);
  EXPECT_TRUE(PictureIs(table, 5, 2, [&](int x, int y) { return map[rows[y][x]]; }));

  // HAM8: control 1, data 63 on a row's first pixel.
  ASSERT_NE(DecodeIlbm(Form("ILBM", {Bmhd(1, 1, 8), Camg(0x800), Cmap(map),
                                     {"BODY", PlanarBody(1, 1, 8, [](int, int) { return 1u << 6 | 63; })}}),
                       table),
            0);
  EXPECT_TRUE(PictureIs(table, 1, 1, [](int, int) { return Rgb8{0, 0, 252}; }));
}

// ---- chunky form --------------------------------------------------------------

TEST(IlbmTest, ChunkyRowsAreUnpadded) {
  const std::vector<Rgb8> palette = TestPalette(256);
  const Bytes indices = {1, 2, 3, 4, 5, 6};  // 3 x 2, no pad byte after a row
  Bytes rgb;
  for (int i = 0; i < 6; ++i) rgb.insert(rgb.end(), {static_cast<std::uint8_t>(i * 10), 7, static_cast<std::uint8_t>(200 - i)});
  for (int compression : {0, 1}) {
    ImageTable table;
    ASSERT_NE(DecodeIlbm(Form("PBM ", {Bmhd(3, 2, 8, compression), Cmap(palette),
                                       {"BODY", compression ? testing::PackRuns(indices) : indices}}),
                         table),
              0);
    EXPECT_TRUE(PictureIs(table, 3, 2, [&](int x, int y) { return palette[indices[y * 3 + x]]; }));
    ASSERT_NE(DecodeIlbm(Form("PBM ", {Bmhd(3, 2, 24, compression), {"BODY", compression ? testing::PackRuns(rgb) : rgb}}),
                         table),
              0);
    EXPECT_TRUE(PictureIs(table, 3, 2, [&](int x, int y) {
      const int i = (y * 3 + x) * 3;
      return Rgb8{rgb[i], rgb[i + 1], rgb[i + 2]};
    }));
  }
}

// ---- damaged and foreign files --------------------------------------------

Bytes WithFormSize(Bytes b, std::uint32_t size) {
  b[4] = static_cast<std::uint8_t>(size >> 24);
  b[5] = static_cast<std::uint8_t>(size >> 16);
  b[6] = static_cast<std::uint8_t>(size >> 8);
  b[7] = static_cast<std::uint8_t>(size);
  return b;
}

struct BadCase {
  const char* name;
  Bytes input;
  friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

class IlbmRefusedTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(IlbmRefusedTest, AnswersZeroAndLeavesTheWorkingImage) {
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 2, 2, 24, 0), 0);
  EXPECT_EQ(DecodeIlbm(GetParam().input, table), 0);
  EXPECT_TRUE(table.IsImage(1));
  EXPECT_NE(LastFailure().kind, FailureKind::None);
  ClearFailure();
}

const Bytes kGood = Form("ILBM", {Bmhd(4, 1, 1), {"BODY", {0xF0, 0}}});

Bytes Patched(Bytes b, std::size_t at, const char* four) {
  std::copy(four, four + 4, b.begin() + static_cast<std::ptrdiff_t>(at));
  return b;
}

// A chunk at the end of the file whose size runs past it.
Bytes WithOverlongTail(const char* id) {
  Bytes b = Form("ILBM", {Bmhd(4, 1, 1)});
  b.insert(b.end(), id, id + 4);
  b.insert(b.end(), {0, 0, 1, 0x2C, 1, 2, 3, 4, 5});
  return WithFormSize(b, static_cast<std::uint32_t>(b.size() - 8));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IlbmRefusedTest,
    ::testing::Values(BadCase{"empty", {}}, BadCase{"header_only", Bytes(kGood.begin(), kGood.begin() + 11)},
                      BadCase{"not_form", Patched(kGood, 0, "RIFF")},
                      BadCase{"anim_form", Patched(kGood, 8, "ANIM")},
                      BadCase{"form_size_zero", WithFormSize(kGood, 0)},
                      BadCase{"form_size_negative", WithFormSize(kGood, 0x80000000u)},
                      BadCase{"form_size_is_length", WithFormSize(kGood, static_cast<std::uint32_t>(kGood.size()))},
                      BadCase{"no_body", Form("ILBM", {Bmhd(4, 1, 1), Cmap(TestPalette(2))})},
                      BadCase{"body_before_bmhd", Form("ILBM", {{"BODY", {0xF0, 0}}, Bmhd(4, 1, 1)})},
                      BadCase{"width_zero", Form("ILBM", {Bmhd(0, 1, 1), {"BODY", {0xF0, 0}}})},
                      BadCase{"chunk_size_skips_past_body",
                              Patched(Form("ILBM", {Bmhd(4, 1, 1), {"ANNO", Bytes(3)}, {"BODY", {0xF0, 0}}}), 44,
                                      "\x7f\xff\xff\xff")},
                      BadCase{"cmap_past_end", WithOverlongTail("CMAP")},
                      BadCase{"bmhd_past_end", WithOverlongTail("BMHD")}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(IlbmTest, MissingBytesReadAsZero) {
  const std::vector<Rgb8> palette = TestPalette(4);
  const auto value = [](int x, int y) { return static_cast<std::uint32_t>(x + y + 1) % 4; };
  const Bytes full = PlanarBody(8, 4, 2, value);
  const auto topHalf = [&](int x, int y) { return y < 2 ? palette[value(x, y)] : palette[0]; };
  ImageTable table;

  // An uncompressed BODY of two rows out of four.
  const Bytes half(full.begin(), full.begin() + 8);
  ASSERT_NE(DecodeIlbm(Form("ILBM", {Bmhd(8, 4, 2), Cmap(palette), {"BODY", half}}), table), 0);
  EXPECT_TRUE(PictureIs(table, 8, 4, topHalf));

  // The same when the BODY's size runs past the end of the file.
  Bytes cut = Form("ILBM", {Bmhd(8, 4, 2), Cmap(palette), {"BODY", full}});
  cut.resize(cut.size() - 8);
  cut = WithFormSize(cut, static_cast<std::uint32_t>(cut.size() - 8));
  ASSERT_NE(DecodeIlbm(cut, table), 0);
  EXPECT_TRUE(PictureIs(table, 8, 4, topHalf));

  // A literal run that reaches past the BODY.
  Bytes packed = {15};
  packed.insert(packed.end(), full.begin(), full.begin() + 8);
  ASSERT_NE(DecodeIlbm(Form("ILBM", {Bmhd(8, 4, 2, 1), Cmap(palette), {"BODY", packed}}), table), 0);
  EXPECT_TRUE(PictureIs(table, 8, 4, topHalf));

  // Packed data for a row and a half of a tall HAM picture: the rest of the
  // rows come out as rows of zeros do, palette entry 0.
  const std::vector<Rgb8> map = {{7, 8, 9}};
  const auto ham = [](int x, int) { return static_cast<std::uint32_t>(x % 2 ? 2 << 4 | 15 : 3 << 4 | 15); };
  Bytes rows = PlanarBody(8, 2, 6, ham);
  rows.resize(12 + 6);
  ASSERT_NE(DecodeIlbm(Form("ILBM", {Bmhd(8, 300, 6, 1), Camg(0x800), Cmap(map), {"BODY", testing::PackRuns(rows)}}),
                       table),
            0);
  EXPECT_TRUE(PictureIs(table, 8, 300, [&](int x, int y) {
    // Row 1 keeps planes 0-2 only: data 7 with control 0, entry 7 is black.
    if (y == 0) return x % 2 ? Rgb8{240, 240, 0} : Rgb8{x ? 240 : 0, 240, 0};
    return y == 1 ? Rgb8{0, 0, 0} : map[0];
  }));

  // A BMHD of 9 bytes: no compression byte, so the BODY is raw.
  Chunk shortBmhd = Bmhd(8, 4, 2, 1);
  shortBmhd.data.resize(9);
  ASSERT_NE(DecodeIlbm(Form("ILBM", {shortBmhd, Cmap(palette), {"BODY", full}}), table), 0);
  EXPECT_TRUE(PictureIs(table, 8, 4, [&](int x, int y) { return palette[value(x, y)]; }));
}

// Zero planes make rows of no bytes: every pixel is palette entry 0, and
// reading an empty row touches no memory (the sanitizers watch this).
TEST(IlbmTest, NoPlanesGivePaletteEntryZero) {
  const std::vector<Rgb8> palette = TestPalette(2);
  ImageTable table;
  for (int compression : {0, 1}) {
    ASSERT_NE(DecodeIlbm(Form("ILBM", {Bmhd(5, 2, 0, compression), Cmap(palette), {"BODY", {1, 2}}}), table), 0);
    EXPECT_TRUE(PictureIs(table, 5, 2, [&](int, int) { return palette[0]; })) << compression;
  }
}

TEST(IlbmTest, FormLongerThanTheFileIsACutFile) {
  Bytes cut = Form("ILBM", {Bmhd(4, 1, 1), {"BODY", Bytes(40, 0xF0)}});
  cut.resize(cut.size() - 20);
  ImageTable table;
  for (const auto& [bytes, kind] : {std::pair{cut, FailureKind::Truncated},
                                    std::pair{WithFormSize(kGood, 0), FailureKind::Corrupt}}) {
    ClearFailure();
    EXPECT_EQ(DecodeIlbm(bytes, table), 0);
    EXPECT_EQ(LastFailure().kind, kind) << DescribeLastFailure();
  }
}

TEST(IlbmTest, PixelLimitRefusesBeforeAllocating) {
  const Bytes file = Form("ILBM", {Bmhd(4, 3, 1), {"BODY", {}}});
  ImageTable table;
  ClearFailure();
  SetPixelLimitForTesting(11);
  EXPECT_EQ(DecodeIlbm(file, table), 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::TooLarge);
  SetPixelLimitForTesting(12);
  EXPECT_NE(DecodeIlbm(file, table), 0);
  SetPixelLimitForTesting(-1);
}

TEST(IlbmTest, EveryPrefixAnswersZeroOrAPicture) {
  const auto value = [](int x, int y) { return static_cast<std::uint32_t>(x * 7 + y) % 16; };
  const Bytes file = Form("ILBM", {Bmhd(20, 3, 4, 1, 1), Camg(0x800), Cmap(TestPalette(16)),
                                   {"BODY", testing::PackRuns(PlanarBody(20, 3, 4, value, true))}});
  for (std::size_t n = 0; n <= file.size(); ++n) {
    ImageTable table;
    if (DecodeIlbm(testing::Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)), table)) {
      EXPECT_EQ(table.ImageWidth(1), 20) << n;
      EXPECT_EQ(table.ImageHeight(1), 3) << n;
    }
  }
}

TEST(IlbmTest, LoadPictureRoutesAmigaExtensions) {
  testing::TempDir dir;
  const Bytes file = Form("ILBM", {Bmhd(4, 1, 1), Cmap({{0, 0, 0}, {1, 2, 3}}), {"BODY", {0xF0, 0}}});
  for (const char* name : {"a.iff", "b.ILBM", "c.lbm", "d.ham", "e.Ham6", "f.ham8"}) {
    testing::WriteBytes(dir.File(name), file);
    ImageTable table;
    ASSERT_NE(LoadPicture(table, dir.File(name)), 0) << name;
    EXPECT_TRUE(PictureIs(table, 4, 1, [](int, int) { return Rgb8{1, 2, 3}; })) << name;
  }
  ImageTable table;
  EXPECT_EQ(ReadIlbm(table, dir.File("missing.iff")), 0);
}

TEST(IlbmTest, Samples) {
  const PixelValue rings = [](int x, int y) {
    return static_cast<std::uint32_t>(((x - 16) * (x - 16) + (y - 16) * (y - 16)) / 24) % 16;
  };
  std::vector<Rgb8> map;
  for (int i = 0; i < 16; ++i) map.push_back({i * 17, 255 - i * 12, (i * 40) & 255});
  const Bytes ilbm = Form("ILBM", {Bmhd(32, 32, 4, 1), Cmap(map), {"BODY", testing::PackRuns(PlanarBody(32, 32, 4, rings))}});
  ImageTable table;
  ASSERT_NE(DecodeIlbm(ilbm, table), 0);
  EXPECT_TRUE(PictureIs(table, 32, 32, [&](int x, int y) { return map[rings(x, y)]; }));
  testing::OfferSample("sample.iff", ilbm);

  // HAM6: a red ramp across, a blue ramp down, each row starting from a grey.
  std::vector<Rgb8> greys;
  for (int i = 0; i < 16; ++i) greys.push_back({i * 17, i * 17, i * 17});
  const PixelValue ham = [](int x, int y) -> std::uint32_t {
    if (x == 0) return static_cast<std::uint32_t>(y % 16);
    return static_cast<std::uint32_t>(x % 2 ? 2 << 4 | (x / 2) % 16 : 1 << 4 | y % 16);
  };
  const Bytes ham6 = Form("ILBM", {Bmhd(32, 16, 6, 1), Camg(0x800), Cmap(greys),
                                   {"BODY", testing::PackRuns(PlanarBody(32, 16, 6, ham))}});
  ASSERT_NE(DecodeIlbm(ham6, table), 0);
  EXPECT_EQ(testing::PixelOf(table, 3, 5), (Rgb8{16, 5 * 17, 80}));
  testing::OfferSample("sample_ham6.iff", ham6);
}

}  // namespace
}  // namespace rastello
