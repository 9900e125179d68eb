#include "readers/ilbm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/failure.h"
#include "core/file_io.h"

namespace rastello {
namespace {

constexpr std::uint32_t ChunkId(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 8 | static_cast<std::uint8_t>(s[3]);
}

constexpr std::uint32_t kForm = ChunkId("FORM");
constexpr std::uint32_t kIlbm = ChunkId("ILBM");
constexpr std::uint32_t kPbm = ChunkId("PBM ");
constexpr std::uint32_t kBmhd = ChunkId("BMHD");
constexpr std::uint32_t kCamg = ChunkId("CAMG");
constexpr std::uint32_t kCmap = ChunkId("CMAP");
constexpr std::uint32_t kBody = ChunkId("BODY");

constexpr std::uint32_t kCamgHam = 0x800;
constexpr std::uint32_t kCamgHalfBrite = 0x80;
constexpr int kMaskingInterleaved = 1;

struct Header {
  bool present = false;
  int width = 0;
  int height = 0;
  int planes = 0;
  int masking = 0;
  int compression = 0;
  std::size_t rowBytes = 0;  // one plane row: width bits padded to 16
};

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
};
using Palette = std::array<Colour, 256>;

struct Picture {
  Header header;
  bool chunky = false;
  std::uint32_t viewMode = 0;
  std::size_t cmapEntries = 0;
  Palette palette{};
};

// Missing bytes of a short chunk read as zero.
std::uint8_t ByteAt(ByteView b, std::size_t off) { return PeekU8(b, off); }
std::uint16_t U16At(ByteView b, std::size_t off) {
  return static_cast<std::uint16_t>(ByteAt(b, off) << 8 | ByteAt(b, off + 1));
}

// The picture data as one stream, raw or ByteRun1-packed. A ByteRun1 run
// may cross rows; whatever the picture does not take is never produced,
// and bytes past the end of the BODY read as zero.
class BodyStream {
 public:
  BodyStream(ByteView data, bool packed) : data_(data), packed_(packed) {}

  // Nothing left: every further byte reads as zero.
  bool Exhausted() const { return pos_ >= data_.size() && repeat_ == 0; }

  void Read(std::uint8_t* out, std::size_t n) {
    if (n == 0) return;  // rows of no planes: out may be null
    if (!packed_) {
      const std::size_t k = std::min(n, data_.size() - pos_);
      if (k) std::memcpy(out, data_.data() + pos_, k);
      pos_ += k;
      std::memset(out + k, 0, n - k);
      return;
    }
    while (n > 0) {
      if (repeat_ > 0) {
        const std::size_t k = std::min(n, repeat_);
        std::memset(out, value_, k);
        out += k;
        n -= k;
        repeat_ -= k;
      } else if (literal_ > 0 && pos_ < data_.size()) {
        const std::size_t k = std::min({n, literal_, data_.size() - pos_});
        std::memcpy(out, data_.data() + pos_, k);
        out += k;
        n -= k;
        pos_ += k;
        literal_ -= k;
      } else if (pos_ >= data_.size()) {
        std::memset(out, 0, n);
        return;
      } else {
        const auto control = static_cast<std::int8_t>(data_[pos_++]);
        if (control >= 0) {
          literal_ = static_cast<std::size_t>(control) + 1;
        } else if (control != -128) {
          repeat_ = static_cast<std::size_t>(1 - control);
          value_ = pos_ < data_.size() ? data_[pos_++] : 0;
        }
      }
    }
  }

