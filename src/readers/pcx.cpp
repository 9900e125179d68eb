#include "readers/pcx.h"

#include <algorithm>

#include "core/failure.h"
#include "core/file_io.h"

namespace rastello {
namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kPaletteSize = 768;

struct Header {
  int width = 0;
  int height = 0;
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
  if (manufacturer != 10) {
    SetFailure(FailureKind::BadSignature, "not a PCX file");
    return false;
  }
  if (version != 5 || encoding != 1 || bitsPerPixel != 8 || planes != 1) {
    SetFailure(FailureKind::Unsupported, "unsupported PCX: version " + std::to_string(version) + ", encoding " +
                                             std::to_string(encoding) + ", " + std::to_string(bitsPerPixel) +
                                             " bits, " + std::to_string(planes) + " planes");
    return false;
  }
  // The rows are bytesPerLine long, padded to even; the picture is what
  // Xmin..Xmax names, never more than a row holds.
  const int width = std::min<int>(xMax - xMin + 1, bytesPerLine);
  const int height = yMax - yMin + 1;
  if (width < 1 || height < 1 || height > kMaxImageSide) {
    SetFailure(height > kMaxImageSide ? FailureKind::TooLarge : FailureKind::Corrupt,
               "PCX size " + std::to_string(width) + " x " + std::to_string(height));
    return false;
  }
  header = {width, height, bytesPerLine};
  return true;
}

}  // namespace

std::int64_t DecodePcx(ByteView bytes, ImageTable& table) {
  // The extension alone chose this reader: say first whether it is a PCX at all.
  if (bytes.empty() || bytes[0] != 10) {
    SetFailure(FailureKind::BadSignature, "not a PCX file");
    return 0;
  }
  if (bytes.size() <= kHeaderSize + kPaletteSize) {
    SetFailure(FailureKind::Truncated, "PCX files are longer than 896 bytes");
    return 0;
  }
  Header h;
  if (!ValidateHeader(bytes, h)) return 0;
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
