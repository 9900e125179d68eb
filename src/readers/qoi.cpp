#include "readers/qoi.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "core/failure.h"
#include "core/safe_output.h"

namespace rastello {
namespace {

constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kEndMarkerSize = 8;
constexpr std::uint8_t kEndMarker[kEndMarkerSize] = {0, 0, 0, 0, 0, 0, 0, 1};

constexpr std::uint8_t kOpRgb = 0xFE;
constexpr std::uint8_t kOpRgba = 0xFF;
constexpr std::uint8_t kOpIndex = 0x00;
constexpr std::uint8_t kOpDiff = 0x40;
constexpr std::uint8_t kOpLuma = 0x80;
constexpr std::uint8_t kOpRun = 0xC0;
constexpr int kMaxRun = 62;

// Pixels are kept packed as blue | green << 8 | red << 16 | alpha << 24,
// the byte order of the pixel memory, so 32-bit rows load and store as is.
constexpr std::uint32_t kStartPixel = 0xFF000000u;  // opaque black

constexpr std::uint32_t Blue(std::uint32_t v) { return v & 0xFF; }
constexpr std::uint32_t Green(std::uint32_t v) { return v >> 8 & 0xFF; }
constexpr std::uint32_t Red(std::uint32_t v) { return v >> 16 & 0xFF; }
constexpr std::uint32_t Alpha(std::uint32_t v) { return v >> 24; }
constexpr std::uint32_t Pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return (b & 0xFF) | (g & 0xFF) << 8 | (r & 0xFF) << 16 | (a & 0xFF) << 24;
}
// (r * 3 + g * 5 + b * 7 + a * 11) mod 64 with one multiply: the bytes are
// spread into 16-bit lanes (b, r, g, a from the bottom) and the product's top
// lane collects the weighted sum, which never exceeds 16 bits.
constexpr unsigned Hash(std::uint32_t v) {
  const std::uint64_t lanes = (v & 0x00FF00FFu) | static_cast<std::uint64_t>(v & 0xFF00FF00u) << 24;
  constexpr std::uint64_t kWeights = std::uint64_t{7} << 48 | std::uint64_t{3} << 32 | 5u << 16 | 11u;
  return static_cast<unsigned>(lanes * kWeights >> 48) & 63;
}
static_assert(Hash(0xFF000000u) == 255 * 11 % 64);
static_assert(Hash(0x01020304u) == (2 * 3 + 3 * 5 + 4 * 7 + 1 * 11) % 64);
static_assert(Hash(0xFFFFFFFFu) == 255 * 26 % 64);

// Byte by byte, which compilers turn into one load or store.
inline std::uint32_t Load32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void Store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

template <int Bpp>
inline void StorePixel(std::uint8_t* d, std::uint32_t v) {
  if constexpr (Bpp == 4) {
    Store32(d, v);
  } else {
    d[0] = static_cast<std::uint8_t>(Blue(v));
    d[1] = static_cast<std::uint8_t>(Green(v));
    d[2] = static_cast<std::uint8_t>(Red(v));
  }
}

// Every chunk starts below chunkEnd, and the 8 bytes of the end marker lie
// behind chunkEnd, so the longest chunk (5 bytes) never reads past the data.
// Answers the number of pixels decoded: all of them, or where the chunk data
// ran out. A last chunk reaching into the end marker counts as running out.
template <int Bpp>
std::int64_t DecodeChunks(const std::uint8_t* data, std::size_t chunkEnd, std::uint8_t* pixels, int width,
                          int height, int pitch, bool bottomUp) {
  std::uint32_t index[64] = {};
  std::uint32_t px = kStartPixel;
  std::size_t p = kHeaderSize;
  int run = 0;
  for (int y = 0; y < height; ++y) {
    const std::int64_t memoryRow = bottomUp ? height - 1 - y : y;
    std::uint8_t* d = pixels + memoryRow * pitch;
    int x = 0;
    while (x < width) {
      if (run > 0) {
        const int k = std::min(run, width - x);
        for (int i = 0; i < k; ++i, d += Bpp) StorePixel<Bpp>(d, px);
        x += k;
        run -= k;
        continue;
      }
      if (p >= chunkEnd) return static_cast<std::int64_t>(y) * width + x;
      const std::uint8_t op = data[p++];
      if (op == kOpRgb) {
        px = (px & 0xFF000000u) | Pack(data[p], data[p + 1], data[p + 2], 0);
        p += 3;
      } else if (op == kOpRgba) {
        px = Pack(data[p], data[p + 1], data[p + 2], data[p + 3]);
        p += 4;
      } else if ((op & 0xC0) == kOpIndex) {
        px = index[op];
      } else if ((op & 0xC0) == kOpDiff) {
        px = Pack(Red(px) + ((op >> 4) & 3) - 2, Green(px) + ((op >> 2) & 3) - 2, Blue(px) + (op & 3) - 2,
                  Alpha(px));
      } else if ((op & 0xC0) == kOpLuma) {
        const std::uint8_t second = data[p++];
        const int dg = (op & 0x3F) - 32;
        px = Pack(Red(px) + dg - 8 + (second >> 4), Green(px) + dg, Blue(px) + dg - 8 + (second & 0x0F),
                  Alpha(px));
      } else {
        run = op & 0x3F;
      }
      index[Hash(px)] = px;
      StorePixel<Bpp>(d, px);
      d += Bpp;
      ++x;
    }
  }
  if (p > chunkEnd) return static_cast<std::int64_t>(width) * height - 1;
  return static_cast<std::int64_t>(width) * height;
}

inline std::int8_t Signed(std::uint32_t v) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(v)); }

