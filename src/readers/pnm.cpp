#include "readers/pnm.h"

#include "core/failure.h"
#include "core/file_io.h"

namespace rastello {
namespace {

constexpr bool IsWhite(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A token's value: optional sign, then decimal digits up to the first other
// character; no digits give 0. Saturates instead of overflowing.
std::int64_t TokenValue(ByteView token) {
  std::size_t i = 0;
  while (i < token.size() && (token[i] == ' ' || token[i] == '\t')) ++i;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  std::int64_t value = 0;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
    value = value > (std::int64_t{1} << 40) ? value : value * 10 + (token[i] - '0');
  return negative ? -value : value;
}

struct Header {
  std::int64_t width = 0, height = 0, maxval = 0;
  std::size_t rasterStart = 0;
};

// Width, height and maxval from the bytes after the magic. A "#" starts a
// comment that runs to the end of its line, wherever it stands.
bool ParseHeader(ByteView text, Header& header) {
  std::int64_t values[3];
  int found = 0;
  std::size_t p = 0;
  while (found < 3) {
    while (p < text.size() && IsWhite(text[p])) ++p;
    if (p >= text.size()) return false;
    const std::size_t start = p;
    while (p < text.size() && !IsWhite(text[p]) && text[p] != '#') ++p;
    const std::size_t end = p;
    if (p < text.size() && text[p] == '#') {
      while (p < text.size() && text[p] != '\n' && text[p] != '\r') ++p;
    }
    // A token must be ended by a whitespace byte inside the buffer.
    if (p >= text.size()) return false;
    if (end == start) continue;  // a comment alone
    values[found++] = TokenValue(text.subspan(start, end - start));
    ++p;  // the whitespace byte that ends the token
  }
  header.width = values[0];
  header.height = values[1];
  header.maxval = values[2];
  header.rasterStart = p;
  return true;
}

}  // namespace

std::int64_t DecodePnm(ByteView bytes, ImageTable& table) {
  // The signature first: a short file of another kind is not "too short".
  int bytesPerPixel = 0;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '5') {
    bytesPerPixel = 1;
  } else if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '6') {
    bytesPerPixel = 3;
  } else {
    SetFailure(FailureKind::BadSignature, "not a binary PPM or PGM");
    return 0;
  }
  if (bytes.size() < 12) {
    SetFailure(FailureKind::Truncated, "PNM files are at least 12 bytes");
    return 0;
  }
  const ByteView body = bytes.subspan(2);
  Header h;
  if (!ParseHeader(body, h)) {
    SetFailure(FailureKind::Truncated, "PNM header incomplete");
    return 0;
  }
  if (h.maxval != 255) {
    SetFailure(FailureKind::Unsupported, "unsupported PNM: maxval " + std::to_string(h.maxval));
    return 0;
  }
  if (h.width < 1 || h.height < 1) {
    SetFailure(FailureKind::Corrupt, "PNM size " + std::to_string(h.width) + " x " + std::to_string(h.height));
    return 0;
  }
  if (h.width > kMaxImageSide || h.height > kMaxImageSide) {
    SetFailure(FailureKind::TooLarge, "PNM size " + std::to_string(h.width) + " x " + std::to_string(h.height));
    return 0;
  }
  const ByteView raster = body.subspan(h.rasterStart);
  const std::int64_t rowBytes = h.width * bytesPerPixel;
  if (static_cast<std::int64_t>(raster.size()) < rowBytes * h.height) {
    SetFailure(FailureKind::Truncated, "PNM raster has " + std::to_string(raster.size()) + " of " +
                                           std::to_string(rowBytes * h.height) + " bytes");
    return 0;
  }
  const std::int64_t result = table.NewImage(1, static_cast<int>(h.width), static_cast<int>(h.height), 24, 0);
  if (!result) return 0;
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  if (!dc) {
    table.ReleaseImage(1);
    return 0;
  }
  const std::uint8_t* s = raster.data();
  for (int y = 0; y < h.height; ++y) {
    std::uint8_t* d = dc->Address() + static_cast<std::int64_t>(h.height - 1 - y) * dc->Pitch();
    if (bytesPerPixel == 3) {
      for (int x = 0; x < h.width; ++x, s += 3, d += 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      }
    } else {
      for (int x = 0; x < h.width; ++x, ++s, d += 3) d[0] = d[1] = d[2] = *s;
    }
  }
  return result;
}

std::int64_t ReadPnm(ImageTable& table, const std::string& path) {
  std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path);
  if (!bytes) return 0;
  return DecodePnm(*bytes, table);
}

}  // namespace rastello
