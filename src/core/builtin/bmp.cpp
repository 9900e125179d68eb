#include "core/builtin/bmp.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/builtin/dib.h"
#include "core/failure.h"

namespace rastello {
namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;
constexpr std::int64_t kFileHeaderSize = 14;
constexpr std::int64_t kMasksOffset = kFileHeaderSize + kDibInfoHeaderSize;  // red, green, blue masks

// One colour channel of a bit-field pixel.
struct Channel {
  int shift = 0;
  int bits = 0;
};

Channel MakeChannel(std::uint32_t mask) {
  Channel c;
  if (mask == 0) return c;
  while (!(mask >> c.shift & 1)) ++c.shift;
  for (std::uint32_t m = mask >> c.shift; m & 1; m >>= 1) ++c.bits;
  return c;
}

// Narrow channels are shifted up only (their low bits stay 0), wide ones
// keep their top 8 bits.
std::uint8_t Extract(const Channel& c, std::uint32_t pixel) {
  if (c.bits == 0) return 0;
  const std::uint32_t value = (pixel >> c.shift) & (c.bits >= 32 ? 0xFFFFFFFFu : (1u << c.bits) - 1);
  return static_cast<std::uint8_t>(c.bits <= 8 ? value << (8 - c.bits) : value >> (c.bits - 8));
}

enum class Coding { Indexed, Rle8, Rle4, BitFields, Bgr };

// Everything the decode needs, validated once.
struct Header {
  std::int64_t dataOffset = 0;
  int width = 0;
  int rows = 0;
  bool topDown = false;
  int bitsPerPixel = 0;
  Coding coding = Coding::Indexed;
  std::int64_t rowBytes = 0;
  DibPalette palette{};
  Channel red, green, blue;
};

bool Fail(FailureKind kind, const std::string& detail) {
  SetFailure(kind, detail);
  return false;
}

bool ParseHeader(ByteView b, Header& h) {
  ByteReader r(b);
  r.Seek(10);
  const std::int64_t dataOffset = r.U32le();
  const DibInfoHeader info = ReadDibInfoHeader(r);
  if (r.Truncated()) return Fail(FailureKind::Truncated, "BMP header");
  if (info.size < kDibInfoHeaderSize)
    return Fail(FailureKind::Unsupported, "unsupported BMP: info header of " + std::to_string(info.size) + " bytes");
  const std::int64_t infoSize = info.size, width = info.width, height = info.height;
  const int bpp = info.bitsPerPixel;
  const std::uint32_t compression = info.compression;
  const std::int64_t rows = height < 0 ? -height : height;
  if (width < 1 || rows < 1 || width > kMaxImageSide || rows > kMaxImageSide)
    return Fail(FailureKind::TooLarge, "BMP size " + std::to_string(width) + " x " + std::to_string(height));
  if (dataOffset > static_cast<std::int64_t>(b.size()))
    return Fail(FailureKind::Corrupt, "BMP data offset " + std::to_string(dataOffset) + " past the end");

  h.dataOffset = dataOffset;
  h.width = static_cast<int>(width);
  h.rows = static_cast<int>(rows);
  h.topDown = height < 0;
  h.bitsPerPixel = bpp;
  h.rowBytes = DibRowBytes(width, bpp);
  std::int64_t paletteOffset = kFileHeaderSize + infoSize;

  switch (bpp) {
    case 1: h.coding = Coding::Indexed; break;
    case 4: h.coding = compression == kRle4 ? Coding::Rle4 : Coding::Indexed; break;
    case 8: h.coding = compression == kRle8 ? Coding::Rle8 : Coding::Indexed; break;
    case 24: h.coding = Coding::Bgr; break;
    case 16:
    case 32: {
      if (bpp == 16 && compression != kRgb && compression != kBitFields)
        return Fail(FailureKind::Unsupported, "unsupported BMP: 16 bits with compression " + std::to_string(compression));
      h.coding = Coding::BitFields;
      // Defaults: 5-5-5 or 8-8-8 uncompressed, 5-6-5 for bit fields without masks.
      std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
      if (bpp == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
      } else if (compression == kBitFields) {
        masks[0] = 0xF800, masks[1] = 0x07E0, masks[2] = 0x001F;
      }
      if (compression == kBitFields) {
        // The masks follow a 40-byte header or lie inside a longer one.
        const std::int64_t masksEnd = kMasksOffset + 12;
        const bool inHeader = infoSize >= kDibInfoHeaderSize + 12;
        if (!inHeader) paletteOffset += 12;
        if (masksEnd <= static_cast<std::int64_t>(b.size()) && (inHeader || masksEnd <= dataOffset)) {
          const std::uint32_t given[3] = {PeekU32le(b, kMasksOffset), PeekU32le(b, kMasksOffset + 4),
                                          PeekU32le(b, kMasksOffset + 8)};
          if (given[0] | given[1] | given[2]) std::copy(given, given + 3, masks);
        }
      }
      h.red = MakeChannel(masks[0]);
      h.green = MakeChannel(masks[1]);
      h.blue = MakeChannel(masks[2]);
      break;
    }
    default:
      return Fail(FailureKind::Unsupported, "unsupported BMP: " + std::to_string(bpp) + " bits per pixel");
  }

  if (bpp <= 8) {
    // The palette ends at the file's end and never reaches into the pixels.
    std::int64_t end = static_cast<std::int64_t>(b.size());
    if (dataOffset >= paletteOffset) end = std::min(end, dataOffset);
    const std::int64_t count = std::min(DibPaletteCount(info), std::max<std::int64_t>(0, (end - paletteOffset) / 4));
    ReadDibPalette(b, paletteOffset, count, h.palette);
  }

  if (h.coding != Coding::Rle4 && h.coding != Coding::Rle8) {
    // Uncompressed pixels must all be there before anything is allocated;
    // only the last row's padding may be missing.
    const std::int64_t need = h.rowBytes * (rows - 1) + (width * bpp + 7) / 8;
    const std::int64_t have = static_cast<std::int64_t>(b.size()) - dataOffset;
    if (need > have)
      return Fail(FailureKind::Truncated,
                  "BMP pixels need " + std::to_string(need) + " bytes, " + std::to_string(have) + " present");
  }
  return true;
}

bool IsBmp(ByteView b) { return b.size() >= 10 && b[0] == 'B' && b[1] == 'M' && PeekU16le(b, 6) == 0 && PeekU16le(b, 8) == 0; }

int Check(DecoderContext& context) {
  const ByteView b = context.Source();
  if (!IsBmp(b)) return 0;
  Header h;
  if (!ParseHeader(b, h)) return 0;
  context.width = h.width;
  context.height = h.rows;
  context.depth = 24;
  context.originalDepth = h.bitsPerPixel;
  return 1;
}

// Where stored row `stored` goes in pixel memory.
struct RowMap {
  std::uint8_t* pixels;
  int pitch;
  int rows;
  bool topDownFile;
  bool bottomUpMemory;
  std::uint8_t* Row(int stored) const {
    const int fromBottom = topDownFile ? rows - 1 - stored : stored;
    const int memoryRow = bottomUpMemory ? fromBottom : rows - 1 - fromBottom;
    return pixels + static_cast<std::ptrdiff_t>(memoryRow) * pitch;
  }
};

void PutIndex(const Header& h, std::uint8_t* pixel, unsigned index) {
  std::copy_n(h.palette.begin() + 3 * index, 3, pixel);
}

void DecodeIndexed(const Header& h, ByteView data, const RowMap& map) {
  const int bpp = h.bitsPerPixel;
  for (int y = 0; y < h.rows; ++y) {
    const std::uint8_t* src = data.data() + static_cast<std::ptrdiff_t>(y * h.rowBytes);
    std::uint8_t* out = map.Row(y);
    for (int x = 0; x < h.width; ++x, out += 3) {
      PutIndex(h, out, PackedIndex(src, x, bpp));
    }
  }
}

void DecodeBitFields(const Header& h, ByteView data, const RowMap& map) {
  const int bytes = h.bitsPerPixel / 8;
  for (int y = 0; y < h.rows; ++y) {
    const std::uint8_t* src = data.data() + static_cast<std::ptrdiff_t>(y * h.rowBytes);
    std::uint8_t* out = map.Row(y);
    for (int x = 0; x < h.width; ++x, src += bytes, out += 3) {
      std::uint32_t v = src[0] | src[1] << 8;
      if (bytes == 4) v |= static_cast<std::uint32_t>(src[2]) << 16 | static_cast<std::uint32_t>(src[3]) << 24;
      out[0] = Extract(h.blue, v);
      out[1] = Extract(h.green, v);
      out[2] = Extract(h.red, v);
    }
  }
}

void DecodeBgr(const Header& h, ByteView data, const RowMap& map) {
  for (int y = 0; y < h.rows; ++y) {
    const std::uint8_t* src = data.data() + static_cast<std::ptrdiff_t>(y * h.rowBytes);
    std::copy_n(src, static_cast<std::size_t>(h.width) * 3, map.Row(y));
  }
}

// RLE4 and RLE8. Runs and literals past the right edge or the last row are
// dropped; the data ending before the picture does is a failure.
bool DecodeRle(const Header& h, ByteView data, const RowMap& map) {
  const bool nibbles = h.coding == Coding::Rle4;
  std::size_t p = 0;
  std::int64_t x = 0, y = 0;
  const auto ended = [&] {
    return Fail(FailureKind::Truncated, "BMP run-length data ends in row " + std::to_string(y + 1) + " of " +
                                            std::to_string(h.rows));
  };
  auto put = [&](unsigned index) {
    if (x < h.width && y < h.rows) PutIndex(h, map.Row(static_cast<int>(y)) + 3 * x, index);
    ++x;
  };
  while (y < h.rows) {
    if (data.size() - p < 2) return ended();
    const unsigned count = data[p], value = data[p + 1];
    p += 2;
    if (count > 0) {
      for (unsigned i = 0; i < count; ++i) put(nibbles ? (i & 1 ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return true;
    } else if (value == 2) {
      if (data.size() - p < 2) return ended();
      x += data[p];
      y += data[p + 1];
      p += 2;
    } else {
      const std::size_t bytes = nibbles ? (value + 1) / 2 : value;
      if (data.size() - p < bytes) return ended();
      for (unsigned i = 0; i < value; ++i) {
        const unsigned byte = data[p + (nibbles ? i / 2 : i)];
        put(nibbles ? (i & 1 ? byte & 15 : byte >> 4) : byte);
      }
      p += std::min(bytes + (bytes & 1), data.size() - p);  // literals are padded to an even count
    }
  }
  return true;
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int flags) {
  const ByteView b = context.Source();
  Header h;
  if (!pixels || !IsBmp(b) || !ParseHeader(b, h)) return 0;
  const RowMap map{pixels, pitch, h.rows, h.topDown, (flags & kRowsBottomUp) != 0};
  const ByteView data = b.subspan(static_cast<std::size_t>(h.dataOffset));
  switch (h.coding) {
    case Coding::Indexed: DecodeIndexed(h, data, map); return 1;
    case Coding::BitFields: DecodeBitFields(h, data, map); return 1;
    case Coding::Bgr: DecodeBgr(h, data, map); return 1;
    case Coding::Rle4:
    case Coding::Rle8: return DecodeRle(h, data, map) ? 1 : 0;
  }
  return 0;
}

void Cleanup(DecoderContext&) {}  // the decode re-reads the header: nothing is kept

}  // namespace

const ImageDecoder& BmpDecoder() {
  static const ImageDecoder decoder{Check, Decode, Cleanup, kIdBmp};
  return decoder;
}

void RegisterBmpReader() { RegisterDecoder(BmpDecoder()); }

}  // namespace rastello
