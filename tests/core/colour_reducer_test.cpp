#include "core/colour_reducer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/picture.h"

namespace rastello {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::MakePicture;
using testing::Picture;

// Smooth gradients with a ring, width not a multiple of 4 (row padding).
Picture Gradient(int width = 61, int height = 47) {
  Picture p = MakePicture(width, height, 24);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int d = (x - width / 2) * (x - width / 2) + (y - height / 2) * (y - height / 2);
      p.SetInMemory(x, y, x * 4, y * 5, d < 200 ? 230 : (x + y) * 2);
    }
  return p;
}

// Noise from a fixed linear congruential sequence.
Picture Noise(int width, int height, int depth) {
  Picture p = MakePicture(width, height, depth);
  std::uint32_t s = 12345;
  auto next = [&] {
    s = s * 1103515245u + 12345u;
    return static_cast<int>((s >> 16) & 0xFF);
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int b = next(), g = next(), r = next(), a = next();
      p.SetInMemory(x, y, b, g, r, a);
    }
  return p;
}

// A 32-bit picture with soft alpha edges and fully transparent corners.
Picture Translucent() {
  Picture p = MakePicture(40, 30, 32);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int a = (x < 5 && y < 5) ? 0 : std::min(255, x * 7 + y * 3);
      p.SetInMemory(x, y, 255 - x * 6, y * 8, x * y / 5, a);
    }
  return p;
}

std::unique_ptr<ColourReducer> Reduce(const Picture& p, int depth, int flags) {
  return CreateColourReducer(p.bytes.data(), p.width, p.height, p.depth, p.pitch, depth, flags);
}

// All rows in increasing memory order, packed.
std::vector<Bytes> AllRows(ColourReducer& cr) {
  std::vector<Bytes> rows;
  const std::size_t n = static_cast<std::size_t>(PackedRowBytes(cr.width, cr.targetDepth));
  for (int y = 0; y < cr.height; ++y) {
    const std::uint8_t* r = ReduceRow(cr, y);
    rows.emplace_back(r, r + n);
  }
  return rows;
}

std::uint64_t Fnv(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Palette and every index row of one reduction, as one number.
std::uint64_t Record(const Picture& p, int depth, int flags) {
  auto cr = Reduce(p, depth, flags);
  if (!cr) return 0;
  std::uint64_t h = 14695981039346656037ull;
  h = Fnv(h, cr->palette[0].data(), (std::size_t{1} << depth) * 4);
  for (const Bytes& row : AllRows(*cr)) h = Fnv(h, row.data(), row.size());
  return h;
}

TEST(ColourReducerTest, GoldenRecordOfPalettesAndRows) {
  struct Case {
    const char* name;
    Picture picture;
    int depth;
    int flags;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"gradient 2", Gradient(), 2, 0, 0x1d5a3b34c218b4b1ull},
      {"gradient 4", Gradient(), 4, 0, 0x4e91d5b83bf46eeeull},
      {"gradient 8", Gradient(), 8, 0, 0x8d683b6478673ec1ull},
      {"gradient 4 diffused", Gradient(), 4, kDiffuseErrors, 0xcbe7fb8478f42a83ull},
      {"gradient 8 diffused", Gradient(), 8, kDiffuseErrors, 0x1e8c3580463a3ec8ull},
      {"noise 8", Noise(37, 29, 24), 8, 0, 0x993f346b9e4b8970ull},
      {"noise 8 diffused", Noise(37, 29, 24), 8, kDiffuseErrors, 0x19362feb74e491a6ull},
      {"noise32 4 diffused", Noise(23, 17, 32), 4, kDiffuseErrors, 0xc9ca642d2ef03667ull},
      {"translucent 8", Translucent(), 8, 0, 0x2552636424baa163ull},
      {"translucent 8 diffused", Translucent(), 8, kDiffuseErrors, 0xf298efefa7bc000cull},
      // More than 262,144 pixels: every second pixel learns.
      {"large gradient 8 diffused", Gradient(640, 480), 8, kDiffuseErrors, 0x7d080b282ac0803bull},
      {"gradient 1", Gradient(), 1, 0, 0xcbf093ac5aea8dfcull},
  };
  for (const Case& c : cases) {
    const std::uint64_t got = Record(c.picture, c.depth, c.flags);
    EXPECT_EQ(got, c.expected) << c.name << ": 0x" << std::hex << got << "ull";
  }
}

