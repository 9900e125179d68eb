#include "readers/bmp.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "readers/dib.h"
#include "core/failure.h"

namespace rastello {
namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6;
constexpr std::int64_t kFileHeaderSize = 14;
constexpr std::int64_t kMasksOffset = kFileHeaderSize + kDibInfoHeaderSize;  // red, green, blue (, alpha) masks
// Info header sizes: OS/2 1.x, the OS/2 2.x short and full forms.
constexpr std::int64_t kCoreHeaderSize = 12, kOs2ShortHeaderSize = 16, kOs2HeaderSize = 64;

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

enum class Coding { Indexed, Rle8, Rle4, BitFields, Bgr, Embedded };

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
  Channel red, green, blue, alpha;  // alpha only when the header declares a mask for it
  std::uint32_t embeddedId = 0;     // the reader of an embedded JPEG or PNG
};

// The info header in any of its sizes: OS/2 1.x (12 bytes, 16-bit sizes),
// OS/2 2.x (16 to 64 bytes) and the Windows ones (40 bytes and longer).
DibInfoHeader ReadAnyInfoHeader(ByteView b) {
  ByteReader r(b);
  r.Seek(kFileHeaderSize);
  DibInfoHeader info;
  info.size = r.U32le();
  if (info.size == kCoreHeaderSize) {
    info.width = r.U16le();
    info.height = r.U16le();
    r.Skip(2);
    info.bitsPerPixel = r.U16le();
  } else if (info.size >= kOs2ShortHeaderSize && info.size < kDibInfoHeaderSize) {
    info.width = r.S32le();
    info.height = r.S32le();
    r.Skip(2);
    info.bitsPerPixel = r.U16le();
    if (info.size >= 20) info.compression = r.U32le();
    if (info.size >= 36) info.coloursUsed = PeekU32le(b, kFileHeaderSize + 32);
  } else {
    r.Seek(kFileHeaderSize);
    info = ReadDibInfoHeader(r);
  }
  if (r.Truncated()) info.size = -1;
  return info;
}

bool Fail(FailureKind kind, const std::string& detail) {
  SetFailure(kind, detail);
  return false;
}