// What the encoder carries from one row to the next.
struct EncoderState {
  std::uint32_t index[64] = {};
  std::uint32_t prev = kStartPixel;
  int run = 0;
};

// Writes the chunks for one row's pixels and answers the end of what it
// wrote (at most width * (Bpp + 1) bytes). The chunk choice order matters:
// RUN, INDEX, DIFF, LUMA, RGB, RGBA.
template <int Bpp>
std::uint8_t* EncodeRow(const std::uint8_t* s, int width, EncoderState& state, std::uint8_t* out) {
  std::uint32_t* index = state.index;
  std::uint32_t prev = state.prev;
  int run = state.run;
  for (int x = 0; x < width; ++x, s += Bpp) {
    std::uint32_t px;
    if constexpr (Bpp == 4) {
      px = Load32(s);
    } else {
      px = Pack(s[2], s[1], s[0], 0xFF);
    }
    if (px == prev) {
      if (++run == kMaxRun) {
        *out++ = static_cast<std::uint8_t>(kOpRun | (run - 1));
        run = 0;
      }
      continue;
    }
    if (run > 0) {
      *out++ = static_cast<std::uint8_t>(kOpRun | (run - 1));
      run = 0;
    }
    const unsigned h = Hash(px);
    if (index[h] == px) {
      *out++ = static_cast<std::uint8_t>(kOpIndex | h);
    } else {
      index[h] = px;
      if (Alpha(px) == Alpha(prev)) {
        const int dr = Signed(Red(px) - Red(prev));
        const int dg = Signed(Green(px) - Green(prev));
        const int db = Signed(Blue(px) - Blue(prev));
        const int drDg = Signed(static_cast<std::uint32_t>(dr - dg));
        const int dbDg = Signed(static_cast<std::uint32_t>(db - dg));
        if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
          *out++ = static_cast<std::uint8_t>(kOpDiff | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2));
        } else if (drDg >= -8 && drDg <= 7 && dg >= -32 && dg <= 31 && dbDg >= -8 && dbDg <= 7) {
          *out++ = static_cast<std::uint8_t>(kOpLuma | (dg + 32));
          *out++ = static_cast<std::uint8_t>((drDg + 8) << 4 | (dbDg + 8));
        } else {
          out[0] = kOpRgb;
          out[1] = static_cast<std::uint8_t>(Red(px));
          out[2] = static_cast<std::uint8_t>(Green(px));
          out[3] = static_cast<std::uint8_t>(Blue(px));
          out += 4;
        }
      } else {
        out[0] = kOpRgba;
        out[1] = static_cast<std::uint8_t>(Red(px));
        out[2] = static_cast<std::uint8_t>(Green(px));
        out[3] = static_cast<std::uint8_t>(Blue(px));
        out[4] = static_cast<std::uint8_t>(Alpha(px));
        out += 5;
      }
    }
    prev = px;
  }
  state.prev = prev;
  state.run = run;
  return out;
}

