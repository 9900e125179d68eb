#include "readers/pcx.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/failure.h"
#include "core/file_io.h"

namespace rastello {
namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kPaletteSize = 768;
constexpr std::size_t kEgaPaletteOffset = 16;

// The kinds of picture read: the 256-colour kind with its palette at the
// end of the file, and the monochrome, 16-colour planar and 24-bit kinds
// that other programs write too.
enum class Kind { Palette256, Mono, Planar16, Rgb24 };

struct Header {
  Kind kind = Kind::Palette256;
  int version = 5;
  int width = 0;
  int height = 0;
  int planes = 1;
  int bytesPerLine = 0;
};

// Fills the header only when the file is a kind this reader decodes.
bool ValidateHeader(ByteView bytes, Header& header) {
  ByteReader r(bytes);
  const std::uint8_t manufacturer = r.U8();
  const std::uint8_t version = r.U8();
  const std::uint8_t encoding = r.U8();
  const std::uint8_t bitsPerPixel = r.U8();
  const std::int16_t xMin = r.S16le();
  const std::int16_t yMin = r.S16le();
  const std::int16_t xMax = r.S16le();
  const std::int16_t yMax = r.S16le();
  r.Seek(65);
  const std::uint8_t planes = r.U8();
  const std::int16_t bytesPerLine = r.S16le();
  if (manufacturer != 10 || r.Truncated()) {
    SetFailure(FailureKind::BadSignature, "not a PCX file");
    return false;
  }
  Kind kind = Kind::Palette256;
  if (bitsPerPixel == 8 && planes == 1 && version == 5) {
    kind = Kind::Palette256;
  } else if (bitsPerPixel == 1 && planes == 1 && version <= 5) {
    kind = Kind::Mono;
  } else if (bitsPerPixel == 1 && planes == 4 && version <= 5) {
    kind = Kind::Planar16;
  } else if (bitsPerPixel == 8 && planes == 3 && version == 5) {
    kind = Kind::Rgb24;
  } else {
    SetFailure(FailureKind::Unsupported, "unsupported PCX: version " + std::to_string(version) + ", " +
                                             std::to_string(bitsPerPixel) + " bits, " + std::to_string(planes) +
                                             " planes");
    return false;
  }
  if (encoding != 1) {
    SetFailure(FailureKind::Unsupported, "unsupported PCX: encoding " + std::to_string(encoding));
    return false;
  }
  // The rows are bytesPerLine long per plane, padded to even; the picture
  // is what Xmin..Xmax names, never more than a row holds.
  const int width = std::min<int>(xMax - xMin + 1, bytesPerLine * (8 / bitsPerPixel));
  const int height = yMax - yMin + 1;
  if (width < 1 || height < 1 || height > kMaxImageSide || width > kMaxImageSide) {
    SetFailure(height > kMaxImageSide || width > kMaxImageSide ? FailureKind::TooLarge : FailureKind::Corrupt,
               "PCX size " + std::to_string(width) + " x " + std::to_string(height));
    return false;
  }
  header = {kind, version, width, height, planes, bytesPerLine};
  return true;
}

// One row's bytes of every plane, run-length decoded from `pos` on; a run
// past the row's end is dropped there. False when the data ends first.
bool DecodeRow(ByteView data, std::size_t& pos, std::vector<std::uint8_t>& row) {
  std::size_t x = 0;
  while (x < row.size()) {
    if (pos >= data.size()) return false;
    std::size_t count = 1;
    std::uint8_t value = data[pos++];
    if ((value & 0xC0) == 0xC0) {
      count = value & 0x3F;
      if (pos >= data.size()) return false;
      value = data[pos++];
    }
    const std::size_t end = std::min(x + count, row.size());
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(x), row.begin() + static_cast<std::ptrdiff_t>(end), value);
    x += count;
  }
  return true;
}

