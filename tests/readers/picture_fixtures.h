#pragma once
// Tiny writers of BMP, TGA and icon files for building test fixtures and
// the bundled samples. They write exactly the fields given, good or bad.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/failure.h"
#include "core/image.h"
#include "support/temp_dir.h"

namespace rastello::testing {

inline void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// colours as 0xRRGGBB
struct BmpParts {
  std::int32_t width = 1;
  std::int32_t height = 1;  // negative: top-down
  std::uint16_t bitsPerPixel = 24;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> palette;
  std::vector<std::uint32_t> masks;  // red, green, blue; written after the 40-byte header
  Bytes data;                        // the pixel data as stored
};

// A BITMAPINFOHEADER (40 bytes) with the given doubled height for icons or
// the plain height for files.
inline Bytes InfoHeader(std::int32_t width, std::int32_t height, std::uint16_t bpp, std::uint32_t compression,
                        std::uint32_t coloursUsed) {
  Bytes b;
  Put32(b, 40);
  Put32(b, static_cast<std::uint32_t>(width));
  Put32(b, static_cast<std::uint32_t>(height));
  Put16(b, 1);
  Put16(b, bpp);
  Put32(b, compression);
  for (int i = 0; i < 3; ++i) Put32(b, 0);
  Put32(b, coloursUsed);
  Put32(b, 0);
  return b;
}

inline void PutPalette(Bytes& b, const std::vector<std::uint32_t>& palette) {
  for (std::uint32_t c : palette) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
    b.push_back(static_cast<std::uint8_t>(c >> 16));
    b.push_back(0);
  }
}

inline Bytes WriteBmp(const BmpParts& p) {
  Bytes info = InfoHeader(p.width, p.height, p.bitsPerPixel, p.compression,
                          static_cast<std::uint32_t>(p.palette.size()));
  for (std::uint32_t m : p.masks) Put32(info, m);
  PutPalette(info, p.palette);
  Bytes b = {'B', 'M'};
  Put32(b, static_cast<std::uint32_t>(14 + info.size() + p.data.size()));
  Put32(b, 0);
  Put32(b, static_cast<std::uint32_t>(14 + info.size()));
  b.insert(b.end(), info.begin(), info.end());
  b.insert(b.end(), p.data.begin(), p.data.end());
  return b;
}

// Rows bottom-up, each padded to 4 bytes: what BMP and icon bitmaps store.
// pixel(x, yFromTop) -> bytes of one pixel.
template <typename PixelFn>
Bytes BottomUpRows(int width, int height, int bytesPerPixel, PixelFn pixel) {
  Bytes b;
  const int rowBytes = (width * bytesPerPixel + 3) / 4 * 4;
  for (int y = height - 1; y >= 0; --y) {
    const std::size_t start = b.size();
    for (int x = 0; x < width; ++x) {
      Bytes px = pixel(x, y);
      b.insert(b.end(), px.begin(), px.end());
    }
    b.resize(start + static_cast<std::size_t>(rowBytes), 0);
  }
  return b;
}

struct TgaParts {
  int width = 1;
  int height = 1;
  int bitsPerPixel = 24;
  int imageType = 2;
  std::uint8_t descriptor = 0;
  Bytes id;        // image identification field
  int mapLength = 0;  // colour-map entries written (zero bytes), type 1 when set
  int mapEntryBits = 24;
  Bytes data;
  int mapFirst = 0;  // index of the map's first entry
  Bytes map;         // the map's bytes, in place of zeros
};

