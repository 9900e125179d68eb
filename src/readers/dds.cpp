#include "readers/dds.h"

#include <cstring>
#include <optional>

#include "core/failure.h"
#include "core/file_io.h"
#include "readers/bcn.h"
#include "readers/load_picture.h"

namespace rastello {
namespace {

constexpr std::size_t kDataOffset = 128;
constexpr std::size_t kDx10HeaderSize = 20;  // follows the header when the code is "DX10"
constexpr std::size_t kPaletteBytes = 256 * 4;
constexpr std::uint32_t kPaletteIndexed8 = 0x20;  // pixel-format flag

enum class DdsFormat {
  A8,
  Dxt1,
  Dxt1Alpha,
  Dxt3,
  Dxt5,
  X8R8G8B8,
  R8G8B8,
  X1R5G5B5,
  R5G6B5,
  A8R8G8B8,
  A4R4G4B4,
  A1R5G5B5,
  L8,
  A8L8,
  // Beyond the plain DirectX 9 formats: the BC4 to BC7 blocks, the
  // DXGI byte orders and palettised files.
  Bc4,
  Bc4Signed,
  Bc5,
  Bc5Signed,
  Bc6h,
  Bc6hSigned,
  Bc7,
  R8G8B8A8,
  B8G8R8A8,
  B8G8R8X8,
  P8,
};

constexpr std::string_view FormatName(DdsFormat f) {
  switch (f) {
    case DdsFormat::A8: return "DDS:A8";
    case DdsFormat::Dxt1: return "DDS:DTX1";
    case DdsFormat::Dxt1Alpha: return "DDS:DTX1A";
    case DdsFormat::Dxt3: return "DDS:DTX3";
    case DdsFormat::Dxt5: return "DDS:DTX5";
    case DdsFormat::X8R8G8B8: return "DDS:X8R8G8B8";
    case DdsFormat::R8G8B8: return "DDS:R8G8B8";
    case DdsFormat::X1R5G5B5: return "DDS:X1R5G5B5";
    case DdsFormat::R5G6B5: return "DDS:R5G6B5";
    case DdsFormat::A8R8G8B8: return "DDS:A8R8G8B8";
    case DdsFormat::A4R4G4B4: return "DDS:A4R4G4B4";
    case DdsFormat::A1R5G5B5: return "DDS:A1R5G5B5";
    case DdsFormat::L8: return "DDS:L8";
    case DdsFormat::A8L8: return "DDS:A8L8";
    case DdsFormat::Bc4: return "DDS:BC4";
    case DdsFormat::Bc4Signed: return "DDS:BC4S";
    case DdsFormat::Bc5: return "DDS:BC5";
    case DdsFormat::Bc5Signed: return "DDS:BC5S";
    case DdsFormat::Bc6h: return "DDS:BC6H";
    case DdsFormat::Bc6hSigned: return "DDS:BC6HS";
    case DdsFormat::Bc7: return "DDS:BC7";
    case DdsFormat::R8G8B8A8: return "DDS:R8G8B8A8";
    case DdsFormat::B8G8R8A8: return "DDS:B8G8R8A8";
    case DdsFormat::B8G8R8X8: return "DDS:B8G8R8X8";
    case DdsFormat::P8: return "DDS:P8";
  }
  return "";
}

constexpr bool IsBlockFormat(DdsFormat f) {
  switch (f) {
    case DdsFormat::Dxt1:
    case DdsFormat::Dxt1Alpha:
    case DdsFormat::Dxt3:
    case DdsFormat::Dxt5:
    case DdsFormat::Bc4:
    case DdsFormat::Bc4Signed:
    case DdsFormat::Bc5:
    case DdsFormat::Bc5Signed:
    case DdsFormat::Bc6h:
    case DdsFormat::Bc6hSigned:
    case DdsFormat::Bc7: return true;
    default: return false;
  }
}

// Bytes per block (block formats) or per pixel (plain formats).
constexpr int UnitBytes(DdsFormat f) {
  switch (f) {
    case DdsFormat::Dxt1:
    case DdsFormat::Dxt1Alpha:
    case DdsFormat::Bc4:
    case DdsFormat::Bc4Signed: return 8;
    case DdsFormat::Dxt3:
    case DdsFormat::Dxt5:
    case DdsFormat::Bc5:
    case DdsFormat::Bc5Signed:
    case DdsFormat::Bc6h:
    case DdsFormat::Bc6hSigned:
    case DdsFormat::Bc7: return 16;
    case DdsFormat::X8R8G8B8:
    case DdsFormat::A8R8G8B8:
    case DdsFormat::R8G8B8A8:
    case DdsFormat::B8G8R8A8:
    case DdsFormat::B8G8R8X8: return 4;
    case DdsFormat::R8G8B8: return 3;
    case DdsFormat::X1R5G5B5:
    case DdsFormat::R5G6B5:
    case DdsFormat::A4R4G4B4:
    case DdsFormat::A1R5G5B5:
    case DdsFormat::A8L8: return 2;
    case DdsFormat::A8:
    case DdsFormat::L8:
    case DdsFormat::P8: return 1;
  }
  return 0;
}

// The DXGI formats read from a DX10 header; sRGB and typeless ones as their UNORM twins.
std::optional<DdsFormat> FromDxgi(std::uint32_t dxgi) {
  switch (dxgi) {
    case 27: case 28: case 29: return DdsFormat::R8G8B8A8;
    case 70: case 71: case 72: return DdsFormat::Dxt1Alpha;  // BC1 as Direct3D 10 reads it
    case 73: case 74: case 75: return DdsFormat::Dxt3;
    case 76: case 77: case 78: return DdsFormat::Dxt5;
    case 79: case 80: return DdsFormat::Bc4;
    case 81: return DdsFormat::Bc4Signed;
    case 82: case 83: return DdsFormat::Bc5;
    case 84: return DdsFormat::Bc5Signed;
    case 87: case 90: case 91: return DdsFormat::B8G8R8A8;
    case 88: case 92: case 93: return DdsFormat::B8G8R8X8;
    case 94: case 95: return DdsFormat::Bc6h;
    case 96: return DdsFormat::Bc6hSigned;
    case 97: case 98: case 99: return DdsFormat::Bc7;
    default: return std::nullopt;
  }
}

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

struct Header {
  std::uint32_t headerSize = 0;
  int width = 0;
  int height = 0;
  DdsFormat format = DdsFormat::A8;
  std::int64_t blocksWide = 0;  // block formats: ceil(width / 4)
  std::int64_t blocksHigh = 0;
  std::uint64_t dataBytes = 0;  // the top-level image
  std::size_t dataOffset = kDataOffset;
};

// Picks the format from the pixel-format fields, each compared as a whole.
std::optional<DdsFormat> ChooseFormat(std::uint32_t flags, ByteView fourCc, std::uint32_t bits,
                                      std::uint32_t greenMask) {
  const auto code = [&](const char* c) { return std::memcmp(fourCc.data(), c, 4) == 0; };
  // Palette indices whatever else the flags carry (alpha, RGB) but a code;
  // some writers leave the bit count 0, the flag alone meaning 8 bits.
  if ((flags & kPaletteIndexed8) && !(flags & 0x4) && (bits == 8 || bits == 0)) return DdsFormat::P8;
  switch (flags) {
    case 0x2:
      if (bits == 8) return DdsFormat::A8;
      break;
    case 0x4:
      if (code("DXT1")) return DdsFormat::Dxt1;
      if (code("DXT3")) return DdsFormat::Dxt3;
      if (code("DXT5")) return DdsFormat::Dxt5;
      if (code("ATI1") || code("BC4U")) return DdsFormat::Bc4;
      if (code("BC4S")) return DdsFormat::Bc4Signed;
      if (code("ATI2") || code("BC5U")) return DdsFormat::Bc5;
      if (code("BC5S")) return DdsFormat::Bc5Signed;
      break;
    case 0x40:
      if (bits == 32) return DdsFormat::X8R8G8B8;
      if (bits == 24) return DdsFormat::R8G8B8;
      if (bits == 16) return greenMask == 0x03E0 ? DdsFormat::X1R5G5B5 : DdsFormat::R5G6B5;
      break;
    case 0x41:
      if (bits == 32) return DdsFormat::A8R8G8B8;
      if (bits == 24) return DdsFormat::R8G8B8;
      if (bits == 16) return greenMask == 0x00F0 ? DdsFormat::A4R4G4B4 : DdsFormat::A1R5G5B5;
      break;
    case 0x20000:
      if (bits == 8) return DdsFormat::L8;
      break;
    case 0x20001:
      if (bits == 16) return DdsFormat::A8L8;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// One block starting 00 00 01 00 (colour 0 = 0, colour 1 = 1) switches the
// whole file to 1-bit alpha. The scan starts where the header says its end
// is and never looks past the file.
bool Dxt1HasAlphaMarker(ByteView bytes, const Header& h) {
  const std::uint64_t blocks = static_cast<std::uint64_t>(h.blocksWide * h.blocksHigh);
  std::uint64_t offset = std::uint64_t{h.headerSize} + 4;
  for (std::uint64_t i = 0; i < blocks && offset + 4 <= bytes.size(); ++i, offset += 8) {
    if (bytes[offset] == 0 && bytes[offset + 1] == 0 && bytes[offset + 2] == 1 && bytes[offset + 3] == 0)
      return true;
  }
  return false;
}

// Validates everything before anything is allocated. Records why not.
std::optional<Header> ParseHeader(ByteView bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "DDS ", 4) != 0) {
    SetFailure(FailureKind::BadSignature, "not a DDS file");
    return std::nullopt;
  }
  if (bytes.size() < kDataOffset) {
    SetFailure(FailureKind::Truncated, "DDS header has " + std::to_string(bytes.size()) + " of 128 bytes");
    return std::nullopt;
  }
  ByteReader r(bytes);
  Header h;
  r.Seek(4);
  h.headerSize = r.U32le();
  r.Seek(12);
  const std::uint32_t height = r.U32le();
  const std::uint32_t width = r.U32le();
  r.Seek(80);
  const std::uint32_t flags = r.U32le();
  const ByteView fourCc = r.Bytes(4);
  const std::uint32_t bits = r.U32le();
  r.Seek(96);
  const std::uint32_t greenMask = r.U32le();
  std::optional<DdsFormat> format = ChooseFormat(flags, fourCc, bits, greenMask);
  const bool dx10 = flags == 0x4 && std::memcmp(fourCc.data(), "DX10", 4) == 0;
  std::uint32_t dxgi = 0;
  if (dx10) {
    if (bytes.size() < kDataOffset + kDx10HeaderSize) {
      SetFailure(FailureKind::Truncated, "DDS extended header has " + std::to_string(bytes.size() - kDataOffset) +
                                             " of 20 bytes");
      return std::nullopt;
    }
    dxgi = PeekU32le(bytes, kDataOffset);
    format = FromDxgi(dxgi);
    h.dataOffset = kDataOffset + kDx10HeaderSize;
  }
  if (!format && dx10) {
    SetFailure(FailureKind::Unsupported, "unsupported DDS: DXGI format " + std::to_string(dxgi));
    return std::nullopt;
  }
  if (!format) {
    std::string detail = "unsupported DDS: flags " + Hex(flags);
    if (flags == 0x4) {
      detail += ", code '";
      for (std::uint8_t c : fourCc) detail += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
      detail += "'";
    } else {
      detail += ", " + std::to_string(bits) + " bits";
    }
    SetFailure(FailureKind::Unsupported, detail);
    return std::nullopt;
  }
  if (width == 0 || height == 0 || width > static_cast<std::uint32_t>(kMaxImageSide) ||
      height > static_cast<std::uint32_t>(kMaxImageSide)) {
    SetFailure(width == 0 || height == 0 ? FailureKind::Corrupt : FailureKind::TooLarge,
               "DDS size " + std::to_string(width) + " x " + std::to_string(height));
    return std::nullopt;
  }
  h.width = static_cast<int>(width);
  h.height = static_cast<int>(height);
  h.format = *format;
  if (h.format == DdsFormat::P8) h.dataOffset = kDataOffset + kPaletteBytes;  // the palette comes first
  if (bytes.size() < h.dataOffset) {
    SetFailure(FailureKind::Truncated, "DDS palette is cut short");
    return std::nullopt;
  }
  const auto unit = static_cast<std::uint64_t>(UnitBytes(h.format));
  if (IsBlockFormat(h.format)) {
    h.blocksWide = (h.width + 3) / 4;
    h.blocksHigh = (h.height + 3) / 4;
    h.dataBytes = static_cast<std::uint64_t>(h.blocksWide * h.blocksHigh) * unit;
  } else {
    h.dataBytes = std::uint64_t{width} * height * unit;
  }
  if (bytes.size() - h.dataOffset < h.dataBytes) {
    SetFailure(FailureKind::Truncated, "DDS data has " + std::to_string(bytes.size() - h.dataOffset) + " of " +
                                           std::to_string(h.dataBytes) + " bytes");
    return std::nullopt;
  }
  if (h.format == DdsFormat::Dxt1 && Dxt1HasAlphaMarker(bytes, h)) h.format = DdsFormat::Dxt1Alpha;
  return h;
}

struct Bgra {
  std::uint8_t b, g, r, a;
};

constexpr std::uint8_t Expand5(std::uint32_t v) { return static_cast<std::uint8_t>(v << 3 | v >> 2); }
constexpr std::uint8_t Expand6(std::uint32_t v) { return static_cast<std::uint8_t>(v << 2 | v >> 4); }
constexpr std::uint8_t Expand4(std::uint32_t v) { return static_cast<std::uint8_t>(v * 17); }

// The four colours of a colour block; alpha is 0 only for the
// three-colour black when the file has 1-bit alpha.
void ColourTable(std::uint16_t word0, std::uint16_t word1, bool alwaysFourColours, bool oneBitAlpha,
                 Bgra colours[4]) {
  const auto endpoint = [](std::uint16_t w) {
    return Bgra{static_cast<std::uint8_t>((w & 31) * 255 / 31), static_cast<std::uint8_t>((w >> 5 & 63) * 255 / 63),
                static_cast<std::uint8_t>((w >> 11) * 255 / 31), 255};
  };
  const Bgra c0 = endpoint(word0);
  const Bgra c1 = endpoint(word1);
  colours[0] = c0;
  colours[1] = c1;
  const auto mix = [](int a, int b) { return static_cast<std::uint8_t>(2 * a / 3 + 171 * b / 512); };
  if (alwaysFourColours || word0 > word1) {
    colours[2] = {mix(c0.b, c1.b), mix(c0.g, c1.g), mix(c0.r, c1.r), 255};
    colours[3] = {mix(c1.b, c0.b), mix(c1.g, c0.g), mix(c1.r, c0.r), 255};
  } else {
    colours[2] = {static_cast<std::uint8_t>((c0.b + c1.b) / 2), static_cast<std::uint8_t>((c0.g + c1.g) / 2),
                  static_cast<std::uint8_t>((c0.r + c1.r) / 2), 255};
    colours[3] = {0, 0, 0, static_cast<std::uint8_t>(oneBitAlpha ? 0 : 255)};
  }
}

void AlphaTable(std::uint8_t a0, std::uint8_t a1, std::uint8_t table[8]) {
  table[0] = a0;
  table[1] = a1;
  if (a0 > a1) {
    for (int i = 1; i <= 6; ++i) table[i + 1] = static_cast<std::uint8_t>(((7 - i) * a0 + i * a1 + 3) / 7);
  } else {
    for (int i = 1; i <= 4; ++i) table[i + 1] = static_cast<std::uint8_t>(((5 - i) * a0 + i * a1 + 2) / 5);
    table[6] = 0;
    table[7] = 255;
  }
}

// The 16 texels of one block, row by row.
void DecodeBlock(DdsFormat format, ByteView block, Bgra texels[16]) {
  static_assert(sizeof(Texel) == sizeof(Bgra));
  Texel* out = reinterpret_cast<Texel*>(texels);
  switch (format) {
    case DdsFormat::Bc4:
    case DdsFormat::Bc4Signed: return DecodeBc4Block(block, format == DdsFormat::Bc4Signed, out);
    case DdsFormat::Bc5:
    case DdsFormat::Bc5Signed: return DecodeBc5Block(block, format == DdsFormat::Bc5Signed, out);
    case DdsFormat::Bc6h:
    case DdsFormat::Bc6hSigned: return DecodeBc6hBlock(block, format == DdsFormat::Bc6hSigned, out);
    case DdsFormat::Bc7: return DecodeBc7Block(block, out);
    default: break;
  }
  ByteReader r(block);
  std::uint64_t alphaBits = 0;
  std::uint8_t alphaTable[8] = {};
  if (format == DdsFormat::Dxt3) {
    alphaBits = r.U64le();
  } else if (format == DdsFormat::Dxt5) {
    const std::uint8_t a0 = r.U8();
    const std::uint8_t a1 = r.U8();
    AlphaTable(a0, a1, alphaTable);
    for (int i = 0; i < 6; ++i) alphaBits |= std::uint64_t{r.U8()} << (8 * i);
  }
  const std::uint16_t word0 = r.U16le();
  const std::uint16_t word1 = r.U16le();
  const std::uint32_t indices = r.U32le();
  Bgra colours[4];
  ColourTable(word0, word1, format == DdsFormat::Dxt3 || format == DdsFormat::Dxt5,
              format == DdsFormat::Dxt1Alpha, colours);
  for (int k = 0; k < 16; ++k) {
    Bgra t = colours[indices >> (2 * k) & 3];
    if (format == DdsFormat::Dxt3) {
      t.a = Expand4(static_cast<std::uint32_t>(alphaBits >> (4 * k) & 15));
    } else if (format == DdsFormat::Dxt5) {
      t.a = alphaTable[alphaBits >> (3 * k) & 7];
    }
    texels[k] = t;
  }
}

void DecodeBlocks(ByteView data, const Header& h, std::uint8_t* pixels, int pitch) {
  ByteReader r(data);
  const int blockBytes = UnitBytes(h.format);
  Bgra texels[16];
  for (std::int64_t by = 0; by < h.blocksHigh; ++by) {
    for (std::int64_t bx = 0; bx < h.blocksWide; ++bx) {
      DecodeBlock(h.format, r.Bytes(static_cast<std::size_t>(blockBytes)), texels);
      // Partial blocks at the right and bottom edges keep only what lies inside.
      for (int row = 0; row < 4; ++row) {
        const std::int64_t y = by * 4 + row;
        if (y >= h.height) break;
        std::uint8_t* d = pixels + (h.height - 1 - y) * pitch;
        for (int col = 0; col < 4; ++col) {
          const std::int64_t x = bx * 4 + col;
          if (x >= h.width) break;
          std::memcpy(d + x * 4, &texels[row * 4 + col], 4);
        }
      }
    }
  }
}

// Palette entries are red, green, blue, alpha, as Direct3D reads them; a
// palette whose alphas are all 0 was written without any (the byte left
// as the flags of a system palette) and gives an opaque picture.
bool PaletteHasAlpha(ByteView palette) {
  for (std::size_t i = 3; i < palette.size(); i += 4)
    if (palette[i] != 0) return true;
  return false;
}

void DecodePlain(ByteView data, ByteView palette, const Header& h, std::uint8_t* pixels, int pitch) {
  ByteReader r(data);
  const bool paletteAlpha = PaletteHasAlpha(palette);
  const auto rowBytes = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(UnitBytes(h.format));
  for (int y = 0; y < h.height; ++y) {
    const ByteView s = r.Bytes(rowBytes);
    std::uint8_t* d = pixels + static_cast<std::int64_t>(h.height - 1 - y) * pitch;
    for (int x = 0; x < h.width; ++x, d += 4) {
      switch (h.format) {
        case DdsFormat::A8R8G8B8:
          std::memcpy(d, &s[4 * x], 4);
          break;
        case DdsFormat::X8R8G8B8:
          std::memcpy(d, &s[4 * x], 3);
          d[3] = 255;
          break;
        case DdsFormat::R8G8B8:
          std::memcpy(d, &s[3 * x], 3);
          break;
        case DdsFormat::X1R5G5B5:
        case DdsFormat::A1R5G5B5: {
          const std::uint32_t v = s[2 * x] | s[2 * x + 1] << 8;
          d[0] = Expand5(v & 31);
          d[1] = Expand5(v >> 5 & 31);
          d[2] = Expand5(v >> 10 & 31);
          if (h.format == DdsFormat::A1R5G5B5) d[3] = v & 0x8000 ? 255 : 0;
          break;
        }
        case DdsFormat::R5G6B5: {
          const std::uint32_t v = s[2 * x] | s[2 * x + 1] << 8;
          d[0] = Expand5(v & 31);
          d[1] = Expand6(v >> 5 & 63);
          d[2] = Expand5(v >> 11);
          break;
        }
        case DdsFormat::A4R4G4B4: {
          const std::uint32_t v = s[2 * x] | s[2 * x + 1] << 8;
          d[0] = Expand4(v & 15);
          d[1] = Expand4(v >> 4 & 15);
          d[2] = Expand4(v >> 8 & 15);
          d[3] = Expand4(v >> 12);
          break;
        }
        case DdsFormat::L8:
          d[0] = d[1] = d[2] = s[x];
          break;
        case DdsFormat::A8L8:
          d[0] = d[1] = d[2] = s[2 * x];
          d[3] = s[2 * x + 1];
          break;
        case DdsFormat::A8:
          d[3] = s[x];  // the colour stays the white fill
          break;
        case DdsFormat::R8G8B8A8:
          d[0] = s[4 * x + 2];
          d[1] = s[4 * x + 1];
          d[2] = s[4 * x];
          d[3] = s[4 * x + 3];
          break;
        case DdsFormat::B8G8R8A8:
          std::memcpy(d, &s[4 * x], 4);
          break;
        case DdsFormat::B8G8R8X8:
          std::memcpy(d, &s[4 * x], 3);
          d[3] = 255;
          break;
        case DdsFormat::P8: {
          const std::uint8_t* e = &palette[4 * std::size_t{s[x]}];
          d[0] = e[2];
          d[1] = e[1];
          d[2] = e[0];
          d[3] = paletteAlpha ? e[3] : 255;
          break;
        }
        default:
          break;
      }
    }
  }
}

}  // namespace

std::string_view DdsFormatName(ByteView bytes) {
  const std::optional<Header> h = ParseHeader(bytes);
  return h ? FormatName(h->format) : std::string_view();
}

std::int64_t DecodeDds(ByteView bytes, ImageTable& table) {
  const std::optional<Header> h = ParseHeader(bytes);
  if (!h) return 0;
  const bool whiteFill = h->format == DdsFormat::A8 || h->format == DdsFormat::L8;
  const std::int64_t result = table.NewImage(kWorkingImage, h->width, h->height, 32, whiteFill ? Rgb(255, 255, 255) : 0);
  if (!result) return 0;
  std::optional<DrawingContext> dc = table.StartDrawing(kWorkingImage);
  if (!dc) {
    table.ReleaseImage(kWorkingImage);
    return 0;
  }
  const ByteView data = bytes.subspan(h->dataOffset, static_cast<std::size_t>(h->dataBytes));
  if (IsBlockFormat(h->format)) {
    DecodeBlocks(data, *h, dc->Address(), dc->Pitch());
  } else {
    const ByteView palette = h->format == DdsFormat::P8 ? bytes.subspan(kDataOffset, kPaletteBytes) : ByteView();
    DecodePlain(data, palette, *h, dc->Address(), dc->Pitch());
  }
  return result;
}

std::int64_t ReadDds(ImageTable& table, const std::string& path) {
  std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path);
  if (!bytes) return 0;
  return DecodeDds(*bytes, table);
}

}  // namespace rastello