bool ParseHeader(ByteView b, Header& h) {
  std::int64_t dataOffset = PeekU32le(b, 10);
  const DibInfoHeader info = ReadAnyInfoHeader(b);
  if (info.size < 0) return Fail(FailureKind::Truncated, "BMP header");
  if (info.size != kCoreHeaderSize && info.size < kOs2ShortHeaderSize)
    return Fail(FailureKind::Unsupported, "unsupported BMP: info header of " + std::to_string(info.size) + " bytes");
  const std::int64_t infoSize = info.size, width = info.width, height = info.height;
  const int bpp = info.bitsPerPixel;
  const std::uint32_t compression = info.compression;
  const bool os2 = infoSize < kDibInfoHeaderSize || infoSize == kOs2HeaderSize;
  // OS/2 2.x gives 3 and 4 other meanings (Huffman 1D, 24-bit run lengths).
  if (os2 && compression != kRgb && compression != kRle8 && compression != kRle4)
    return Fail(FailureKind::Unsupported, "unsupported OS/2 BMP: compression " + std::to_string(compression));
  const std::int64_t rows = height < 0 ? -height : height;
  if (width < 1 || rows < 1 || width > kMaxImageSide || rows > kMaxImageSide)
    return Fail(FailureKind::TooLarge, "BMP size " + std::to_string(width) + " x " + std::to_string(height));
  if (dataOffset > static_cast<std::int64_t>(b.size()))
    return Fail(FailureKind::Corrupt, "BMP data offset " + std::to_string(dataOffset) + " past the end");

  h.width = static_cast<int>(width);
  h.rows = static_cast<int>(rows);
  h.topDown = height < 0;
  h.bitsPerPixel = bpp;
  h.rowBytes = DibRowBytes(width, bpp);
  std::int64_t paletteOffset = kFileHeaderSize + infoSize;
  const int entryBytes = infoSize == kCoreHeaderSize ? 3 : 4;

  if (compression == kJpeg || compression == kPng) {
    // A whole JPEG or PNG file stands where the pixels would.
    h.coding = Coding::Embedded;
    h.embeddedId = compression == kJpeg ? kIdJpeg : kIdPng;
    h.dataOffset = dataOffset;
    return true;
  }

  switch (bpp) {
    case 1:
    case 2: h.coding = Coding::Indexed; break;
    case 4: h.coding = compression == kRle4 ? Coding::Rle4 : Coding::Indexed; break;
    case 8: h.coding = compression == kRle8 ? Coding::Rle8 : Coding::Indexed; break;
    case 24: h.coding = Coding::Bgr; break;
    case 16:
    case 32: {
      if (bpp == 16 && compression != kRgb && compression != kBitFields && compression != kAlphaBitFields)
        return Fail(FailureKind::Unsupported,
                    "unsupported BMP: " + std::to_string(bpp) + " bits with compression " + std::to_string(compression));
      h.coding = Coding::BitFields;
      // Defaults: 5-5-5 or 8-8-8 uncompressed, 5-6-5 for bit fields without masks.
      std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
      if (bpp == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
      } else if (compression == kBitFields) {
        masks[0] = 0xF800, masks[1] = 0x07E0, masks[2] = 0x001F;
      }
      std::uint32_t alphaMask = 0;
      if (compression == kBitFields || compression == kAlphaBitFields) {
        // The masks follow a 40-byte header or lie inside a longer one;
        // the alpha mask is the fourth with compression 6 or a header of 56 bytes or more.
        const std::int64_t count = compression == kAlphaBitFields ? 4 : 3;
        const std::int64_t masksEnd = kMasksOffset + 4 * count;
        const bool inHeader = infoSize >= kDibInfoHeaderSize + 4 * count;
        if (!inHeader) paletteOffset += 4 * count;
        if (masksEnd <= static_cast<std::int64_t>(b.size()) && (inHeader || masksEnd <= dataOffset)) {
          const std::uint32_t given[3] = {PeekU32le(b, kMasksOffset), PeekU32le(b, kMasksOffset + 4),
                                          PeekU32le(b, kMasksOffset + 8)};
          if (given[0] | given[1] | given[2]) std::copy(given, given + 3, masks);
          if (count == 4 || infoSize >= kDibInfoHeaderSize + 16) alphaMask = PeekU32le(b, kMasksOffset + 12);
        }
      } else if (bpp == 32 && infoSize >= kDibInfoHeaderSize + 16 && !os2) {
        // A V4/V5 header may declare alpha for plain 32-bit pixels too.
        alphaMask = PeekU32le(b, kMasksOffset + 12);
      }
      h.red = MakeChannel(masks[0]);
      h.green = MakeChannel(masks[1]);
      h.blue = MakeChannel(masks[2]);
      h.alpha = MakeChannel(alphaMask);
      break;
    }
    default:
      return Fail(FailureKind::Unsupported, "unsupported BMP: " + std::to_string(bpp) + " bits per pixel");
  }

  if (bpp <= 8) {
    // A data offset with no room for a palette entry points into the
    // headers: the pixels follow the whole palette, where other readers
    // find them. Otherwise the palette ends at the pixels or the file's end.
    if (dataOffset < paletteOffset + entryBytes) dataOffset = paletteOffset + DibPaletteCount(info) * entryBytes;
    const std::int64_t end = std::min(static_cast<std::int64_t>(b.size()), dataOffset);
    const std::int64_t count =
        std::min(DibPaletteCount(info), std::max<std::int64_t>(0, (end - paletteOffset) / entryBytes));
    for (std::int64_t i = 0; i < count; ++i)
      std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(paletteOffset + entryBytes * i), 3, h.palette.begin() + 3 * i);
  } else if (dataOffset < kFileHeaderSize + infoSize) {
    dataOffset = kFileHeaderSize + infoSize;
  }
  if (dataOffset > static_cast<std::int64_t>(b.size()))
    return Fail(FailureKind::Truncated, "BMP pixels start at " + std::to_string(dataOffset) + ", past the end");
  h.dataOffset = dataOffset;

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

// The embedded file's reader, with a context of its own kept between check
// and decode; its cleanup runs when this goes.
struct Embedded final : ReaderState {
  DecoderContext context;
  const ImageDecoder* decoder = nullptr;
  bool checked = false;
  ~Embedded() override {
    if (checked && decoder->cleanup) decoder->cleanup(context);
  }
};

bool IsBmp(ByteView b) { return b.size() >= 10 && b[0] == 'B' && b[1] == 'M' && PeekU16le(b, 6) == 0 && PeekU16le(b, 8) == 0; }