// Where the encoded bytes go, piece by piece; false stops the encoder.
using ByteSink = std::function<bool(const std::uint8_t* bytes, std::size_t size)>;

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// Encodes into a buffer of whole rows of about a megabyte (sized for the
// worst case of those rows, every pixel an RGBA chunk) and hands each
// full piece to the sink. False on refusal or a sink failure, with the
// reason recorded.
bool Encode(const std::uint8_t* pixels, int width, int height, int pitch, int rowFlags, int bytesPerPixel,
            const ByteSink& sink) {
  if (!pixels || width < 1 || height < 1 || (bytesPerPixel != 3 && bytesPerPixel != 4) ||
      static_cast<std::int64_t>(height) >= (std::int64_t{1} << 34) / width) {
    SetFailure(FailureKind::NoEncoder, "QOI cannot be written at " + std::to_string(width) + " x " +
                                           std::to_string(height) + ", " + std::to_string(bytesPerPixel * 8) +
                                           " bits");
    return false;
  }
  const std::size_t worstRow = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel + 1);
  const int rowsPerPiece = static_cast<int>(std::clamp<std::size_t>(kPieceBytes / worstRow, 1, static_cast<std::size_t>(height)));
  // Room for the header, the last run chunk and the end marker besides the rows.
  const std::size_t capacity = worstRow * static_cast<std::size_t>(rowsPerPiece) + kHeaderSize + 1 + kEndMarkerSize;
  // Left uninitialised: only the used part is ever read.
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[capacity]);
  if (!buffer) {
    SetFailure(FailureKind::OutOfMemory, "QOI buffer of " + std::to_string(capacity) + " bytes");
    return false;
  }
  std::uint8_t* out = buffer.get();
  std::memcpy(out, "qoif", 4);
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  const std::uint8_t sizes[8] = {
      static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
      static_cast<std::uint8_t>(w),       static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
      static_cast<std::uint8_t>(h >> 8),  static_cast<std::uint8_t>(h)};
  std::memcpy(out + 4, sizes, 8);
  out[12] = static_cast<std::uint8_t>(bytesPerPixel);
  out[13] = 0;  // colourspace
  out += kHeaderSize;
  const bool bottomUp = (rowFlags & kRowsBottomUp) != 0;
  EncoderState state;
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* s = pixels + static_cast<std::int64_t>(bottomUp ? height - 1 - row : row) * pitch;
    out = bytesPerPixel == 4 ? EncodeRow<4>(s, width, state, out) : EncodeRow<3>(s, width, state, out);
    if ((row + 1) % rowsPerPiece == 0 && row + 1 < height) {
      if (!sink(buffer.get(), static_cast<std::size_t>(out - buffer.get()))) return false;
      out = buffer.get();
    }
  }
  // A run still open reaches the last pixel.
  if (state.run > 0) *out++ = static_cast<std::uint8_t>(kOpRun | (state.run - 1));
  std::memcpy(out, kEndMarker, kEndMarkerSize);
  out += kEndMarkerSize;
  return sink(buffer.get(), static_cast<std::size_t>(out - buffer.get()));
}

// Through the safe output path: a failure leaves no partial file behind.
int WriteEncoded(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                 int rowFlags, int bytesPerPixel) {
  SafeOutputFile out;
  if (!out.Open(path)) return 0;
  const bool written = Encode(pixels, width, height, pitch, rowFlags, bytesPerPixel,
                              [&](const std::uint8_t* bytes, std::size_t size) { return out.Write(bytes, size); });
  return written && out.Commit() ? 1 : 0;
}

int BytesPerPixelForDepth(int depth) { return depth == 24 ? 3 : depth == 32 ? 4 : 0; }

}  // namespace