 private:
  ByteView data_;
  bool packed_;
  std::size_t pos_ = 0;
  std::size_t literal_ = 0;
  std::size_t repeat_ = 0;
  std::uint8_t value_ = 0;
};

std::uint8_t* RowAt(DrawingContext& dc, int y) {
  return dc.Address() + static_cast<std::int64_t>(dc.Height() - 1 - y) * dc.Pitch();
}

void Put(std::uint8_t* row, int x, Colour c) {
  std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * 3;
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
}

// Runs decodeRow for every row. Once the data has run out, the rows left
// read only zeros and come out alike: one is decoded, the rest copied, so a
// short file claiming a large picture costs no more than its first rows.
template <class DecodeRow>
void DecodeRows(BodyStream& stream, DrawingContext& dc, DecodeRow decodeRow) {
  for (int y = 0; y < dc.Height(); ++y) {
    const bool zeros = stream.Exhausted();
    decodeRow(RowAt(dc, y));
    if (zeros) {
      for (int rest = y + 1; rest < dc.Height(); ++rest)
        std::memcpy(RowAt(dc, rest), RowAt(dc, y), static_cast<std::size_t>(dc.Width()) * 3);
      return;
    }
  }
}

// Collects each pixel's value from the plane rows of one picture row: plane
// p gives bit p. Planes from `firstFolded` on are folded into bit
// `firstFolded`, which is all the callers need to tell such values apart.
void GatherPlanes(const std::uint8_t* row, std::size_t rowBytes, int planes, int firstFolded,
                  std::vector<std::uint32_t>& values) {
  std::fill(values.begin(), values.end(), 0);
  const int width = static_cast<int>(values.size());
  for (int p = 0; p < planes; ++p) {
    const std::uint8_t* src = row + static_cast<std::size_t>(p) * rowBytes;
    const std::uint32_t bit = std::uint32_t{1} << std::min(p, firstFolded);
    for (int x0 = 0; x0 < width; x0 += 8) {
      const std::uint8_t byte = src[x0 >> 3];
      if (!byte) continue;
      const int end = std::min(x0 + 8, width);
      for (int x = x0; x < end; ++x)
        if (byte & (0x80 >> (x - x0))) values[x] |= bit;
    }
  }
}

void DecodePlanar(Picture& pic, BodyStream& stream, DrawingContext& dc) {
  const Header& h = pic.header;
  Palette& palette = pic.palette;
  if (pic.viewMode & kCamgHalfBrite) {
    // In order, each step reading entry j as it stands then.
    const std::size_t last = std::min<std::size_t>(pic.cmapEntries, 256 - 32);
    for (std::size_t j = 0; j < last; ++j) {
      const Colour c = palette[j];
      palette[j + 32] = {static_cast<std::uint8_t>(c.r >> 1), static_cast<std::uint8_t>(c.g >> 1),
                         static_cast<std::uint8_t>(c.b >> 1)};
    }
  }
  const bool ham = (pic.viewMode & kCamgHam) != 0;
  const int hamBits = h.planes > 6 ? 6 : 4;
  const std::uint32_t hamMask = (1u << hamBits) - 1;
  const int hamShift = 8 - hamBits;
  const int planeRows = h.planes + (h.masking == kMaskingInterleaved ? 1 : 0);
  std::vector<std::uint8_t> row(h.rowBytes * static_cast<std::size_t>(planeRows));
  std::vector<std::uint32_t> index(static_cast<std::size_t>(h.width));
  DecodeRows(stream, dc, [&](std::uint8_t* out) {
    stream.Read(row.data(), row.size());
    // Planes from 8 on only matter as "index 256 or more".
    GatherPlanes(row.data(), h.rowBytes, h.planes, 8, index);
    Colour previous;
    for (int x = 0; x < h.width; ++x) {
      const std::uint32_t i = index[x];
      Colour c;
      if (!ham) {
        if (i < 256) c = palette[i];
      } else {
        const std::uint32_t control = i >> hamBits;
        const auto data = static_cast<std::uint8_t>((i & hamMask) << hamShift);
        c = previous;
        switch (control) {
          case 0: c = palette[i & hamMask]; break;
          case 1: c.b = data; break;
          case 2: c.r = data; break;
          case 3: c.g = data; break;
          default: break;
        }
      }
      Put(out, x, c);
      previous = c;
    }
  });
}

void DecodeTrueColour(const Header& h, BodyStream& stream, DrawingContext& dc) {
  const int planeRows = h.planes + (h.masking == kMaskingInterleaved ? 1 : 0);
  std::vector<std::uint8_t> row(h.rowBytes * static_cast<std::size_t>(planeRows));
  std::vector<std::uint32_t> value(static_cast<std::size_t>(h.width));
  DecodeRows(stream, dc, [&](std::uint8_t* out) {
    stream.Read(row.data(), row.size());
    GatherPlanes(row.data(), h.rowBytes, 24, 24, value);
    for (int x = 0; x < h.width; ++x) {
      const std::uint32_t v = value[x];
      Put(out, x, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16)});
    }
  });
}

void DecodeChunky(const Picture& pic, BodyStream& stream, DrawingContext& dc) {
  const Header& h = pic.header;
  const int bytesPerPixel = h.planes == 24 ? 3 : 1;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(h.width) * bytesPerPixel);
  DecodeRows(stream, dc, [&](std::uint8_t* out) {
    stream.Read(row.data(), row.size());
    for (int x = 0; x < h.width; ++x) {
      const std::uint8_t* s = row.data() + static_cast<std::size_t>(x) * bytesPerPixel;
      Put(out, x, bytesPerPixel == 3 ? Colour{s[0], s[1], s[2]} : pic.palette[s[0]]);
    }
  });
}

