#include "readers/pnm.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/file_io.h"
#include "core/native_path.h"
#include "core/red_blue.h"

namespace rastello {
namespace {

constexpr bool IsWhite(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The plain forms' rasters, and the PAM header, take any C space.
constexpr bool IsSpace(std::uint8_t c) { return IsWhite(c) || c == '\v' || c == '\f'; }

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

// What the header says; only the validator below fills it.
struct Header {
  std::int64_t width = 0, height = 0, maxval = 0;
  int channels = 1;     // samples per pixel in the file: 1, 2 (grey + alpha), 3, 4 (RGB + alpha)
  bool plain = false;   // P1, P2, P3: samples as decimal text
  bool bitmap = false;  // P1, P4: one bit per pixel, 1 is black
  std::size_t rasterStart = 0;  // from the start of the file
};

// `count` numbers from the bytes after the magic (width, height and, but
// for bitmaps, maxval). A "#" starts a comment that runs to the end of its
// line, wherever it stands.
bool ParseNumbers(ByteView text, int count, std::int64_t* values, std::size_t& end) {
  int found = 0;
  std::size_t p = 0;
  while (found < count) {
    while (p < text.size() && IsWhite(text[p])) ++p;
    if (p >= text.size()) return false;
    const std::size_t start = p;
    while (p < text.size() && !IsWhite(text[p]) && text[p] != '#') ++p;
    const std::size_t tokenEnd = p;
    if (p < text.size() && text[p] == '#') {
      while (p < text.size() && text[p] != '\n' && text[p] != '\r') ++p;
    }
    // A token must be ended by a whitespace byte inside the buffer.
    if (p >= text.size()) return false;
    if (tokenEnd == start) continue;  // a comment alone
    values[found++] = TokenValue(text.subspan(start, tokenEnd - start));
    ++p;  // the whitespace byte that ends the token
  }
  end = p;
  return true;
}

// PAM: "KEY value" lines up to ENDHDR; the raster starts after its line.
bool ParsePam(ByteView bytes, Header& h) {
  std::size_t p = 2;
  std::int64_t depth = -1;
  std::string tuple;
  bool ended = false;
  h.width = h.height = h.maxval = -1;
  while (!ended) {
    while (p < bytes.size() && IsSpace(bytes[p])) ++p;
    if (p >= bytes.size()) {
      SetFailure(FailureKind::Truncated, "PAM header has no ENDHDR");
      return false;
    }
    std::size_t lineEnd = p;
    while (lineEnd < bytes.size() && bytes[lineEnd] != '\n') ++lineEnd;
    const std::string_view line(reinterpret_cast<const char*>(bytes.data()) + p, lineEnd - p);
    p = lineEnd + 1;
    if (line.front() == '#') continue;
    const std::size_t keyEnd = std::min(line.size(), line.find_first_of(" \t\r\v\f"));
    const std::string_view key = line.substr(0, keyEnd);
    std::string_view value = line.substr(keyEnd);
    while (!value.empty() && IsSpace(static_cast<std::uint8_t>(value.front()))) value.remove_prefix(1);
    while (!value.empty() && IsSpace(static_cast<std::uint8_t>(value.back()))) value.remove_suffix(1);
    const ByteView number(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    if (key == "ENDHDR") {
      if (lineEnd >= bytes.size()) {
        SetFailure(FailureKind::Truncated, "PAM header ends without a raster");
        return false;
      }
      ended = true;
    } else if (key == "WIDTH") {
      h.width = TokenValue(number);
    } else if (key == "HEIGHT") {
      h.height = TokenValue(number);
    } else if (key == "DEPTH") {
      depth = TokenValue(number);
    } else if (key == "MAXVAL") {
      h.maxval = TokenValue(number);
    } else if (key == "TUPLTYPE") {
      tuple = std::string(value);
    }  // other keys are not ours to judge
  }
  h.rasterStart = p;
  struct Tuple {
    std::string_view name;
    int depth;
  };
  static constexpr Tuple kTuples[] = {{"GRAYSCALE", 1},     {"GRAYSCALE_ALPHA", 2},     {"RGB", 3},
                                      {"RGB_ALPHA", 4},     {"BLACKANDWHITE", 1},       {"BLACKANDWHITE_ALPHA", 2}};
  if (h.width < 0 || h.height < 0 || depth < 0 || h.maxval < 0) {
    SetFailure(FailureKind::Corrupt, "PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
    return false;
  }
  const auto known = std::find_if(std::begin(kTuples), std::end(kTuples), [&](const Tuple& t) { return t.name == tuple; });
  if (!tuple.empty() && known == std::end(kTuples)) {
    SetFailure(FailureKind::Unsupported, "unsupported PAM: tuple type " + tuple);
    return false;
  }
  if (depth < 1 || depth > 4 || (known != std::end(kTuples) && known->depth != depth)) {
    SetFailure(FailureKind::Unsupported, "unsupported PAM: depth " + std::to_string(depth) +
                                             (tuple.empty() ? std::string() : " for " + tuple));
    return false;
  }
  h.channels = static_cast<int>(depth);
  return true;
}

bool ParseHeader(ByteView bytes, Header& h) {
  const char kind = static_cast<char>(bytes[1]);
  if (kind == '7') return ParsePam(bytes, h);
  h.plain = kind >= '1' && kind <= '3';
  h.bitmap = kind == '1' || kind == '4';
  h.channels = kind == '3' || kind == '6' ? 3 : 1;
  std::int64_t values[3] = {0, 0, 1};
  std::size_t end = 0;
  if (!ParseNumbers(bytes.subspan(2), h.bitmap ? 2 : 3, values, end)) {
    SetFailure(FailureKind::Truncated, "PNM header incomplete");
    return false;
  }
  h.width = values[0];
  h.height = values[1];
  h.maxval = values[2];
  h.rasterStart = 2 + end;
  return true;
}

bool ValidateHeader(const Header& h) {
  if (h.maxval < 1 || h.maxval > 65535) {
    SetFailure(FailureKind::Unsupported, "unsupported PNM: maxval " + std::to_string(h.maxval));
    return false;
  }
  if (h.width < 1 || h.height < 1) {
    SetFailure(FailureKind::Corrupt, "PNM size " + std::to_string(h.width) + " x " + std::to_string(h.height));
    return false;
  }
  if (h.width > kMaxImageSide || h.height > kMaxImageSide) {
    SetFailure(FailureKind::TooLarge, "PNM size " + std::to_string(h.width) + " x " + std::to_string(h.height));
    return false;
  }
  return true;
}

// The samples of the raster, one at a time, as 0..maxval; false once the
// data runs out.
class SampleSource {
 public:
  SampleSource(const Header& h, ByteView raster) : h_(h), raster_(raster) {}

  bool Next(std::uint32_t& value) {
    if (h_.plain) return NextText(value);
    if (h_.bitmap) {
      // Rows of packed bits, each row starting on a byte.
      if (bit_ == 0) {
        if (pos_ >= raster_.size()) return false;
        byte_ = raster_[pos_++];
        bit_ = 8;
      }
      value = (byte_ >> --bit_) & 1;
      if (++column_ == h_.width) {
        column_ = 0;
        bit_ = 0;
      }
      return true;
    }
    const std::size_t size = h_.maxval > 255 ? 2 : 1;
    if (raster_.size() - pos_ < size) return false;
    value = size == 2 ? static_cast<std::uint32_t>(raster_[pos_] << 8 | raster_[pos_ + 1]) : raster_[pos_];
    pos_ += size;
    return true;
  }

 private:
  bool NextText(std::uint32_t& value) {
    for (;;) {
      while (pos_ < raster_.size() && IsSpace(raster_[pos_])) ++pos_;
      if (pos_ < raster_.size() && raster_[pos_] == '#') {
        while (pos_ < raster_.size() && raster_[pos_] != '\n' && raster_[pos_] != '\r') ++pos_;
        continue;
      }
      break;
    }
    if (pos_ >= raster_.size() || raster_[pos_] < '0' || raster_[pos_] > '9') return false;
    if (h_.bitmap) {  // plain bits need no space between them
      value = raster_[pos_++] == '0' ? 0 : 1;
      return true;
    }
    std::uint64_t v = 0;
    while (pos_ < raster_.size() && raster_[pos_] >= '0' && raster_[pos_] <= '9') {
      v = std::min<std::uint64_t>(v * 10 + (raster_[pos_] - '0'), 1u << 20);
      ++pos_;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
  }

  const Header& h_;
  ByteView raster_;
  std::size_t pos_ = 0;
  std::uint8_t byte_ = 0;
  int bit_ = 0;
  std::int64_t column_ = 0;
};

// Grey of 8 bits or fewer goes the deep way too where deep samples are
// wanted, so that it stays grey (at 8 significant bits).
bool KeepsGreyDeep(const Header& h) { return !h.bitmap && h.channels <= 2 && h.maxval <= 255 && DeepSamplesWanted(); }

// Samples above 8 bits kept (and grey of 8): each widened to 16 bits (values above maxval
// count as maxval), the channels as the file has them. The raster's size
// was checked by the caller.
std::int64_t DecodeDeep(const Header& h, ByteView raster, ImageTable& table) {
  const std::uint32_t maxval = static_cast<std::uint32_t>(h.maxval);
  // Writers may keep a maxval of whole bits (1023, 4095); any other goes
  // out at 65535, which holds its levels exactly.
  const int bits = BitsFor(maxval);
  const bool wholeBits = maxval == (std::uint32_t{1} << bits) - 1;
  std::unique_ptr<DeepPicture> deep =
      CreateDeepPicture(h.width, h.height, h.channels, maxval <= 255 ? 8 : wholeBits ? bits : 16);
  if (!deep) return 0;
  // Binary bytes of maxval 255 (the common grey file) widen as they are.
  const bool bytes = !h.plain && !h.bitmap && maxval == 255;
  const std::size_t rowSamples = static_cast<std::size_t>(deep->RowSamples());
  SampleSource samples(h, raster);
  for (int y = 0; y < deep->height; ++y) {
    std::uint16_t* d = deep->Row(y);
    if (bytes) {
      const std::uint8_t* s = raster.data() + static_cast<std::size_t>(y) * rowSamples;
      for (std::size_t i = 0; i < rowSamples; ++i) d[i] = static_cast<std::uint16_t>(s[i] * 257);
      continue;
    }
    for (std::size_t i = 0; i < rowSamples; ++i) {
      std::uint32_t v = 0;
      if (!samples.Next(v)) {
        SetFailure(FailureKind::Truncated, "PNM raster ends at row " + std::to_string(y) + " of " +
                                               std::to_string(h.height));
        return 0;
      }
      d[i] = WidenSample(std::min(v, maxval), maxval);
    }
  }
  const bool alpha = deep->HasAlpha();
  const std::int64_t result = table.StoreDeepImage(1, std::move(deep), alpha ? 32 : 24, 0);
  if (result)
    if (const std::shared_ptr<Image> image = table.Edit(1)) image->facts.sourceBits = bits;
  return result;
}

// Any form but the binary 8-bit P5/P6: samples scaled to 8 bits with
// rounding (values above maxval count as maxval), bitmaps' 1 as black.
std::int64_t DecodeGeneral(const Header& h, ByteView raster, ImageTable& table) {
  if (!h.plain) {
    const std::int64_t sampleBytes = h.maxval > 255 ? 2 : 1;
    const std::int64_t need = h.bitmap ? (h.width + 7) / 8 * h.height : h.width * h.height * h.channels * sampleBytes;
    if (static_cast<std::int64_t>(raster.size()) < need) {
      SetFailure(FailureKind::Truncated, "PNM raster has " + std::to_string(raster.size()) + " of " +
                                             std::to_string(need) + " bytes");
      return 0;
    }
  } else {
    // Text samples take a digit each and a space between numbers (plain bits
    // need none): a file too short for them fails before its picture exists.
    const std::int64_t samples = h.width * h.height * h.channels;
    const std::int64_t least = h.bitmap ? samples : 2 * samples - 1;
    if (static_cast<std::int64_t>(raster.size()) < least) {
      SetFailure(FailureKind::Truncated, "PNM raster has " + std::to_string(raster.size()) + " bytes, fewer than " +
                                             std::to_string(least) + " for its " + std::to_string(samples) +
                                             " samples");
      return 0;
    }
  }
  if ((h.maxval > 255 && !h.bitmap && DeepSamplesWanted()) || KeepsGreyDeep(h)) return DecodeDeep(h, raster, table);
  const bool alpha = h.channels == 2 || h.channels == 4;
  const std::int64_t result =
      table.NewImage(1, static_cast<int>(h.width), static_cast<int>(h.height), alpha ? 32 : 24, alpha ? -1 : 0);
  if (!result) return 0;
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  if (!dc) {
    table.ReleaseImage(1);
    return 0;
  }
  SampleSource samples(h, raster);
  const std::uint32_t maxval = static_cast<std::uint32_t>(h.maxval);
  const int bytesPerPixel = alpha ? 4 : 3;
  for (std::int64_t y = 0; y < h.height; ++y) {
    std::uint8_t* d = dc->Address() + (h.height - 1 - y) * dc->Pitch();
    for (std::int64_t x = 0; x < h.width; ++x, d += bytesPerPixel) {
      std::uint8_t s[4];
      for (int c = 0; c < h.channels; ++c) {
        std::uint32_t v = 0;
        if (!samples.Next(v)) {
          dc.reset();
          table.ReleaseImage(1);
          SetFailure(FailureKind::Truncated, "PNM raster ends at row " + std::to_string(y) + " of " +
                                                 std::to_string(h.height));
          return 0;
        }
        if (h.bitmap) v = v ? 0 : 1;
        s[c] = static_cast<std::uint8_t>((std::min(v, maxval) * 255 + maxval / 2) / maxval);
      }
      if (h.channels >= 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      } else {
        d[0] = d[1] = d[2] = s[0];
      }
      if (alpha) d[3] = s[h.channels - 1];
    }
  }
  if (h.maxval > 255)
    if (const std::shared_ptr<Image> image = table.Edit(1)) image->facts.sourceBits = BitsFor(maxval);
  return result;
}

// Picture rows [first, first + rows) of a binary 8-bit P5 or P6 raster,
// starting at s, into the pixel memory (BGR, bottom-up).
void PutBinaryRows(const Header& h, const std::uint8_t* s, std::int64_t first, std::int64_t rows,
                   const DrawingContext& dc) {
  const std::size_t width = static_cast<std::size_t>(h.width);
  for (std::int64_t y = first; y < first + rows; ++y) {
    std::uint8_t* d = dc.Address() + (h.height - 1 - y) * dc.Pitch();
    if (h.channels == 3) {
      SwapRedBlue24(s, d, width);
      s += width * 3;
    } else {
      for (std::size_t x = 0; x < width; ++x, ++s, d += 3) d[0] = d[1] = d[2] = *s;
    }
  }
}

// Files from this size on, when they are binary 8-bit P5 or P6, are read a
// piece at a time straight into the picture: the whole file is never held
// beside it. Their headers must lie in the first kHeadBytes.
constexpr std::int64_t kStreamFrom = std::int64_t{1} << 20;
constexpr std::size_t kHeadBytes = 4096;
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// The streamed read. Answers -1 when the file is not of that kind (the
// caller then reads it whole, which reports what is wrong with it).
std::int64_t StreamBinaryPnm(ImageTable& table, const std::string& path) {
  // Small files are read whole without being opened here first.
  const std::int64_t size = FileSize(path);
  if (size < kStreamFrom) return -1;
  InputFile file(OpenFile(path, "rb"));
  if (!file) return -1;
  std::uint8_t head[kHeadBytes];
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  if (got < sizeof head || head[0] != 'P' || (head[1] != '5' && head[1] != '6')) return -1;
  Header h;
  if (!ParseHeader(ByteView(head, got), h) || !ValidateHeader(h) || h.maxval != 255 || KeepsGreyDeep(h)) {
    ClearFailure();
    return -1;
  }
  const std::int64_t rowBytes = h.width * h.channels;
  if (size - static_cast<std::int64_t>(h.rasterStart) < rowBytes * h.height) return -1;  // truncated
  if (std::fseek(file.get(), static_cast<long>(h.rasterStart), SEEK_SET) != 0) return -1;

  const std::int64_t result = table.NewImage(1, static_cast<int>(h.width), static_cast<int>(h.height), 24, 0);
  if (!result) return 0;
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  const std::int64_t rowsPerPiece = std::clamp<std::int64_t>(static_cast<std::int64_t>(kPieceBytes) / rowBytes, 1, h.height);
  std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(rowsPerPiece * rowBytes)]);
  if (!dc || !piece) {
    table.ReleaseImage(1);
    if (!piece) SetFailure(FailureKind::OutOfMemory, "PNM row buffer");
    return 0;
  }
  for (std::int64_t first = 0; first < h.height; first += rowsPerPiece) {
    const std::int64_t rows = std::min(rowsPerPiece, h.height - first);
    const auto bytes = static_cast<std::size_t>(rows * rowBytes);
    // The file was long enough when measured; it may have shrunk since.
    if (std::fread(piece.get(), 1, bytes, file.get()) != bytes) {
      dc.reset();
      table.ReleaseImage(1);
      SetFailure(FailureKind::Io, "the file could not be read completely");
      return 0;
    }
    PutBinaryRows(h, piece.get(), first, rows, *dc);
  }
  return result;
}

// XV thumbnails: "P7 332", comment lines, then width, height and 255 as in
// a PPM header, then a byte per pixel of 3 bits red, 3 green, 2 blue.
std::int64_t DecodeXvThumbnail(ByteView bytes, ImageTable& table) {
  std::size_t p = 0;
  while (p < bytes.size() && bytes[p] != '\n') ++p;
  std::int64_t values[3] = {};
  std::size_t end = 0;
  if (p >= bytes.size() || !ParseNumbers(bytes.subspan(p + 1), 3, values, end)) {
    SetFailure(FailureKind::Truncated, "XV thumbnail header incomplete");
    return 0;
  }
  Header h;
  h.width = values[0];
  h.height = values[1];
  h.maxval = values[2];
  if (h.maxval != 255) {
    SetFailure(FailureKind::Unsupported, "unsupported XV thumbnail: maxval " + std::to_string(h.maxval));
    return 0;
  }
  if (!ValidateHeader(h)) return 0;
  const ByteView raster = bytes.subspan(p + 1 + end);
  const std::int64_t need = h.width * h.height;
  if (static_cast<std::int64_t>(raster.size()) < need) {
    SetFailure(FailureKind::Truncated, "XV thumbnail raster has " + std::to_string(raster.size()) + " of " +
                                           std::to_string(need) + " bytes");
    return 0;
  }
  const std::int64_t result = table.NewImage(1, static_cast<int>(h.width), static_cast<int>(h.height), 24, 0);
  if (!result) return 0;
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  if (!dc) {
    table.ReleaseImage(1);
    return 0;
  }
  // Each field scaled to 8 bits with rounding, as other samples are.
  const auto scale = [](unsigned v, unsigned max) { return static_cast<std::uint8_t>((v * 255 + max / 2) / max); };
  const std::uint8_t* s = raster.data();
  for (std::int64_t y = 0; y < h.height; ++y) {
    std::uint8_t* d = dc->Address() + (h.height - 1 - y) * dc->Pitch();
    for (std::int64_t x = 0; x < h.width; ++x, ++s, d += 3) {
      d[0] = scale(*s & 3u, 3);
      d[1] = scale(*s >> 2 & 7u, 7);
      d[2] = scale(*s >> 5, 7);
    }
  }
  return result;
}

}  // namespace

bool IsXvThumbnail(ByteView head) {
  constexpr std::string_view kMagic = "P7 332";
  return head.size() > kMagic.size() && std::memcmp(head.data(), kMagic.data(), kMagic.size()) == 0 &&
         IsWhite(head[kMagic.size()]);
}

std::int64_t DecodePnm(ByteView bytes, ImageTable& table) {
  // The signature first: a short file of another kind is not "too short".
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7') {
    SetFailure(FailureKind::BadSignature, "not a PPM, PGM, PBM or PAM file");
    return 0;
  }
  // Not a PAM, though it starts as one.
  if (IsXvThumbnail(bytes)) return DecodeXvThumbnail(bytes, table);
  const bool p5p6 = bytes[1] == '5' || bytes[1] == '6';
  if (p5p6 ? bytes.size() < 12 : bytes.size() < 3) {
    SetFailure(FailureKind::Truncated, "PNM files are at least 12 bytes");
    return 0;
  }
  Header h;
  if (!ParseHeader(bytes, h) || !ValidateHeader(h)) return 0;
  const ByteView raster = bytes.subspan(std::min(h.rasterStart, bytes.size()));
  if (!p5p6 || h.maxval != 255 || KeepsGreyDeep(h)) return DecodeGeneral(h, raster, table);

  const int bytesPerPixel = h.channels;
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
  PutBinaryRows(h, raster.data(), 0, h.height, *dc);
  return result;
}

std::int64_t ReadPnm(ImageTable& table, const std::string& path) {
  const std::int64_t streamed = StreamBinaryPnm(table, path);
  if (streamed >= 0) return streamed;
  std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path);
  if (!bytes) return 0;
  return DecodePnm(*bytes, table);
}

}  // namespace rastello