int QoiCheck(DecoderContext& context) {
  const ByteView source = context.Source();
  if (source.size() < kHeaderSize || std::memcmp(source.data(), "qoif", 4) != 0) return 0;
  ByteReader header(source);
  header.Skip(4);
  const std::uint32_t width = header.U32be();
  const std::uint32_t height = header.U32be();
  const int channels = header.U8();
  if (width == 0 || height == 0) {
    SetFailure(FailureKind::Corrupt, "QOI size " + std::to_string(width) + " x " + std::to_string(height));
    return 0;
  }
  if (channels != 3 && channels != 4) {
    SetFailure(FailureKind::Unsupported, "unsupported QOI: " + std::to_string(channels) + " channels");
    return 0;
  }
  if (width > static_cast<std::uint32_t>(kMaxImageSide) || height > static_cast<std::uint32_t>(kMaxImageSide)) {
    SetFailure(FailureKind::TooLarge, "QOI size " + std::to_string(width) + " x " + std::to_string(height));
    return 0;
  }
  context.width = static_cast<std::int32_t>(width);
  context.height = static_cast<std::int32_t>(height);
  context.depth = channels * 8;
  context.originalDepth = context.depth;
  return 1;
}

int QoiDecode(DecoderContext& context, std::uint8_t* pixels, int pitch, int flags) {
  const ByteView source = context.Source();
  if (!pixels || source.size() < kHeaderSize || context.width < 1 || context.height < 1) return 0;
  // A file cut anywhere loses its end marker; one cut at a chunk border
  // with a marker pasted on still runs out of chunks below.
  if (source.size() < kHeaderSize + kEndMarkerSize ||
      std::memcmp(source.data() + source.size() - kEndMarkerSize, kEndMarker, kEndMarkerSize) != 0) {
    SetFailure(FailureKind::Truncated, "QOI data without its end marker");
    return 0;
  }
  const std::size_t chunkEnd = source.size() - kEndMarkerSize;
  const bool bottomUp = (flags & kRowsBottomUp) != 0;
  std::int64_t decoded = 0;
  if (context.depth == 32) {
    decoded = DecodeChunks<4>(source.data(), chunkEnd, pixels, context.width, context.height, pitch, bottomUp);
  } else if (context.depth == 24) {
    decoded = DecodeChunks<3>(source.data(), chunkEnd, pixels, context.width, context.height, pitch, bottomUp);
  } else {
    return 0;
  }
  const std::int64_t total = static_cast<std::int64_t>(context.width) * context.height;
  if (decoded < total) {
    SetFailure(FailureKind::Truncated,
               "QOI data ends after " + std::to_string(decoded) + " of " + std::to_string(total) + " pixels");
    return 0;
  }
  return 1;
}

void QoiCleanup(DecoderContext&) {}

int QoiEncode(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch, int rowFlags,
              int, int depth) {
  const int bytesPerPixel = BytesPerPixelForDepth(depth);
  if (!bytesPerPixel) {
    SetFailure(FailureKind::NoEncoder, "QOI cannot be written at depth " + std::to_string(depth));
    return 0;
  }
  return WriteEncoded(path, pixels, width, height, pitch, rowFlags, bytesPerPixel);
}

int QoiEncode24(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int, int depth) {
  if (!BytesPerPixelForDepth(depth)) {
    SetFailure(FailureKind::NoEncoder, "QOI cannot be written at depth " + std::to_string(depth));
    return 0;
  }
  return WriteEncoded(path, pixels, width, height, pitch, rowFlags, 3);
}

std::vector<std::uint8_t> QoiEncodeToMemory(const std::uint8_t* pixels, int width, int height, int pitch,
                                            int rowFlags, int sourceBytesPerPixel) {
  std::vector<std::uint8_t> file;
  const bool encoded = Encode(pixels, width, height, pitch, rowFlags, sourceBytesPerPixel,
                              [&](const std::uint8_t* bytes, std::size_t size) {
                                file.insert(file.end(), bytes, bytes + size);
                                return true;
                              });
  if (!encoded) return {};
  return file;
}

void RegisterQoiCodec() {
  static bool readerRegistered = false;
  static bool writerRegistered = false;
  RegisterDecoderOnce(readerRegistered, {QoiCheck, QoiDecode, QoiCleanup, kIdQoi});
  RegisterEncoderOnce(writerRegistered, {kIdQoi, QoiEncode24, QoiEncode});
}

}  // namespace rastello