// The kinds without the trailing palette: any truncation fails the load.
std::int64_t DecodeOther(const Header& h, ByteView bytes, ImageTable& table) {
  // Monochrome takes entries 0 and 1 of the header's palette (black and
  // white when both are alike); version 3 files carry no palette: the
  // standard EGA colours.
  std::array<std::uint8_t, 48> palette{};
  if (h.kind == Kind::Planar16 && h.version == 3) {
    for (int i = 0; i < 16; ++i) {
      const int high = i & 8 ? 0x55 : 0;
      palette[3 * i] = static_cast<std::uint8_t>((i & 4 ? 0xAA : 0) + high);
      palette[3 * i + 1] = static_cast<std::uint8_t>((i == 6 ? 0x55 : i & 2 ? 0xAA : 0) + high);
      palette[3 * i + 2] = static_cast<std::uint8_t>((i & 1 ? 0xAA : 0) + high);
    }
  } else {
    std::copy_n(bytes.begin() + kEgaPaletteOffset, palette.size(), palette.begin());
  }
  if (h.kind == Kind::Mono && std::equal(palette.begin(), palette.begin() + 3, palette.begin() + 3)) {
    std::fill_n(palette.begin(), 3, 0);
    std::fill_n(palette.begin() + 3, 3, 255);
  }
  const ByteView data = bytes.subspan(kHeaderSize);
  if (!table.NewImage(1, h.width, h.height, 24, 0)) return 0;
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  if (!dc) return 1;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(h.planes) * static_cast<std::size_t>(h.bytesPerLine));
  const std::size_t line = static_cast<std::size_t>(h.bytesPerLine);
  std::size_t pos = 0;
  for (int y = 0; y < h.height; ++y) {
    if (!DecodeRow(data, pos, row)) {
      dc.reset();
      table.ReleaseImage(1);
      SetFailure(FailureKind::Truncated, "PCX data ends in row " + std::to_string(y + 1) + " of " +
                                             std::to_string(h.height));
      return 0;
    }
    std::uint8_t* out = dc->Address() + static_cast<std::int64_t>(h.height - 1 - y) * dc->Pitch();
    for (int x = 0; x < h.width; ++x, out += 3) {
      const std::size_t byte = static_cast<std::size_t>(x) / 8;
      const int bit = 7 - x % 8;
      if (h.kind == Kind::Rgb24) {
        out[0] = row[2 * line + static_cast<std::size_t>(x)];
        out[1] = row[line + static_cast<std::size_t>(x)];
        out[2] = row[static_cast<std::size_t>(x)];
        continue;
      }
      unsigned index = 0;
      for (int plane = 0; plane < h.planes; ++plane)
        index |= static_cast<unsigned>((row[static_cast<std::size_t>(plane) * line + byte] >> bit) & 1) << plane;
      out[0] = palette[3 * index + 2];
      out[1] = palette[3 * index + 1];
      out[2] = palette[3 * index];
    }
  }
  return 1;
}

}  // namespace

std::int64_t DecodePcx(ByteView bytes, ImageTable& table) {
  // The extension alone chose this reader: say first whether it is a PCX at all.
  if (bytes.empty() || bytes[0] != 10) {
    SetFailure(FailureKind::BadSignature, "not a PCX file");
    return 0;
  }
  Header h;
  if (bytes.size() < kHeaderSize) {
    SetFailure(FailureKind::Truncated, "PCX header is 128 bytes");
    return 0;
  }
  if (!ValidateHeader(bytes, h)) return 0;
  if (h.kind != Kind::Palette256) return DecodeOther(h, bytes, table);
  if (bytes.size() <= kHeaderSize + kPaletteSize) {
    SetFailure(FailureKind::Truncated, "256-colour PCX files are longer than 896 bytes");
    return 0;
  }
  const ByteView data = bytes.subspan(kHeaderSize, bytes.size() - kHeaderSize - kPaletteSize);
  // Whatever precedes them, the last 768 bytes are the palette.
  const ByteView palette = bytes.subspan(bytes.size() - kPaletteSize);
  if (!table.NewImage(1, h.width, h.height, 24, 0)) return 0;
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  if (!dc) return 1;
  std::size_t pos = 0;
  // Data that ends early leaves the remaining pixels black.
  for (int y = 0; y < h.height && pos < data.size(); ++y) {
    std::uint8_t* row = dc->Address() + static_cast<std::int64_t>(h.height - 1 - y) * dc->Pitch();
    int x = 0;
    while (x < h.bytesPerLine && pos < data.size()) {
      int count = 1;
      std::uint8_t index = data[pos++];
      if ((index & 0xC0) == 0xC0) {
        count = index & 0x3F;
        if (pos >= data.size()) break;
        index = data[pos++];
      }
      // A run past the row's end is dropped there; so is the pad column.
      const int end = std::min(x + count, h.width);
      const std::uint8_t* c = palette.data() + index * 3;
      for (int i = x; i < end; ++i) {
        row[i * 3] = c[2];
        row[i * 3 + 1] = c[1];
        row[i * 3 + 2] = c[0];
      }
      x += count;
    }
  }
  return 1;
}

std::int64_t ReadPcx(ImageTable& table, const std::string& path) {
  std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path);
  if (!bytes) return 0;
  return DecodePcx(*bytes, table);
}

}  // namespace rastello