int Check(DecoderContext& context) {
  const ByteView b = context.Source();
  if (!IsBmp(b)) return 0;
  Header h;
  if (!ParseHeader(b, h)) return 0;
  if (h.coding == Coding::Embedded) {
    const auto decoders = Decoders();
    const auto found = std::find_if(decoders.begin(), decoders.end(),
                                    [&](const ImageDecoder& d) { return d.id == h.embeddedId; });
    if (found == decoders.end()) {
      SetFailure(FailureKind::Unsupported, h.embeddedId == kIdPng ? "BMP holds a PNG, and no PNG reader is registered"
                                                                  : "BMP holds a JPEG, and no JPEG reader is registered");
      return 0;
    }
    auto embedded = std::make_unique<Embedded>();
    embedded->decoder = &*found;
    const ByteView data = b.subspan(static_cast<std::size_t>(h.dataOffset));
    embedded->context.sourceBytes = data.data();
    embedded->context.sourceLength = static_cast<std::int32_t>(data.size());
    embedded->context.fromMemory = 1;
    if (!embedded->decoder->check(embedded->context)) {
      SetFailure(FailureKind::Corrupt, h.embeddedId == kIdPng ? "BMP's embedded PNG cannot be read"
                                                              : "BMP's embedded JPEG cannot be read");
      return 0;
    }
    embedded->checked = true;
    context.width = embedded->context.width;
    context.height = embedded->context.height;
    context.depth = embedded->context.depth;
    context.originalDepth = embedded->context.originalDepth;
    context.state = std::move(embedded);
    return 1;
  }
  context.width = h.width;
  context.height = h.rows;
  context.depth = h.alpha.bits ? 32 : 24;
  context.originalDepth = h.alpha.bits ? 32 : h.bitsPerPixel;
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
  const bool alpha = h.alpha.bits != 0;
  bool anyAlpha = false;
  for (int y = 0; y < h.rows; ++y) {
    const std::uint8_t* src = data.data() + static_cast<std::ptrdiff_t>(y * h.rowBytes);
    std::uint8_t* out = map.Row(y);
    for (int x = 0; x < h.width; ++x, src += bytes, out += alpha ? 4 : 3) {
      std::uint32_t v = src[0] | src[1] << 8;
      if (bytes == 4) v |= static_cast<std::uint32_t>(src[2]) << 16 | static_cast<std::uint32_t>(src[3]) << 24;
      out[0] = Extract(h.blue, v);
      out[1] = Extract(h.green, v);
      out[2] = Extract(h.red, v);
      if (alpha) {
        // A narrow alpha of all ones is opaque, not 0xF0.
        out[3] = h.alpha.bits < 8 ? static_cast<std::uint8_t>(((v >> h.alpha.shift) & ((1u << h.alpha.bits) - 1)) * 255 /
                                                              ((1u << h.alpha.bits) - 1))
                                  : Extract(h.alpha, v);
        anyAlpha = anyAlpha || out[3] != 0;
      }
    }
  }
  // Writers that declare an alpha mask and leave every alpha 0 mean an
  // opaque picture, as other readers show it.
  if (alpha && !anyAlpha) {
    for (int y = 0; y < h.rows; ++y) {
      std::uint8_t* out = map.Row(y);
      for (int x = 0; x < h.width; ++x) out[4 * x + 3] = 255;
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
  if (h.coding == Coding::Embedded) {
    auto* embedded = context.State<Embedded>();
    return embedded ? embedded->decoder->decode(embedded->context, pixels, pitch, flags) : 0;
  }
  const RowMap map{pixels, pitch, h.rows, h.topDown, (flags & kRowsBottomUp) != 0};
  const ByteView data = b.subspan(static_cast<std::size_t>(h.dataOffset));
  switch (h.coding) {
    case Coding::Indexed: DecodeIndexed(h, data, map); return 1;
    case Coding::BitFields: DecodeBitFields(h, data, map); return 1;
    case Coding::Bgr: DecodeBgr(h, data, map); return 1;
    case Coding::Rle4:
    case Coding::Rle8: return DecodeRle(h, data, map) ? 1 : 0;
    case Coding::Embedded: break;
  }
  return 0;
}

}  // namespace

const ImageDecoder& BmpDecoder() {
  // The decode re-reads the header: only an embedded file's reader is kept.
  static const ImageDecoder decoder{Check, Decode, ReleaseReaderState, kIdBmp};
  return decoder;
}

void RegisterBmpReader() { RegisterDecoder(BmpDecoder()); }

}  // namespace rastello
