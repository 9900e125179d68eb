#include "writers/bmp.h"

#include <gtest/gtest.h>

#include "core/codec.h"
#include "core/colour_reducer.h"
#include "core/safe_output.h"
#include "support/encode_call.h"
#include "writers/encode_fixtures.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::Le16;
using testing::Le32;
using testing::Picture;
using testing::TempDir;

int Encode(const Picture& p, const std::string& path, int depth, bool dither = false, bool bottomUp = true) {
  return testing::EncodeFile(p.depth == 32 ? BmpEncode32 : BmpEncode24, path, testing::ViewOf(p, bottomUp),
                             {.depth = depth, .dither = dither});
}

TEST(BmpWriterTest, HeadersAndSizes) {
  struct Case {
    int width, height, sourceDepth, depth;
    std::uint32_t rowSize, offset;
  };
  const Case cases[] = {
      {1, 1, 24, 24, 4, 54},  {3, 2, 24, 4, 4, 118},  {33, 1, 24, 1, 8, 62},  {5, 3, 24, 8, 8, 1078},
      {1, 1, 24, 1, 4, 62},   {1, 2, 24, 8, 4, 1078}, {3, 2, 24, 32, 12, 54}, {2, 2, 32, 32, 8, 54},
      {7, 3, 32, 24, 24, 54}, {9, 2, 32, 4, 8, 118},  {32, 1, 24, 1, 4, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " from " + std::to_string(c.sourceDepth) +
                 " at " + std::to_string(c.depth));
    TempDir dir;
    ASSERT_EQ(Encode(testing::Pattern(c.width, c.height, c.sourceDepth), dir.File("a.bmp"), c.depth), 1);
    const Bytes f = testing::ReadBytes(dir.File("a.bmp"));
    const std::uint32_t fileSize = c.offset + c.height * c.rowSize;
    ASSERT_EQ(f.size(), fileSize);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(Le32(f, 2), fileSize);
    EXPECT_EQ(Le32(f, 6), 0u);
    EXPECT_EQ(Le32(f, 10), c.offset);
    EXPECT_EQ(Le32(f, 14), 40u);
    EXPECT_EQ(Le32(f, 18), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(Le32(f, 22), static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(Le16(f, 26), 1u);
    EXPECT_EQ(Le16(f, 28), static_cast<std::uint32_t>(c.depth));
    EXPECT_EQ(Le32(f, 30), 0u);
    EXPECT_EQ(Le32(f, 34), c.height * c.rowSize);
    for (int at : {38, 42, 46, 50}) EXPECT_EQ(Le32(f, at), 0u) << at;
    for (std::uint32_t i = 54; i < c.offset; i += 4) EXPECT_EQ(f[i + 3], 0) << "palette entry " << (i - 54) / 4;
  }
}

TEST(BmpWriterTest, TruecolourRowsBottomFirst) {
  TempDir dir;
  // 24 at 24: the block as it is (one write); rows given top-down come out
  // bottom row first all the same.
  Picture p24 = testing::Pattern(5, 3, 24);
  for (bool bottomUp : {true, false}) {
    ASSERT_EQ(Encode(p24, dir.File("a.bmp"), 24, false, bottomUp), 1);
    const Bytes f = testing::ReadBytes(dir.File("a.bmp"));
    for (int row = 0; row < 3; ++row) {
      const int memoryRow = bottomUp ? row : 2 - row;
      const std::uint8_t* s = p24.bytes.data() + memoryRow * p24.pitch;
      EXPECT_EQ(Bytes(f.begin() + 54 + row * 16, f.begin() + 54 + row * 16 + 15), Bytes(s, s + 15)) << bottomUp;
    }
  }
  // 24 at 32: a fourth byte of 0.
  ASSERT_EQ(Encode(p24, dir.File("b.bmp"), 32), 1);
  const Bytes b = testing::ReadBytes(dir.File("b.bmp"));
  for (int x = 0; x < 5; ++x) {
    const std::uint8_t* s = p24.bytes.data() + x * 3;
    EXPECT_EQ(Bytes(b.begin() + 54 + 4 * x, b.begin() + 58 + 4 * x), (Bytes{s[0], s[1], s[2], 0}));
  }
  // 32 at 32 keeps alpha; 32 at 24 is flattened onto white.
  Picture p32 = testing::MakePicture(2, 1, 32);
  p32.Set(0, 0, 0, 0, 0, 128);
  p32.Set(1, 0, 10, 20, 30, 0);
  ASSERT_EQ(Encode(p32, dir.File("c.bmp"), 32), 1);
  const Bytes c = testing::ReadBytes(dir.File("c.bmp"));
  EXPECT_EQ(Bytes(c.begin() + 54, c.end()), p32.bytes);
  ASSERT_EQ(Encode(p32, dir.File("d.bmp"), 24), 1);
  const Bytes d = testing::ReadBytes(dir.File("d.bmp"));
  EXPECT_EQ(Bytes(d.begin() + 54, d.end()), (Bytes{127, 127, 127, 255, 255, 255, 0, 0}));
}

TEST(BmpWriterTest, PaletteRowsAreTheReducersRowsInMemoryOrder) {
  TempDir dir;
  Picture p = testing::Pattern(13, 9, 24);
  for (int depth : {1, 4, 8})
    for (bool dither : {false, true})
      for (bool bottomUp : {true, false}) {
        SCOPED_TRACE(std::to_string(depth) + " " + std::to_string(dither) + " " + std::to_string(bottomUp));
        ASSERT_EQ(Encode(p, dir.File("a.bmp"), depth, dither, bottomUp), 1);
        const Bytes f = testing::ReadBytes(dir.File("a.bmp"));
        auto reducer = CreateColourReducer(p.bytes.data(), 13, 9, 24, p.pitch, depth, dither ? kDiffuseErrors : 0);
        ASSERT_TRUE(reducer);
        // Rows given top-down are reduced top row first, spreading errors
        // towards lower memory rows.
        reducer->spreadToLowerRows = !bottomUp;
        const int entries = 1 << depth;
        for (int i = 0; i < entries; ++i) {
          const PaletteEntry& e = reducer->palette[i];
          EXPECT_EQ(Bytes(f.begin() + 54 + 4 * i, f.begin() + 58 + 4 * i), (Bytes{e[0], e[1], e[2], 0}));
        }
        const std::size_t offset = static_cast<std::size_t>(BmpDataOffset(depth));
        const std::size_t rowSize = static_cast<std::size_t>(BmpRowSize(13, depth));
        const std::size_t packed = static_cast<std::size_t>(PackedRowBytes(13, depth));
        for (int y = 0; y < 9; ++y) {
          const std::uint8_t* r = ReduceRow(*reducer, bottomUp ? y : 8 - y);
          const auto row = f.begin() + static_cast<std::ptrdiff_t>(offset + y * rowSize);
          EXPECT_EQ(Bytes(row, row + packed), Bytes(r, r + packed)) << y;
          EXPECT_EQ(Bytes(row + packed, row + rowSize), Bytes(rowSize - packed, 0)) << y;
        }
      }
}

TEST(BmpWriterTest, RefusedDepthsTouchNothing) {
  TempDir dir;
  Picture p = testing::Pattern(4, 4, 24);
  for (int depth : {2, 0, 3, 16, -1}) {
    EXPECT_EQ(Encode(p, dir.File("a.bmp"), depth), 0) << depth;
    EXPECT_TRUE(dir.List().empty()) << depth;
  }
}

TEST(BmpWriterTest, WriteFailuresLeaveNoFileAndKeepTheOldOne) {
  const Picture p24 = testing::Pattern(9, 7, 24), p32 = testing::Pattern(9, 7, 32);
  // The one-write path, the row paths, and the palette paths.
  for (auto [picture, depth] : {std::pair{&p24, 24}, std::pair{&p24, 32}, std::pair{&p32, 32}, std::pair{&p32, 24},
                                std::pair{&p24, 8}, std::pair{&p24, 1}, std::pair{&p32, 4}}) {
    SCOPED_TRACE(std::to_string(picture->depth) + " at " + std::to_string(depth));
    testing::ExpectFailedWritesKeepOldFile([&](const std::string& path) { return Encode(*picture, path, depth); });
  }
}

}  // namespace
}  // namespace rastello