// Top-down writers ask for rows from the last memory row to the first and
// spread the errors into the rows still to come; the last row asked for
// spreads into itself (16 x 2).
std::uint64_t TopDownRecord(const Picture& p, int depth, int flags) {
  auto cr = Reduce(p, depth, flags);
  if (!cr) return 0;
  cr->spreadToLowerRows = true;
  std::uint64_t h = 14695981039346656037ull;
  h = Fnv(h, cr->palette[0].data(), (std::size_t{1} << depth) * 4);
  const std::size_t n = static_cast<std::size_t>(PackedRowBytes(cr->width, depth));
  for (int y = cr->height - 1; y >= 0; --y) h = Fnv(h, ReduceRow(*cr, y), n);
  return h;
}

TEST(ColourReducerTest, GoldenRecordOfTopDownRows) {
  const Picture noise = Noise(37, 29, 24), noise32 = Noise(23, 17, 32), gradient = Gradient();
  EXPECT_EQ(TopDownRecord(gradient, 8, kDiffuseErrors), 0x7e28e45ca5dbf50dull);
  EXPECT_EQ(TopDownRecord(noise, 4, kDiffuseErrors), 0x82b54b09f22ab0deull);
  EXPECT_EQ(TopDownRecord(noise32, 8, kDiffuseErrors), 0xf3e42dc72ad3e211ull);
  EXPECT_EQ(TopDownRecord(Noise(16, 2, 24), 2, kDiffuseErrors), 0xe0365795a0cfb9b7ull);
  // The caller's pixels are never written.
  EXPECT_EQ(noise.bytes, Noise(37, 29, 24).bytes);
  EXPECT_EQ(noise32.bytes, Noise(23, 17, 32).bytes);
}

TEST(ColourReducerTest, OneBitThresholdIgnoresDiffusion) {
  // Grey 160 sums to just below 160: black; 161 is white.
  Picture p = MakePicture(2, 1, 24);
  p.SetInMemory(0, 0, 160, 160, 160);
  p.SetInMemory(1, 0, 161, 161, 161);
  for (int flags : {0, kDiffuseErrors}) {
    auto cr = Reduce(p, 1, flags);
    ASSERT_TRUE(cr);
    EXPECT_EQ(ReduceRow(*cr, 0)[0], 0x40) << flags;
    EXPECT_EQ(cr->palette[0], (PaletteEntry{0, 0, 0, 0}));
    EXPECT_EQ(cr->palette[1], (PaletteEntry{255, 255, 255, 0}));
    EXPECT_FALSE(cr->network);
  }
  Picture g = Gradient();
  auto plain = Reduce(g, 1, 0), dithered = Reduce(g, 1, kDiffuseErrors);
  EXPECT_EQ(AllRows(*plain), AllRows(*dithered));
}

TEST(ColourReducerTest, PackingLeavesTrailingBitsZero) {
  Picture white = MakePicture(10, 1, 24);
  for (int x = 0; x < 10; ++x) white.SetInMemory(x, 0, 255, 255, 255);
  auto one = Reduce(white, 1, 0);
  const std::uint8_t* r = ReduceRow(*one, 0);
  EXPECT_EQ(PackedRowBytes(10, 1), 2);
  EXPECT_EQ(r[0], 0xFF);
  EXPECT_EQ(r[1], 0xC0);

  Picture three = MakePicture(3, 100, 24);
  for (int y = 0; y < 100; ++y) {
    three.SetInMemory(0, y, 0, 0, 0);
    three.SetInMemory(1, y, 255, 255, 255);
    three.SetInMemory(2, y, 0, 0, 255);
  }
  auto four = Reduce(three, 4, 0);
  ASSERT_TRUE(four);
  EXPECT_EQ(PackedRowBytes(3, 4), 2);
  const std::uint8_t* q = ReduceRow(*four, 0);
  EXPECT_EQ(q[1] & 0x0F, 0);
  // Three different colours get three different entries, and each entry
  // is near its pixel.
  const int idx[3] = {q[0] >> 4, q[0] & 0x0F, q[1] >> 4};
  EXPECT_EQ(std::set<int>(idx, idx + 3).size(), 3u);
  EXPECT_LT(four->palette[idx[0]][1], 40);
  EXPECT_GT(four->palette[idx[1]][1], 215);
  EXPECT_GT(four->palette[idx[2]][2], 215);

  Picture two = Noise(7, 1, 24);
  auto quarter = Reduce(two, 2, 0);
  EXPECT_EQ(ReduceRow(*quarter, 0)[1] & 0x03, 0);
}

