#include "writers/bmp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/codec.h"
#include "core/colour_reducer.h"
#include "core/failure.h"
#include "core/image.h"
#include "core/safe_output.h"

namespace rastello {
namespace {

void PutU16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
  PutU16(p, v & 0xFFFF);
  PutU16(p + 2, v >> 16);
}

inline std::uint8_t OntoWhite(int s, int a) { return static_cast<std::uint8_t>(((s - 255) * a + 65025) / 255); }

// One file row, zero-filled so its padding is written as zeros; null (with
// the reason recorded) when it cannot be had.
std::unique_ptr<std::uint8_t[]> RowBuffer(std::int64_t rowSize) {
  std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(rowSize)]());
  if (!row) SetFailure(FailureKind::OutOfMemory, "BMP row buffer");
  return row;
}

// Palette depths: reduce every row and write it padded with zeros.
bool WritePaletteRows(SafeOutputFile& out, const std::uint8_t* pixels, int width, int height, int pitch,
                      int sourceDepth, int rowFlags, int options, int depth, std::int64_t rowSize) {
  std::unique_ptr<ColourReducer> reducer =
      CreateColourReducer(pixels, width, height, sourceDepth, pitch, depth, options);
  if (!reducer) return false;
  const bool bottomUp = (rowFlags & kRowsBottomUp) != 0;
  // Rows are reduced in file order; errors go to the rows still to come.
  reducer->spreadToLowerRows = !bottomUp;
  std::uint8_t palette[4 * 256] = {};
  const int entries = 1 << depth;
  for (int i = 0; i < entries; ++i) {
    palette[4 * i] = reducer->palette[i][0];
    palette[4 * i + 1] = reducer->palette[i][1];
    palette[4 * i + 2] = reducer->palette[i][2];
  }
  if (!out.Write(palette, static_cast<std::size_t>(4 * entries))) return false;
  std::unique_ptr<std::uint8_t[]> row = RowBuffer(rowSize);
  if (!row) return false;
  const std::size_t packed = static_cast<std::size_t>(PackedRowBytes(width, depth));
  for (int i = 0; i < height; ++i) {
    std::memcpy(row.get(), ReduceRow(*reducer, bottomUp ? i : height - 1 - i), packed);
    if (!out.Write(row.get(), static_cast<std::size_t>(rowSize))) return false;
  }
  return true;
}

// 24 and 32 bits from rows that do not match the file's rows byte for byte.
bool WriteConvertedRows(SafeOutputFile& out, const std::uint8_t* pixels, int width, int height, int pitch,
                        int sourceDepth, int rowFlags, int depth, std::int64_t rowSize) {
  std::unique_ptr<std::uint8_t[]> row = RowBuffer(rowSize);
  if (!row) return false;
  const int sourceStep = sourceDepth / 8, fileStep = depth / 8;
  const bool bottomUp = (rowFlags & kRowsBottomUp) != 0;
  for (int i = 0; i < height; ++i) {
    const std::uint8_t* s = pixels + static_cast<std::int64_t>(bottomUp ? i : height - 1 - i) * pitch;
    std::uint8_t* d = row.get();
    for (int x = 0; x < width; ++x, s += sourceStep, d += fileStep) {
      if (sourceDepth == 32) {
        d[0] = OntoWhite(s[0], s[3]);
        d[1] = OntoWhite(s[1], s[3]);
        d[2] = OntoWhite(s[2], s[3]);
      } else {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
      if (fileStep == 4) d[3] = 0;
    }
    if (!out.Write(row.get(), static_cast<std::size_t>(rowSize))) return false;
  }
  return true;
}

int BmpEncode(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch, int rowFlags,
              int options, int depth, int sourceDepth) {
  if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) {
    SetFailure(FailureKind::Unsupported, "BMP depth " + std::to_string(depth));
    return 0;
  }
  if (!pixels || width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
      pitch < width * (sourceDepth / 8)) {
    SetFailure(FailureKind::Unsupported, "BMP of " + std::to_string(width) + "x" + std::to_string(height));
    return 0;
  }
  const std::int64_t rowSize = BmpRowSize(width, depth);
  const std::int64_t offset = BmpDataOffset(depth);
  const std::int64_t imageSize = rowSize * height;

  std::uint8_t header[54] = {'B', 'M'};
  PutU32(header + 2, static_cast<std::uint32_t>(offset + imageSize));
  PutU32(header + 10, static_cast<std::uint32_t>(offset));
  PutU32(header + 14, 40);
  PutU32(header + 18, static_cast<std::uint32_t>(width));
  PutU32(header + 22, static_cast<std::uint32_t>(height));
  PutU16(header + 26, 1);
  PutU16(header + 28, static_cast<std::uint32_t>(depth));
  PutU32(header + 34, static_cast<std::uint32_t>(imageSize));

  SafeOutputFile out;
  if (!out.Open(path) || !out.Write(header, sizeof header)) return 0;
  bool ok;
  if (depth <= 8) {
    ok = WritePaletteRows(out, pixels, width, height, pitch, sourceDepth, rowFlags, options, depth, rowSize);
  } else if ((rowFlags & kRowsBottomUp) && pitch == rowSize && sourceDepth == depth) {
    // The pixel block already is the file's rows.
    ok = out.Write(pixels, static_cast<std::size_t>(imageSize));
  } else {
    ok = WriteConvertedRows(out, pixels, width, height, pitch, sourceDepth, rowFlags, depth, rowSize);
  }
  return ok && out.Commit() ? 1 : 0;
}

}  // namespace

std::int64_t BmpRowSize(std::int64_t width, int depth) {
  auto round4 = [](std::int64_t n) { return (n + 3) / 4 * 4; };
  switch (depth) {
    case 1: return std::max<std::int64_t>(round4((width + 7) / 8), 4);
    case 4: return std::max<std::int64_t>(round4((width + 1) / 2), 4);
    case 8: return std::max<std::int64_t>(round4(width), 4);
    case 24: return round4(3 * width);
    default: return 4 * width;
  }
}

std::int64_t BmpDataOffset(int depth) { return depth <= 8 ? 54 + 4 * (std::int64_t{1} << depth) : 54; }

int BmpEncode24(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int options, int depth) {
  return BmpEncode(path, pixels, width, height, pitch, rowFlags, options, depth, 24);
}

int BmpEncode32(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int options, int depth) {
  return BmpEncode(path, pixels, width, height, pitch, rowFlags, options, depth, 32);
}

void RegisterBmpWriter() { RegisterEncoder(ImageEncoder{kIdBmp, BmpEncode24, BmpEncode32}); }

}  // namespace rastello
