#pragma once
// QOI test pictures shared by the reader's and the writer's tests: a second
// encoder written from the published format description, rows in pixel
// memory, and helpers that look into encoded files.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "core/codec.h"
#include "core/image.h"
#include "support/temp_dir.h"
#include "writers/qoi.h"

namespace rastello::qoi_fixtures {

using testing::Bytes;
using Rgba = std::array<int, 4>;  // red, green, blue, alpha
using PixelFn = std::function<Rgba(int x, int y)>;

// ---------------------------------------------------------------------------
// A second QOI encoder, written straight from the published format
// description: top-down RGBA input, nothing shared with the codec.
inline Bytes IndependentEncode(const std::vector<Rgba>& px, std::uint32_t width, std::uint32_t height, int channels,
                      int colourspace = 0) {
  Bytes out = {'q', 'o', 'i', 'f'};
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  out.push_back(static_cast<std::uint8_t>(channels));
  out.push_back(static_cast<std::uint8_t>(colourspace));
  std::array<Rgba, 64> seen{};
  Rgba prev = {0, 0, 0, 255};
  int run = 0;
  const auto emitRun = [&] {
    if (run) out.push_back(static_cast<std::uint8_t>(0xC0 | (run - 1)));
    run = 0;
  };
  for (std::size_t i = 0; i < px.size(); ++i) {
    const Rgba p = px[i];
    if (p == prev) {
      if (++run == 62) emitRun();
      continue;
    }
    emitRun();
    const int pos = (p[0] * 3 + p[1] * 5 + p[2] * 7 + p[3] * 11) % 64;
    if (seen[static_cast<std::size_t>(pos)] == p) {
      out.push_back(static_cast<std::uint8_t>(pos));
    } else {
      seen[static_cast<std::size_t>(pos)] = p;
      const auto wrap = [](int d) { return static_cast<int>(static_cast<std::int8_t>(d & 0xFF)); };
      const int dr = wrap(p[0] - prev[0]), dg = wrap(p[1] - prev[1]), db = wrap(p[2] - prev[2]);
      const int rg = wrap(dr - dg), bg = wrap(db - dg);
      if (p[3] != prev[3]) {
        out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]),
                               static_cast<std::uint8_t>(p[2]), static_cast<std::uint8_t>(p[3])});
      } else if (dr > -3 && dr < 2 && dg > -3 && dg < 2 && db > -3 && db < 2) {
        out.push_back(static_cast<std::uint8_t>(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2)));
      } else if (dg > -33 && dg < 32 && rg > -9 && rg < 8 && bg > -9 && bg < 8) {
        out.push_back(static_cast<std::uint8_t>(0x80 | (dg + 32)));
        out.push_back(static_cast<std::uint8_t>((rg + 8) << 4 | (bg + 8)));
      } else {
        out.insert(out.end(), {0xFE, static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]),
                               static_cast<std::uint8_t>(p[2])});
      }
    }
    prev = p;
  }
  emitRun();
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

// ---------------------------------------------------------------------------
// Pictures in pixel memory: BGR(A), bottom-up, padded rows.

struct Rows {
  int width, height, bpp, pitch;
  Bytes bytes;
  std::uint8_t* At(int x, int y) {
    return bytes.data() + static_cast<std::size_t>((height - 1 - y) * pitch + x * bpp);
  }
};

// Padding bytes get 0xAB so a codec reading them shows up.
inline Rows MakeRows(int width, int height, int bpp, const PixelFn& fn) {
  const int pitch = bpp == 4 ? width * 4 : (width * 3 + 3) / 4 * 4;
  Rows rows{width, height, bpp, pitch, Bytes(static_cast<std::size_t>(pitch * height), 0xAB)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgba c = fn(x, y);
      std::uint8_t* p = rows.At(x, y);
      p[0] = static_cast<std::uint8_t>(c[2]);
      p[1] = static_cast<std::uint8_t>(c[1]);
      p[2] = static_cast<std::uint8_t>(c[0]);
      if (bpp == 4) p[3] = static_cast<std::uint8_t>(c[3]);
    }
  return rows;
}

inline std::vector<Rgba> TopDown(int width, int height, bool alpha, const PixelFn& fn) {
  std::vector<Rgba> px;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      Rgba c = fn(x, y);
      if (!alpha) c[3] = 255;
      px.push_back(c);
    }
  return px;
}

inline Bytes EncodeRows(const Rows& rows) {
  return QoiEncodeToMemory(rows.bytes.data(), rows.width, rows.height, rows.pitch, kRowsBottomUp, rows.bpp);
}

// A mix that reaches every chunk kind: runs, repeats, small and large
// steps, alpha changes.
inline Rgba Busy(int x, int y) {
  const int i = y * 37 + x;
  switch (i % 7) {
    case 0: return {10, 20, 30, 255};
    case 1: return {11, 19, 31, 255};
    case 2: return {11 + (i & 15), 25 + (i & 15), 28 + (i & 7), 255};
    case 3: return {(i * 53) & 255, (i * 91) & 255, (i * 17) & 255, 255};
    case 4: return {(i * 53) & 255, (i * 91) & 255, (i * 17) & 255, (i * 29) & 255};
    default: return {200, 100, 50, x < 3 ? 255 : 128};
  }
}

inline Rgba PixelOf(ImageTable& table, int x, int y) {
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  if (!dc) return {-1, -1, -1, -1};
  const std::uint8_t* p = dc->PixelAt(x, y);
  if (!p) return {-1, -1, -1, -1};
  return {p[2], p[1], p[0], dc->PixelFormat() == 32 ? p[3] : 255};
}

inline void ExpectPicture(ImageTable& table, int width, int height, bool alpha, const PixelFn& fn) {
  ASSERT_TRUE(table.IsImage(1));
  ASSERT_EQ(table.ImageWidth(1), width);
  ASSERT_EQ(table.ImageHeight(1), height);
  ASSERT_EQ(table.ImageDepth(1), alpha ? 32 : 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      Rgba want = fn(x, y);
      if (!alpha) want[3] = 255;
      ASSERT_EQ(PixelOf(table, x, y), want) << "at " << x << "," << y;
    }
}

inline Bytes Header(std::uint32_t width, std::uint32_t height, int channels) {
  return IndependentEncode({}, width, height, channels);  // header + end marker only
}

inline Bytes HeaderOnly(std::uint32_t width, std::uint32_t height, int channels) {
  Bytes b = Header(width, height, channels);
  b.resize(14);
  return b;
}


// Counts the chunks of each kind in an encoded file.
struct ChunkCounts {
  int rgb = 0, rgba = 0, index = 0, diff = 0, luma = 0, run = 0;
};
inline ChunkCounts CountChunks(const Bytes& file) {
  ChunkCounts n;
  for (std::size_t p = 14; p + 8 < file.size();) {
    const std::uint8_t op = file[p];
    if (op == 0xFE) ++n.rgb, p += 4;
    else if (op == 0xFF) ++n.rgba, p += 5;
    else if ((op & 0xC0) == 0x00) ++n.index, p += 1;
    else if ((op & 0xC0) == 0x40) ++n.diff, p += 1;
    else if ((op & 0xC0) == 0x80) ++n.luma, p += 2;
    else ++n.run, p += 1;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Reading


}  // namespace rastello::qoi_fixtures