TEST(ColourReducerTest, PaletteAscendsInGreen) {
  for (int depth : {2, 4, 8}) {
    auto cr = Reduce(Noise(64, 64, 24), depth, 0);
    ASSERT_TRUE(cr);
    const auto& bias = cr->network->biasTable;
    for (int i = 1; i < (1 << depth); ++i) {
      EXPECT_LE(bias[cr->palette[i - 1][1]], bias[cr->palette[i][1]]) << depth << " " << i;
      EXPECT_LE(cr->network->searchMap[i - 1][1], cr->network->searchMap[i][1]);
    }
  }
}

TEST(ColourReducerTest, SamplingFactorAndStep) {
  struct {
    std::int64_t pixels;
    int factor;
  } factors[] = {{1, 1}, {262143, 1}, {262144, 2}, {2359295, 9}, {2359296, 10}, {100000000, 10}};
  for (const auto& c : factors) EXPECT_EQ(SamplingFactor(c.pixels, 1), c.factor) << c.pixels;

  struct {
    std::uint32_t bytes;
    std::uint32_t step;
  } steps[] = {{4000, 1996}, {499 * 4, 1964}, {499 * 491 * 4, 1948}, {499u * 491u * 487u * 4u, 2012}};
  for (const auto& c : steps) EXPECT_EQ(LearningStep(c.bytes), c.step) << c.bytes;
}

TEST(ColourReducerTest, DiffusionMixesEntriesOverAFlatArea) {
  // A black-and-white picture teaches a black-and-white palette; the flat
  // grey then put in its pixels (rows are read as they are reduced) lies
  // between the two entries (73 is about halfway in the biased space the
  // search uses).
  Picture p = MakePicture(64, 64, 24);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const int v = x < 32 ? 0 : 255;
      p.SetInMemory(x, y, v, v, v);
    }
  auto whiteShare = [&](int flags) {
    Picture q = p;
    auto cr = Reduce(q, 2, flags);
    EXPECT_TRUE(cr);
    std::fill(q.bytes.begin(), q.bytes.end(), std::uint8_t{73});
    std::set<int> greens;
    int white = 0;
    for (const Bytes& row : AllRows(*cr))
      for (int x = 0; x < 64; ++x) {
        const int g = cr->palette[(row[x / 4] >> (6 - 2 * (x % 4))) & 3][1];
        greens.insert(g);
        white += g > 128;
      }
    EXPECT_TRUE(greens.count(0) + greens.count(255) == greens.size()) << "palette not black and white";
    return white / (64.0 * 64.0);
  };
  const double plain = whiteShare(0);
  EXPECT_TRUE(plain == 0.0 || plain == 1.0) << plain;
  const double mixed = whiteShare(kDiffuseErrors);
  EXPECT_GT(mixed, 0.1);
  EXPECT_LT(mixed, 0.9);
}

TEST(ColourReducerTest, TinyPicturesAtEveryDepth) {
  for (int depth : {1, 2, 4, 8})
    for (int source : {24, 32})
      for (int flags : {0, kDiffuseErrors})
        for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 5}, std::pair{5, 1}}) {
          Picture p = Noise(w, h, source);
          auto cr = Reduce(p, depth, flags);
          ASSERT_TRUE(cr) << depth << " " << source << " " << w << "x" << h;
          for (int y = 0; y < h; ++y) {
            const std::uint8_t* r = ReduceRow(*cr, y);
            const int lastBits = (w * depth) % 8;
            if (lastBits) {
              EXPECT_EQ(r[PackedRowBytes(w, depth) - 1] & ((1 << (8 - lastBits)) - 1), 0);
            }
          }
        }
}

TEST(ColourReducerTest, RefusesWhatItCannotReduce) {
  Picture p = Noise(4, 4, 24);
  EXPECT_FALSE(CreateColourReducer(p.bytes.data(), 4, 4, 24, p.pitch, 3, 0));
  EXPECT_FALSE(CreateColourReducer(p.bytes.data(), 4, 4, 16, p.pitch, 8, 0));
  EXPECT_FALSE(CreateColourReducer(p.bytes.data(), 0, 4, 24, p.pitch, 8, 0));
  EXPECT_FALSE(CreateColourReducer(p.bytes.data(), 4, 4, 24, 11, 8, 0));
  EXPECT_FALSE(CreateColourReducer(nullptr, 4, 4, 24, p.pitch, 8, 0));
}

}  // namespace
}  // namespace rastello