inline Bytes WriteTga(const TgaParts& p) {
  Bytes b;
  b.push_back(static_cast<std::uint8_t>(p.id.size()));
  b.push_back(p.mapLength ? 1 : 0);
  b.push_back(static_cast<std::uint8_t>(p.imageType));
  Put16(b, static_cast<std::uint32_t>(p.mapFirst));
  Put16(b, static_cast<std::uint32_t>(p.mapLength));
  b.push_back(static_cast<std::uint8_t>(p.mapEntryBits));
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, static_cast<std::uint32_t>(p.width));
  Put16(b, static_cast<std::uint32_t>(p.height));
  b.push_back(static_cast<std::uint8_t>(p.bitsPerPixel));
  b.push_back(p.descriptor);
  b.insert(b.end(), p.id.begin(), p.id.end());
  if (p.map.empty())
    b.resize(b.size() + static_cast<std::size_t>(p.mapLength) * static_cast<std::size_t>((p.mapEntryBits + 7) / 8), 0);
  b.insert(b.end(), p.map.begin(), p.map.end());
  b.insert(b.end(), p.data.begin(), p.data.end());
  return b;
}

struct IcoEntryParts {
  int width = 16;  // directory bytes
  int height = 16;
  int bitCount = 32;
  Bytes data;  // resource data: a DIB or a PNG
};

inline Bytes WriteIco(const std::vector<IcoEntryParts>& entries) {
  Bytes b;
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, static_cast<std::uint32_t>(entries.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (const IcoEntryParts& e : entries) {
    b.push_back(static_cast<std::uint8_t>(e.width));
    b.push_back(static_cast<std::uint8_t>(e.height));
    b.push_back(0);
    b.push_back(0);
    Put16(b, 1);
    Put16(b, static_cast<std::uint32_t>(e.bitCount));
    Put32(b, static_cast<std::uint32_t>(e.data.size()));
    Put32(b, offset);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const IcoEntryParts& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
  return b;
}

// Icon resource data: header with doubled height, palette, colour rows, then
// the AND mask (mask(x, yFromTop) true = transparent).
template <typename PixelFn, typename MaskFn>
Bytes IconDib(int width, int height, int bpp, const std::vector<std::uint32_t>& palette, PixelFn colourRows,
              MaskFn mask) {
  Bytes b = InfoHeader(width, height * 2, static_cast<std::uint16_t>(bpp), 0,
                       static_cast<std::uint32_t>(palette.size()));
  PutPalette(b, palette);
  Bytes colour = colourRows();
  b.insert(b.end(), colour.begin(), colour.end());
  const int maskRowBytes = (width + 31) / 32 * 4;
  for (int y = height - 1; y >= 0; --y) {
    Bytes row(static_cast<std::size_t>(maskRowBytes), 0);
    for (int x = 0; x < width; ++x)
      if (mask(x, y)) row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// Pixel (x, y from the top) of a bitmap as B, G, R, A (A = 255 for 24 bits).
inline std::array<int, 4> PixelOf(const Bitmap& b, int x, int y) {
  const int bytes = b.depth / 8;
  const std::uint8_t* p = b.Row(b.height - 1 - y) + x * bytes;
  return {p[0], p[1], p[2], bytes == 4 ? p[3] : 255};
}

// Decodes bytes through the registry into a fresh identifier image; null on failure.
inline std::shared_ptr<const Image> DecodeBytes(ImageTable& table, const Bytes& bytes) {
  ClearFailure();
  const std::int64_t id = table.DecodeImageMemory(ImageTable::kNewImage, bytes);
  return id ? table.Find(id) : nullptr;
}

// Every prefix of a small file answers a picture or nothing, never a crash
// (the sanitizer build catches reads past the end).
inline void DecodeEveryPrefix(const Bytes& bytes) {
  ImageTable table;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    table.DecodeImageMemory(1, prefix);
  }
}

// The bundled samples: a 48 x 32 picture drawn the same way in every format.
inline constexpr int kSampleWidth = 48;
inline constexpr int kSampleHeight = 32;
inline std::array<std::uint8_t, 4> SamplePixel(int x, int y) {  // B, G, R, A
  const bool inDisc = (x - 24) * (x - 24) + (y - 16) * (y - 16) < 14 * 14;
  return {static_cast<std::uint8_t>(inDisc ? 40 : 200 - 4 * y), static_cast<std::uint8_t>(inDisc ? 180 : 5 * x),
          static_cast<std::uint8_t>(inDisc ? 240 : 60), static_cast<std::uint8_t>(inDisc ? 255 : 96)};
}

}  // namespace rastello::testing
