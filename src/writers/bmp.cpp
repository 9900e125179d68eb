#include "writers/bmp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/codec.h"
#include "core/colour_reducer.h"
#include "core/failure.h"
#include "core/image.h"
#include "writers/packed_rows.h"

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
bool WritePaletteRows(ByteSink& out, const PixelView& pixels, const EncodeSettings& settings, std::int64_t rowSize) {
  const int depth = settings.depth;
  std::unique_ptr<ColourReducer> reducer = CreateColourReducer(
      pixels.data, pixels.width, pixels.height, pixels.bytesPerPixel * 8, pixels.pitch, depth, ReducerFlags(settings));
  if (!reducer) return false;
  // Rows are reduced in file order; errors go to the rows still to come.
  reducer->spreadToLowerRows = !pixels.bottomUp;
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
  const std::size_t packed = static_cast<std::size_t>(PackedRowBytes(pixels.width, depth));
  const int height = pixels.height;
  for (int i = 0; i < height; ++i) {
    std::memcpy(row.get(), ReduceRow(*reducer, pixels.bottomUp ? i : height - 1 - i), packed);
    if (!out.Write(row.get(), static_cast<std::size_t>(rowSize))) return false;
  }
  return true;
}

// 24 and 32 bits from rows that do not match the file's rows byte for byte.
bool WriteConvertedRows(ByteSink& out, const PixelView& pixels, int depth, std::int64_t rowSize) {
  std::unique_ptr<std::uint8_t[]> row = RowBuffer(rowSize);
  if (!row) return false;
  const int sourceStep = pixels.bytesPerPixel, fileStep = depth / 8;
  for (int i = 0; i < pixels.height; ++i) {
    // File rows bottom first.
    const std::uint8_t* s = pixels.TopRow(pixels.height - 1 - i);
    std::uint8_t* d = row.get();
    for (int x = 0; x < pixels.width; ++x, s += sourceStep, d += fileStep) {
      if (sourceStep == 4) {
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

int BmpEncode(const EncodeRequest& request, int bytesPerPixel) {
  const PixelView& pixels = request.pixels;
  const int depth = request.settings.depth;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) {
    SetFailure(FailureKind::Unsupported, "BMP depth " + std::to_string(depth));
    return 0;
  }
  if (!WritableRows("BMP", pixels, bytesPerPixel)) return 0;
  const std::int64_t rowSize = BmpRowSize(pixels.width, depth);
  const std::int64_t offset = BmpDataOffset(depth);
  const std::int64_t imageSize = rowSize * pixels.height;

  std::uint8_t header[54] = {'B', 'M'};
  PutU32(header + 2, static_cast<std::uint32_t>(offset + imageSize));
  PutU32(header + 10, static_cast<std::uint32_t>(offset));
  PutU32(header + 14, 40);
  PutU32(header + 18, static_cast<std::uint32_t>(pixels.width));
  PutU32(header + 22, static_cast<std::uint32_t>(pixels.height));
  PutU16(header + 26, 1);
  PutU16(header + 28, static_cast<std::uint32_t>(depth));
  PutU32(header + 34, static_cast<std::uint32_t>(imageSize));

  ByteSink& out = request.sink;
  if (!out.Start() || !out.Write(header, sizeof header)) return 0;
  bool ok;
  if (depth <= 8) {
    ok = WritePaletteRows(out, pixels, request.settings, rowSize);
  } else if (pixels.bottomUp && pixels.pitch == rowSize && bytesPerPixel * 8 == depth) {
    // The pixel block already is the file's rows.
    ok = out.Write(pixels.data, static_cast<std::size_t>(imageSize));
  } else {
    ok = WriteConvertedRows(out, pixels, depth, rowSize);
  }
  return ok ? 1 : 0;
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

int BmpEncode24(const EncodeRequest& request) { return BmpEncode(request, 3); }

int BmpEncode32(const EncodeRequest& request) { return BmpEncode(request, 4); }

void RegisterBmpWriter() { RegisterEncoder(ImageEncoder{kIdBmp, BmpEncode24, BmpEncode32}); }

}  // namespace rastello
