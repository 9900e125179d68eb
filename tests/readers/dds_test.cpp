#include "readers/dds.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/failure.h"
#include "readers/load_picture.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace rastello {
namespace {

using testing::Bytes;
using Rgba = std::array<int, 4>;  // red, green, blue, alpha

// ---------------------------------------------------------------------------
// A tiny DDS writer: the 128-byte header and the caller's pixel data.

struct PixelFormat {
  std::uint32_t flags = 0;
  const char* fourCc = "\0\0\0\0";
  std::uint32_t bits = 0;
  std::uint32_t greenMask = 0;
};

const PixelFormat kDxt1{0x4, "DXT1"};
const PixelFormat kDxt3{0x4, "DXT3"};
const PixelFormat kDxt5{0x4, "DXT5"};
const PixelFormat kA8R8G8B8{0x41, "\0\0\0\0", 32, 0x0000FF00};

void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes DdsFile(const PixelFormat& pf, std::uint32_t width, std::uint32_t height, const Bytes& data,
              std::uint32_t mipmaps = 1) {
  Bytes b(128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  PutLe32(b, 4, 124);
  PutLe32(b, 8, 0x1007 | (mipmaps > 1 ? 0x20000 : 0));
  PutLe32(b, 12, height);
  PutLe32(b, 16, width);
  PutLe32(b, 28, mipmaps);
  PutLe32(b, 76, 32);
  PutLe32(b, 80, pf.flags);
  std::memcpy(b.data() + 84, pf.fourCc, 4);
  PutLe32(b, 88, pf.bits);
  PutLe32(b, 96, pf.greenMask);
  PutLe32(b, 108, 0x1000);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// One DXT1-style colour block: two 5-6-5 words, then 2-bit indices of the
// sixteen texels (row by row).
Bytes ColourBlock(std::uint16_t c0, std::uint16_t c1, const std::array<int, 16>& indices = {}) {
  std::uint32_t bits = 0;
  for (int k = 0; k < 16; ++k) bits |= static_cast<std::uint32_t>(indices[static_cast<std::size_t>(k)]) << (2 * k);
  return {static_cast<std::uint8_t>(c0),        static_cast<std::uint8_t>(c0 >> 8),
          static_cast<std::uint8_t>(c1),        static_cast<std::uint8_t>(c1 >> 8),
          static_cast<std::uint8_t>(bits),      static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

Bytes Dxt5AlphaBlock(std::uint8_t a0, std::uint8_t a1, const std::array<int, 16>& indices) {
  std::uint64_t bits = 0;
  for (int k = 0; k < 16; ++k) bits |= static_cast<std::uint64_t>(indices[static_cast<std::size_t>(k)]) << (3 * k);
  Bytes b = {a0, a1};
  for (int i = 0; i < 6; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return b;
}

Bytes Dxt3AlphaBlock(const std::array<int, 16>& alphas) {
  std::uint64_t bits = 0;
  for (int k = 0; k < 16; ++k) bits |= static_cast<std::uint64_t>(alphas[static_cast<std::size_t>(k)]) << (4 * k);
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Rgba PixelOf(ImageTable& table, int x, int y) {
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  if (!dc || dc->PixelFormat() != 32) return {-1, -1, -1, -1};
  const std::uint8_t* p = dc->PixelAt(x, y);
  if (!p) return {-1, -1, -1, -1};
  return {p[2], p[1], p[0], p[3]};
}

// Texel k of block (0, 0) lies at column k mod 4, row k div 4.
Rgba Texel(ImageTable& table, int k) { return PixelOf(table, k % 4, k / 4); }

// ---------------------------------------------------------------------------
// Plain formats: two pixels each, in file order.

struct PlainCase {
  const char* name;
  PixelFormat format;
  Bytes data;
  Rgba first, second;
  const char* formatName;
};

class DdsPlain : public ::testing::TestWithParam<PlainCase> {};

TEST_P(DdsPlain, ExpandsChannels) {
  const PlainCase& c = GetParam();
  const Bytes file = DdsFile(c.format, 2, 1, c.data);
  EXPECT_EQ(DdsFormatName(file), c.formatName);
  ImageTable table;
  ASSERT_NE(DecodeDds(file, table), 0);
  ASSERT_EQ(table.ImageDepth(1), 32);
  EXPECT_EQ(PixelOf(table, 0, 0), c.first);
  EXPECT_EQ(PixelOf(table, 1, 0), c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Dds, DdsPlain,
    ::testing::Values(
        PlainCase{"A8_is_white", {0x2, "\0\0\0\0", 8}, {0x40, 0xFF}, {255, 255, 255, 0x40}, {255, 255, 255, 255},
                  "DDS:A8"},
        PlainCase{"L8", {0x20000, "\0\0\0\0", 8}, {0x77, 0}, {0x77, 0x77, 0x77, 255}, {0, 0, 0, 255}, "DDS:L8"},
        PlainCase{"A8L8", {0x20001, "\0\0\0\0", 16}, {0x30, 0x90, 0xFF, 0}, {0x30, 0x30, 0x30, 0x90},
                  {255, 255, 255, 0}, "DDS:A8L8"},
        PlainCase{"X8R8G8B8", {0x40, "\0\0\0\0", 32}, {1, 2, 3, 4, 5, 6, 7, 0}, {3, 2, 1, 255}, {7, 6, 5, 255},
                  "DDS:X8R8G8B8"},
        PlainCase{"A8R8G8B8", kA8R8G8B8, {1, 2, 3, 4, 5, 6, 7, 0}, {3, 2, 1, 4}, {7, 6, 5, 0}, "DDS:A8R8G8B8"},
        PlainCase{"R8G8B8_flags_40", {0x40, "\0\0\0\0", 24}, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 255}, {6, 5, 4, 255},
                  "DDS:R8G8B8"},
        PlainCase{"R8G8B8_flags_41", {0x41, "\0\0\0\0", 24}, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 255}, {6, 5, 4, 255},
                  "DDS:R8G8B8"},
        // 0x0010: blue 16 replicated to 132 (a DXT1 endpoint gives 131).
        PlainCase{"R5G6B5", {0x40, "\0\0\0\0", 16, 0x07E0}, {0xFF, 0xFF, 0x10, 0x00}, {255, 255, 255, 255},
                  {0, 0, 132, 255}, "DDS:R5G6B5"},
        PlainCase{"R5G6B5_channels", {0x40, "\0\0\0\0", 16, 0x07E0}, {0x21, 0x08, 0xE0, 0x07}, {8, 4, 8, 255},
                  {0, 255, 0, 255}, "DDS:R5G6B5"},
        PlainCase{"X1R5G5B5_ignores_top_bit", {0x40, "\0\0\0\0", 16, 0x03E0}, {0x00, 0x7C, 0x1F, 0x80},
                  {255, 0, 0, 255}, {0, 0, 255, 255}, "DDS:X1R5G5B5"},
        PlainCase{"A1R5G5B5", {0x41, "\0\0\0\0", 16, 0x03E0}, {0xE0, 0x83, 0x1F, 0x00}, {0, 255, 0, 255},
                  {0, 0, 255, 0}, "DDS:A1R5G5B5"},
        PlainCase{"A4R4G4B4", {0x41, "\0\0\0\0", 16, 0x00F0}, {0x34, 0x12, 0x0F, 0xF0}, {34, 51, 68, 17},
                  {0, 0, 255, 255}, "DDS:A4R4G4B4"}),
    [](const ::testing::TestParamInfo<PlainCase>& p) { return std::string(p.param.name); });

TEST(DdsRead, RowsTopFirstAndMipmapsIgnored) {
  const Bytes level0 = {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255};
  const Bytes level1 = {9, 9, 9, 9};
  ImageTable table;
  ASSERT_NE(DecodeDds(DdsFile(kA8R8G8B8, 2, 2, Join({level0, level1}), 2), table), 0);
  EXPECT_EQ(table.ImageWidth(1), 2);
  EXPECT_EQ(table.ImageHeight(1), 2);
  EXPECT_EQ(PixelOf(table, 0, 0), (Rgba{1, 1, 1, 255}));
  EXPECT_EQ(PixelOf(table, 1, 0), (Rgba{2, 2, 2, 255}));
  EXPECT_EQ(PixelOf(table, 0, 1), (Rgba{3, 3, 3, 255}));
  EXPECT_EQ(PixelOf(table, 1, 1), (Rgba{4, 4, 4, 255}));

  ImageTable blocks;
  const Bytes mip = ColourBlock(0xF800, 0xF800);
  ASSERT_NE(DecodeDds(DdsFile(kDxt1, 4, 4, Join({ColourBlock(0x001F, 0x001F), mip, mip}), 3), blocks), 0);
  EXPECT_EQ(Texel(blocks, 15), (Rgba{0, 0, 255, 255}));
}

// ---------------------------------------------------------------------------
// Block formats

TEST(DdsDxt1, FourColourTable) {
  // White and black: the two mixes are 170 and 85 in each channel.
  ImageTable table;
  ASSERT_NE(DecodeDds(DdsFile(kDxt1, 4, 4, ColourBlock(0xFFFF, 0x0000, {0, 1, 2, 3})), table), 0);
  EXPECT_EQ(Texel(table, 0), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(Texel(table, 1), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(Texel(table, 2), (Rgba{170, 170, 170, 255}));
  EXPECT_EQ(Texel(table, 3), (Rgba{85, 85, 85, 255}));

  // Endpoints scale by 255 / 31 rounding down: blue 16 gives 131.
  ImageTable blue;
  ASSERT_NE(DecodeDds(DdsFile(kDxt1, 4, 4, ColourBlock(0x0010, 0x0000)), blue), 0);
  EXPECT_EQ(Texel(blue, 5), (Rgba{0, 0, 131, 255}));

  // Each third is floored on its own: blue 16 and 8 mix to 12 and 10.
  ImageTable mixed;
  ASSERT_NE(DecodeDds(DdsFile(kDxt1, 4, 4, ColourBlock(0x0002 | 2 << 5, 0x0001 | 1 << 5, {0, 1, 2, 3})), mixed), 0);
  EXPECT_EQ(Texel(mixed, 0), (Rgba{0, 8, 16, 255}));
  EXPECT_EQ(Texel(mixed, 1), (Rgba{0, 4, 8, 255}));
  EXPECT_EQ(Texel(mixed, 2), (Rgba{0, 6, 12, 255}));
  EXPECT_EQ(Texel(mixed, 3), (Rgba{0, 4, 10, 255}));
}

// Blue and red with colour 0 below colour 1: three colours and black.
const Bytes kThreeColourBlock = ColourBlock(0x001F, 0xF800, {0, 1, 2, 3, 3});

TEST(DdsDxt1, ThreeColourBlackStaysOpaqueWithoutTheMarker) {
  ImageTable table;
  const Bytes file = DdsFile(kDxt1, 8, 4, Join({kThreeColourBlock, ColourBlock(0x1234, 0x0001, {3, 3})}));
  EXPECT_EQ(DdsFormatName(file), "DDS:DTX1");
  ASSERT_NE(DecodeDds(file, table), 0);
  EXPECT_EQ(Texel(table, 0), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(Texel(table, 1), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(Texel(table, 2), (Rgba{127, 0, 127, 255}));
  EXPECT_EQ(Texel(table, 3), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(Texel(table, 4), (Rgba{0, 0, 0, 255}));
}

TEST(DdsDxt1, MarkerBlockSwitchesTheWholeFileToOneBitAlpha) {
  // The second block starts 00 00 01 00; the transparency shows in the first.
  const Bytes file = DdsFile(kDxt1, 8, 8,
                             Join({kThreeColourBlock, ColourBlock(0x0000, 0x0001, {3, 0}),
                                   ColourBlock(0xFFFF, 0x0000, {3}), ColourBlock(0x0000, 0x0000)}));
  EXPECT_EQ(DdsFormatName(file), "DDS:DTX1A");
  ImageTable table;
  ASSERT_NE(DecodeDds(file, table), 0);
  EXPECT_EQ(Texel(table, 0), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(Texel(table, 2), (Rgba{127, 0, 127, 255}));
  EXPECT_EQ(Texel(table, 3), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(Texel(table, 4), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(PixelOf(table, 4, 0), (Rgba{0, 0, 0, 0}));    // the marker block, index 3
  EXPECT_EQ(PixelOf(table, 5, 0), (Rgba{0, 0, 0, 255}));  // its index 0
  // Index 3 of a four-colour block stays opaque.
  EXPECT_EQ(PixelOf(table, 0, 4), (Rgba{85, 85, 85, 255}));

  ImageTable single;
  ASSERT_NE(DecodeDds(DdsFile(kDxt1, 4, 4, ColourBlock(0x0000, 0x0001, {3, 2})), single), 0);
  EXPECT_EQ(Texel(single, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(Texel(single, 1), (Rgba{0, 0, 4, 255}));
}

TEST(DdsDxt1, PartialEdgeBlocksAreDecoded) {
  // 6 x 6: two blocks per row and two block rows, each block one colour.
  const Bytes file = DdsFile(kDxt1, 6, 6,
                             Join({ColourBlock(0xF800, 0xF800), ColourBlock(0x07E0, 0x07E0),
                                   ColourBlock(0x001F, 0x001F), ColourBlock(0xFFFF, 0xFFFF)}));
  ImageTable table;
  ASSERT_NE(DecodeDds(file, table), 0);
  ASSERT_EQ(table.ImageWidth(1), 6);
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const Rgba want = y < 4 ? (x < 4 ? red : green) : (x < 4 ? blue : white);
      ASSERT_EQ(PixelOf(table, x, y), want) << x << "," << y;
    }
}

TEST(DdsDxt5, AlphaTables) {
  struct Case {
    std::uint8_t a0, a1;
    std::array<int, 8> table;
  };
  const std::array<int, 16> eachEntry = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
  for (const Case& c : {Case{255, 0, {255, 0, 219, 182, 146, 109, 73, 36}},
                        Case{0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
                        Case{200, 100, {200, 100, 186, 171, 157, 143, 129, 114}}}) {
    // The colour indices stay 0: alpha follows its own index per texel.
    const Bytes file = DdsFile(kDxt5, 4, 4, Join({Dxt5AlphaBlock(c.a0, c.a1, eachEntry), ColourBlock(0xF800, 0)}));
    ImageTable table;
    ASSERT_NE(DecodeDds(file, table), 0);
    for (int k = 0; k < 16; ++k) {
      const int entry = eachEntry[static_cast<std::size_t>(k)];
      EXPECT_EQ(Texel(table, k), (Rgba{255, 0, 0, c.table[static_cast<std::size_t>(entry)]}))
          << int{c.a0} << "/" << int{c.a1} << " texel " << k;
    }
  }
}

TEST(DdsDxt5AndDxt3, ColourBlocksAlwaysUseFourColours) {
  // Colour 0 below colour 1 would mean three colours in DXT1.
  const Bytes colours = ColourBlock(0x0000, 0xFFFF, {0, 1, 2, 3});
  std::array<int, 16> alphas{};
  for (int k = 0; k < 16; ++k) alphas[static_cast<std::size_t>(k)] = k;
  for (const Bytes& file : {DdsFile(kDxt5, 4, 4, Join({Dxt5AlphaBlock(255, 255, {}), colours})),
                            DdsFile(kDxt3, 4, 4, Join({Dxt3AlphaBlock(alphas), colours}))}) {
    ImageTable table;
    ASSERT_NE(DecodeDds(file, table), 0);
    const bool dxt3 = file[87] == '3';
    const auto alpha = [&](int k) { return dxt3 ? k * 17 : 255; };
    EXPECT_EQ(Texel(table, 0), (Rgba{0, 0, 0, alpha(0)}));
    EXPECT_EQ(Texel(table, 1), (Rgba{255, 255, 255, alpha(1)}));
    EXPECT_EQ(Texel(table, 2), (Rgba{85, 85, 85, alpha(2)}));
    EXPECT_EQ(Texel(table, 3), (Rgba{170, 170, 170, alpha(3)}));
    EXPECT_EQ(Texel(table, 15), (Rgba{0, 0, 0, alpha(15)}));
  }
}

// ---------------------------------------------------------------------------
// Refusals: image number 1 stays as it was.

struct BadCase {
  const char* name;
  Bytes file;
  FailureKind kind;
};

Bytes Cut(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

class DdsRefused : public ::testing::TestWithParam<BadCase> {};

TEST_P(DdsRefused, LeavesImageOneAlone) {
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 3, 5, 24, 0), 0);
  ClearFailure();
  EXPECT_EQ(DecodeDds(GetParam().file, table), 0);
  EXPECT_EQ(LastFailure().kind, GetParam().kind) << LastFailure().detail;
  EXPECT_EQ(table.ImageWidth(1), 3);
  EXPECT_EQ(table.ImageDepth(1), 24);
}

const Bytes kDxt1Block = ColourBlock(0xFFFF, 0);
const Bytes kPlain4x4(64, 7);

INSTANTIATE_TEST_SUITE_P(
    Dds, DdsRefused,
    ::testing::Values(
        BadCase{"empty", {}, FailureKind::BadSignature},
        BadCase{"wrong_magic", [] { Bytes b = DdsFile(kDxt1, 4, 4, kDxt1Block); b[3] = 'X'; return b; }(),
                FailureKind::BadSignature},
        BadCase{"header_cut", Cut(DdsFile(kDxt1, 4, 4, kDxt1Block), 100), FailureKind::Truncated},
        BadCase{"dx10", DdsFile({0x4, "DX10"}, 4, 4, Bytes(200, 0)), FailureKind::Unsupported},
        BadCase{"dxt2", DdsFile({0x4, "DXT2"}, 4, 4, Bytes(16, 0)), FailureKind::Unsupported},
        BadCase{"dxt4", DdsFile({0x4, "DXT4"}, 4, 4, Bytes(16, 0)), FailureKind::Unsupported},
        BadCase{"fourcc_with_extra_flag", DdsFile({0x5, "DXT1"}, 4, 4, kDxt1Block), FailureKind::Unsupported},
        BadCase{"rgb_8_bits", DdsFile({0x40, "\0\0\0\0", 8}, 4, 4, kPlain4x4), FailureKind::Unsupported},
        BadCase{"rgb_alpha_12_bits", DdsFile({0x41, "\0\0\0\0", 12}, 4, 4, kPlain4x4), FailureKind::Unsupported},
        BadCase{"alpha_16_bits", DdsFile({0x2, "\0\0\0\0", 16}, 4, 4, kPlain4x4), FailureKind::Unsupported},
        BadCase{"luminance_alpha_8_bits", DdsFile({0x20001, "\0\0\0\0", 8}, 4, 4, kPlain4x4),
                FailureKind::Unsupported},
        BadCase{"rgb_with_luminance_flag", DdsFile({0x20040, "\0\0\0\0", 32}, 4, 4, kPlain4x4),
                FailureKind::Unsupported},
        BadCase{"zero_width", DdsFile(kA8R8G8B8, 0, 4, kPlain4x4), FailureKind::Corrupt},
        BadCase{"width_40000", DdsFile({0x2, "\0\0\0\0", 8}, 40000, 1, Bytes(40000, 1)), FailureKind::TooLarge},
        BadCase{"plain_data_one_short", Cut(DdsFile(kA8R8G8B8, 4, 4, kPlain4x4), 128 + 63), FailureKind::Truncated},
        BadCase{"no_data", DdsFile(kDxt1, 4, 4, {}), FailureKind::Truncated},
        // 6 x 6 needs four blocks, not one.
        BadCase{"partial_blocks_missing", DdsFile(kDxt1, 6, 6, Join({kDxt1Block, kDxt1Block, kDxt1Block})),
                FailureKind::Truncated},
        BadCase{"huge_claim", DdsFile(kDxt5, 32767, 32767, Bytes(64, 0)), FailureKind::Truncated}),
    [](const ::testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

TEST(DdsRead, EveryPrefixOfAFileIsRefusedCleanly) {
  const Bytes file = DdsFile(kDxt5, 8, 4, Join({Dxt5AlphaBlock(255, 0, {1, 2}), kDxt1Block,
                                                Dxt5AlphaBlock(0, 255, {3}), kDxt1Block}));
  for (std::size_t n = 0; n < file.size(); ++n) {
    ImageTable table;
    EXPECT_EQ(DecodeDds(Cut(file, n), table), 0) << n;
    EXPECT_FALSE(table.IsImage(1));
  }
}

TEST(DdsRead, LoadPictureRoutesDdsFiles) {
  testing::TempDir dir;
  const std::string path = dir.File("Texture.DDS");
  testing::WriteBytes(path, DdsFile({0x20000, "\0\0\0\0", 8}, 1, 1, {0x42}));
  ImageTable table;
  ASSERT_NE(LoadPicture(table, path), 0);
  EXPECT_EQ(PixelOf(table, 0, 0), (Rgba{0x42, 0x42, 0x42, 255}));
  EXPECT_EQ(LoadPicture(table, dir.File("missing.dds")), 0);
  // Under another extension its signature finds it.
  testing::WriteBytes(dir.File("texture.bin"), DdsFile({0x20000, "\0\0\0\0", 8}, 1, 1, {0x42}));
  EXPECT_NE(LoadPicture(table, dir.File("texture.bin")), 0) << DescribeLastFailure();
}

// The bundled DDS samples are made here: with RASTELLO_WRITE_SAMPLES naming
// a folder the test also stores them there. Every run checks that the
// committed samples are still what these writers make.
Rgba SampleColour(int x, int y) { return {x * 8 & 255, y * 8 & 255, (255 - x * 4 - y * 3) & 255, (x + y) * 4 & 255}; }

std::uint16_t To565(const Rgba& c) {
  return static_cast<std::uint16_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
}

// A rough block coder: the block's corner colours as endpoints, indices
// stepping along the diagonal between them.
Bytes SampleColourBlock(int bx, int by) {
  std::uint16_t c0 = To565(SampleColour(bx * 4, by * 4));
  std::uint16_t c1 = To565(SampleColour(bx * 4 + 3, by * 4 + 3));
  const bool swapped = c0 < c1;
  if (swapped) std::swap(c0, c1);
  if (c0 == c1) c1 = static_cast<std::uint16_t>(c0 - 1);
  std::array<int, 16> idx{};
  const int along[7] = {0, 0, 2, 2, 3, 3, 1};  // colour 0 → 2 → 3 → colour 1
  for (int k = 0; k < 16; ++k) {
    const int step = along[k / 4 + k % 4];
    idx[static_cast<std::size_t>(k)] = swapped ? (step < 2 ? 1 - step : 5 - step) : step;
  }
  return ColourBlock(c0, c1, idx);
}

Bytes SampleDxt1() {
  Bytes data;
  for (int by = 0; by < 8; ++by)
    for (int bx = 0; bx < 8; ++bx) data = Join({data, SampleColourBlock(bx, by)});
  return DdsFile(kDxt1, 32, 32, data);
}

Bytes SampleDxt5() {
  Bytes data;
  for (int by = 0; by < 8; ++by)
    for (int bx = 0; bx < 8; ++bx) {
      std::array<int, 16> idx{};
      for (int k = 0; k < 16; ++k) idx[static_cast<std::size_t>(k)] = (k + bx + by) % 8;
      data = Join({data, Dxt5AlphaBlock(static_cast<std::uint8_t>(255 - bx * 20), static_cast<std::uint8_t>(by * 16), idx),
                   SampleColourBlock(bx, by)});
    }
  return DdsFile(kDxt5, 32, 32, data);
}

Bytes SampleArgb() {
  Bytes data;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      const Rgba c = SampleColour(x, y);
      data.insert(data.end(), {static_cast<std::uint8_t>(c[2]), static_cast<std::uint8_t>(c[1]),
                               static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(255 - c[3])});
    }
  return DdsFile(kA8R8G8B8, 24, 16, data);
}

TEST(DdsSample, CommittedSamplesAreTheWritersOutput) {
  struct Sample {
    const char* file;
    Bytes bytes;
    const char* format;
    int width;
  };
  for (const Sample& s : {Sample{"sample_dxt1.dds", SampleDxt1(), "DDS:DTX1", 32},
                          Sample{"sample_dxt5.dds", SampleDxt5(), "DDS:DTX5", 32},
                          Sample{"sample_argb.dds", SampleArgb(), "DDS:A8R8G8B8", 24}}) {
    if (const char* folder = std::getenv("RASTELLO_WRITE_SAMPLES"))
      testing::WriteBytes(std::string(folder) + "/" + s.file, s.bytes);
    EXPECT_EQ(testing::ReadBytes(std::string(RASTELLO_SOURCE_DIR) + "/samples/" + s.file), s.bytes) << s.file;
    EXPECT_EQ(DdsFormatName(s.bytes), s.format);
    ImageTable table;
    ASSERT_NE(DecodeDds(s.bytes, table), 0);
    EXPECT_EQ(table.ImageWidth(1), s.width);
  }
  ImageTable table;
  ASSERT_NE(DecodeDds(SampleArgb(), table), 0);
  const Rgba c = SampleColour(5, 9);
  EXPECT_EQ(PixelOf(table, 5, 9), (Rgba{c[0], c[1], c[2], 255 - c[3]}));
}

// ---------------------------------------------------------------------------
// The block formats beyond DXT, against Pillow's decoders as the independent
// reading: random blocks reach every mode, partition and index of a format.

Bytes WithDx10(Bytes header, std::uint32_t dxgi) {
  Bytes extension(20, 0);
  PutLe32(extension, 0, dxgi);
  PutLe32(extension, 4, 3);  // a 2D texture
  PutLe32(extension, 12, 1);
  header.insert(header.begin() + 128, extension.begin(), extension.end());
  return header;
}

// Pillow's picture of a file as RGBA bytes, top row first; empty when it cannot read it.
Bytes PillowRgba(const std::string& path, const testing::TempDir& dir) {
  const std::string out = dir.File("pillow.rgba");
  const std::string script = "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                             "open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())";
  if (!testing::RunTool("/usr/bin/python3 -c \"" + script + "\" " + testing::Quoted(path) + " " + testing::Quoted(out)))
    return {};
  return testing::ReadBytes(out);
}

TEST(DdsBlockFormats, RandomBlocksDecodeAsPillowDecodesThem) {
  if (!testing::RunTool("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
  testing::TempDir dir;
  struct Case {
    const char* name;
    PixelFormat format;
    std::uint32_t dxgi;  // 0: the FourCC alone
    int blockBytes;
    // Pillow truncates where the formats' references round: BC4/BC5
    // levels and BC6H's half floats may come out one step apart.
    int tolerance;
    std::uint8_t firstMask, firstSet;  // each block's first byte: (random & mask) | set
  } cases[] = {
      {"ATI1", {0x4, "ATI1"}, 0, 8, 1, 0xFF, 0},
      {"ATI2", {0x4, "ATI2"}, 0, 16, 1, 0xFF, 0},
      {"DX10 BC5 UNORM", {0x4, "DX10"}, 83, 16, 1, 0xFF, 0},
      {"DX10 BC6H UF16", {0x4, "DX10"}, 95, 16, 1, 0xFF, 0},
      // Pillow adds a signed file's deltas without sign-extending the sums:
      // compare the untransformed 10-bit mode alone (the others below).
      {"DX10 BC6H SF16", {0x4, "DX10"}, 96, 16, 1, 0xE0, 0x03},
      // Mode bits of zero are reserved (checked below).
      {"DX10 BC7 UNORM", {0x4, "DX10"}, 98, 16, 0, 0xFF, 0x01},
      {"DX10 BC7 sRGB", {0x4, "DX10"}, 99, 16, 0, 0xFE, 0x80},
      {"DX10 R8G8B8A8", {0x4, "DX10"}, 28, 64, 0, 0xFF, 0},
  };
  // 64 x 64 texels: 256 random blocks, and a 5 x 3 picture with partial blocks.
  for (const Case& c : cases) {
    for (const auto& [width, height] : {std::pair{64u, 64u}, std::pair{5u, 3u}}) {
      const std::uint32_t blocks = (width + 3) / 4 * ((height + 3) / 4);
      Bytes data(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(c.blockBytes));
      std::uint32_t seed = 0x9E3779B9u ^ static_cast<std::uint32_t>(c.blockBytes * 7919 + static_cast<int>(c.dxgi));
      for (std::uint8_t& byte : data) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
      }
      for (std::size_t at = 0; at < data.size(); at += static_cast<std::size_t>(c.blockBytes))
        data[at] = static_cast<std::uint8_t>((data[at] & c.firstMask) | c.firstSet);
      if (c.dxgi == 28) data.resize(std::size_t{width} * height * 4);
      Bytes file = DdsFile(c.format, width, height, {});
      if (c.dxgi) file = WithDx10(file, c.dxgi);
      file.insert(file.end(), data.begin(), data.end());
      const std::string path = dir.File("x.dds");
      testing::WriteBytes(path, file);
      const Bytes expected = PillowRgba(path, dir);
      ASSERT_EQ(expected.size(), std::size_t{width} * height * 4) << c.name;
      ImageTable table;
      ASSERT_NE(DecodeDds(file, table), 0) << c.name << ": " << DescribeLastFailure();
      auto dc = table.StartDrawing(1);
      int worst = 0;
      std::string where;
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::uint8_t* p = dc->PixelAt(static_cast<int>(x), static_cast<int>(y));
          const std::uint8_t* e = &expected[(std::size_t{y} * width + x) * 4];
          const int ours[4] = {p[2], p[1], p[0], p[3]};
          for (int k = 0; k < 4; ++k) {
            const int off = std::abs(ours[k] - e[k]);
            if (off > worst) {
              worst = off;
              where = std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(k) + ": ours " +
                      std::to_string(ours[k]) + ", Pillow " + std::to_string(e[k]);
            }
          }
        }
      }
      EXPECT_LE(worst, c.tolerance) << c.name << " " << width << "x" << height << " at " << where;
      // Cut short, the file is refused as truncated.
      Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3));
      EXPECT_EQ(DecodeDds(cut, table), 0) << c.name;
    }
  }
}

// One block of a DX10 file, 4 x 4 texels.
std::vector<Rgba> DecodeOneBlock(std::uint32_t dxgi, const PixelFormat& format, const Bytes& block) {
  Bytes file = DdsFile(format, 4, 4, {});
  if (dxgi) file = WithDx10(file, dxgi);
  file.insert(file.end(), block.begin(), block.end());
  ImageTable table;
  std::vector<Rgba> texels;
  ClearFailure();
  if (!DecodeDds(file, table)) return texels;
  auto dc = table.StartDrawing(1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t* p = dc->PixelAt(x, y);
      texels.push_back({p[2], p[1], p[0], p[3]});
    }
  return texels;
}

// A block's bits from (value, width) fields, least significant first.
Bytes PackBits(std::initializer_list<std::pair<std::uint32_t, int>> fields) {
  Bytes block(16, 0);
  int at = 0;
  for (const auto& [value, width] : fields)
    for (int i = 0; i < width; ++i, ++at)
      if (value >> i & 1) block[static_cast<std::size_t>(at / 8)] |= static_cast<std::uint8_t>(1 << (at % 8));
  return block;
}

TEST(DdsBlockFormats, SignedAndReservedBlocks) {
  // Signed BC5 (FourCC and DXGI BC5_SNORM): -127..127 shown as 0..255 with
  // zero at 128 (-128 counts as -127); blue, absent, is the signed zero.
  // Red and green differ so a swap shows; BC4S shares the mapping.
  struct SignedCase {
    int red, green;        // as stored
    int shownRed, shownGreen;
  };
  for (const SignedCase& c : {SignedCase{-128, 127, 0, 255}, SignedCase{-127, 0, 0, 128}, SignedCase{-1, 1, 126, 129},
                              SignedCase{0, -127, 128, 0}, SignedCase{127, -64, 255, 63}}) {
    const auto r = static_cast<std::uint8_t>(c.red), g = static_cast<std::uint8_t>(c.green);
    const Bytes block = {r, r, 0, 0, 0, 0, 0, 0, g, g, 0, 0, 0, 0, 0, 0};
    for (const std::vector<Rgba>& t : {DecodeOneBlock(0, {0x4, "BC5S"}, block), DecodeOneBlock(84, {0x4, "DX10"}, block)}) {
      ASSERT_EQ(t.size(), 16u) << DescribeLastFailure();
      EXPECT_EQ(t[5], (Rgba{c.shownRed, c.shownGreen, 128, 255})) << c.red << ", " << c.green;
    }
    const int grey = c.shownRed;
    EXPECT_EQ(DecodeOneBlock(0, {0x4, "BC4S"}, Bytes(block.begin(), block.begin() + 8))[5],
              (Rgba{grey, grey, grey, 255}));
  }
  // Unsigned BC5 keeps blue at 0.
  EXPECT_EQ(DecodeOneBlock(0, {0x4, "BC5U"}, {200, 200, 0, 0, 0, 0, 0, 0, 9, 9, 0, 0, 0, 0, 0, 0})[5], (Rgba{200, 9, 0, 255}));
  // Signed BC6H, 11-bit mode with deltas: a negative base and a small delta
  // stay negative, shown black; a positive base shows its level.
  auto mode12 = [](std::uint32_t e0, std::uint32_t delta) {
    std::initializer_list<std::pair<std::uint32_t, int>> fields = {
        {0x07, 5},       {e0 & 1023, 10}, {e0 & 1023, 10}, {e0 & 1023, 10}, {delta, 9},  {e0 >> 10, 1},
        {delta, 9},      {e0 >> 10, 1},   {delta, 9},      {e0 >> 10, 1},   {7, 3},      {0xFFFFFFFF, 30},
        {0xFFFFFFFF, 30}};
    return PackBits(fields);
  };
  EXPECT_EQ(DecodeOneBlock(96, {0x4, "DX10"}, mode12(1500, 3))[1], (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(DecodeOneBlock(96, {0x4, "DX10"}, mode12(300, 0))[1], (Rgba{4, 4, 4, 255}));
  EXPECT_EQ(DecodeOneBlock(95, {0x4, "DX10"}, mode12(1500, 3))[1], (Rgba{255, 255, 255, 255}));
  // Reserved modes: BC7 gives transparent black, BC6H black.
  EXPECT_EQ(DecodeOneBlock(98, {0x4, "DX10"}, Bytes(16, 0))[7], (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(DecodeOneBlock(95, {0x4, "DX10"}, PackBits({{0x13, 5}, {0xFFFFFFFF, 32}}))[7], (Rgba{0, 0, 0, 255}));
}

TEST(DdsBlockFormats, PalettisedAndByteOrders) {
  // 8-bit indices into 256 red, green, blue, alpha entries after the header.
  // The palette flag may come with others and a bit count of 0; a palette
  // whose alphas are all 0 has none and is opaque.
  Bytes palette(256 * 4, 0);
  const auto entry = [&](int i, Rgba c) {
    for (int k = 0; k < 4; ++k) palette[static_cast<std::size_t>(4 * i + k)] = static_cast<std::uint8_t>(c[static_cast<std::size_t>(k)]);
  };
  entry(3, {10, 20, 30, 0});
  entry(200, {250, 128, 1, 0});
  const auto decode = [&](std::uint32_t flags, std::uint32_t bits) {
    Bytes data = palette;
    data.insert(data.end(), {3, 200, 0, 3});
    ImageTable table;
    std::vector<Rgba> pixels;
    if (!DecodeDds(DdsFile({flags, "\0\0\0\0", bits}, 2, 2, data), table)) return pixels;
    EXPECT_EQ(DdsFormatName(DdsFile({flags, "\0\0\0\0", bits}, 2, 2, data)), "DDS:P8");
    auto dc = table.StartDrawing(1);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        const std::uint8_t* p = dc->PixelAt(x, y);
        pixels.push_back({p[2], p[1], p[0], p[3]});
      }
    return pixels;
  };
  for (const auto& [flags, bits] : {std::pair{0x20u, 8u}, std::pair{0x21u, 8u}, std::pair{0x20u, 0u}, std::pair{0x60u, 8u}})
    EXPECT_EQ(decode(flags, bits), (std::vector<Rgba>{{10, 20, 30, 255}, {250, 128, 1, 255}, {0, 0, 0, 255}, {10, 20, 30, 255}}))
        << std::hex << flags << " " << bits;
  entry(3, {10, 20, 30, 128});
  EXPECT_EQ(decode(0x20, 8), (std::vector<Rgba>{{10, 20, 30, 128}, {250, 128, 1, 0}, {0, 0, 0, 0}, {10, 20, 30, 128}}));
  // Sixteen bits are not palette indices.
  EXPECT_TRUE(decode(0x20, 16).empty());
  ImageTable table;
  // A palette cut short is refused before anything is allocated.
  ClearFailure();
  EXPECT_EQ(DecodeDds(DdsFile({0x20, "\0\0\0\0", 8}, 2, 1, Bytes(500, 0)), table), 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::Truncated);
  // B8G8R8A8 and its X twin; an unknown DXGI format is named.
  EXPECT_EQ(DecodeOneBlock(87, {0x4, "DX10"}, Bytes(64, 0x40))[0], (Rgba{0x40, 0x40, 0x40, 0x40}));
  EXPECT_EQ(DecodeOneBlock(88, {0x4, "DX10"}, Bytes(64, 0x40))[0], (Rgba{0x40, 0x40, 0x40, 255}));
  EXPECT_TRUE(DecodeOneBlock(2, {0x4, "DX10"}, Bytes(64, 0)).empty());
  EXPECT_EQ(DescribeLastFailure(), DescribeFailure({FailureKind::Unsupported, "unsupported DDS: DXGI format 2"}));
}

}  // namespace
}  // namespace rastello