std::int64_t DecodeBody(Picture& pic, ByteView body, ImageTable& table) {
  const Header& h = pic.header;
  if (!h.present) {
    SetFailure(FailureKind::Corrupt, "IFF BODY before BMHD");
    return 0;
  }
  // Checked here so that a refused size leaves image number 1 as it was.
  if (h.width < 1 || h.height < 1 || h.width > kMaxImageSide || h.height > kMaxImageSide) {
    SetFailure(h.width < 1 || h.height < 1 ? FailureKind::Corrupt : FailureKind::TooLarge,
               "IFF picture size " + std::to_string(h.width) + " x " + std::to_string(h.height));
    return 0;
  }
  const std::int64_t handle = table.NewImage(1, h.width, h.height, 24, 0);
  if (!handle) return 0;
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  if (!dc) return handle;
  // Compression values other than 1 are taken as uncompressed data.
  BodyStream stream(body, h.compression == 1);
  if (pic.chunky)
    DecodeChunky(pic, stream, *dc);
  else if (h.planes == 24)
    DecodeTrueColour(h, stream, *dc);
  else
    DecodePlanar(pic, stream, *dc);
  return handle;
}

}  // namespace

std::int64_t DecodeIlbm(ByteView bytes, ImageTable& table) {
  ByteReader r(bytes);
  const std::uint32_t form = r.U32be();
  const auto formSize = static_cast<std::int32_t>(r.U32be());
  const std::uint32_t type = r.U32be();
  if (r.Truncated() || form != kForm || (type != kIlbm && type != kPbm)) {
    SetFailure(FailureKind::BadSignature, "not an IFF ILBM or PBM picture");
    return 0;
  }
  if (formSize <= 0 || static_cast<std::uint64_t>(formSize) >= bytes.size()) {
    // A FORM longer than the file is a file cut short.
    SetFailure(formSize <= 0 ? FailureKind::Corrupt : FailureKind::Truncated,
               "IFF FORM size " + std::to_string(formSize) + " in a file of " + std::to_string(bytes.size()) +
                   " bytes");
    return 0;
  }
  Picture pic;
  pic.chunky = type == kPbm;
  std::uint64_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    r.Seek(static_cast<std::size_t>(pos));
    const std::uint32_t id = r.U32be();
    const std::uint64_t size = r.U32be();
    const std::uint64_t padded = size + (size & 1);
    // A chunk running past the end of the file is cut there.
    const std::size_t start = static_cast<std::size_t>(pos) + 8;
    const std::size_t available = bytes.size() - start;
    const ByteView data = bytes.subspan(start, static_cast<std::size_t>(std::min<std::uint64_t>(size, available)));
    if (id == kBmhd) {
      Header& h = pic.header;
      h.present = true;
      h.width = U16At(data, 0);
      h.height = U16At(data, 2);
      h.planes = ByteAt(data, 8);
      h.masking = ByteAt(data, 9);
      h.compression = ByteAt(data, 10);
      h.rowBytes = static_cast<std::size_t>((h.width + 15) >> 4) * 2;
    } else if (id == kCamg) {
      pic.viewMode = static_cast<std::uint32_t>(U16At(data, 0)) << 16 | U16At(data, 2);
    } else if (id == kCmap) {
      // Entries count the size made even; bytes past the file read as zero.
      const ByteView map = bytes.subspan(start, static_cast<std::size_t>(std::min<std::uint64_t>(padded, available)));
      const std::uint64_t entries = padded / 3;
      pic.cmapEntries = static_cast<std::size_t>(std::min<std::uint64_t>(entries, 256));
      for (std::size_t j = 0; j < pic.cmapEntries; ++j)
        pic.palette[j] = {ByteAt(map, j * 3), ByteAt(map, j * 3 + 1), ByteAt(map, j * 3 + 2)};
    } else if (id == kBody) {
      return DecodeBody(pic, data, table);
    }
    pos += 8 + padded;
  }
  SetFailure(FailureKind::Truncated, "IFF picture without a BODY");
  return 0;
}

std::int64_t ReadIlbm(ImageTable& table, const std::string& path) {
  std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path);
  if (!bytes) return 0;
  return DecodeIlbm(*bytes, table);
}

}  // namespace rastello
