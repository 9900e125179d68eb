#include "writers/png_reduce.h"

#include <libdeflate.h>
#include <zlib.h>

#ifdef RASTELLO_HAVE_ZOPFLI
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/failure.h"

namespace rastello {
namespace {

// libdeflate's levels: the trials rank the filters (below 9 the ranking
// goes wrong on smooth pictures with alpha), the file takes the
// near-exhaustive search, still faster than zlib's level 9.
constexpr int kTrialLevel = 9;
constexpr int kFileLevel = 12;
// Up to this many filtered bytes are tried whole; larger pictures are tried
// on bands of rows spread over the picture.
constexpr std::int64_t kTrialBytes = 1 << 20;
constexpr int kTrialBands = 16;

// Colours by value (blue, green, red, alpha in one word) in a small open
// table; a picture of more than 256 colours stops the count.
class ColourTable {
 public:
  static constexpr std::size_t kSlots = 1024;

  // The slot of `key`, taken for it when new; -1 when 256 colours are held already.
  int Find(std::uint32_t key) {
    std::size_t at = (key * 2654435761u) >> 22;
    while (used_[at]) {
      if (keys_[at] == key) return static_cast<int>(at);
      at = (at + 1) & (kSlots - 1);
    }
    if (count_ == 256) return -1;
    used_[at] = true;
    keys_[at] = key;
    ++count_;
    return static_cast<int>(at);
  }
  int Lookup(std::uint32_t key) const {
    std::size_t at = (key * 2654435761u) >> 22;
    while (used_[at] && keys_[at] != key) at = (at + 1) & (kSlots - 1);
    return used_[at] ? static_cast<int>(at) : -1;
  }
  int Count() const { return count_; }
  bool Used(std::size_t slot) const { return used_[slot]; }
  std::uint32_t Key(std::size_t slot) const { return keys_[slot]; }
  std::uint64_t& Tally(std::size_t slot) { return tallies_[slot]; }
  std::uint16_t& Index(std::size_t slot) { return indices_[slot]; }
  std::uint16_t Index(std::size_t slot) const { return indices_[slot]; }

 private:
  std::array<std::uint32_t, kSlots> keys_{};
  std::array<bool, kSlots> used_{};
  std::array<std::uint64_t, kSlots> tallies_{};
  std::array<std::uint16_t, kSlots> indices_{};
  int count_ = 0;
};

std::uint32_t KeyOf(const std::uint8_t* p, int bytesPerPixel) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(bytesPerPixel == 4 ? p[3] : 255) << 24;
}

int DepthForCount(int count) { return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8; }

// The fewest bits that hold every grey level present exactly.
int GreyDepth(const std::array<bool, 256>& levels) {
  for (int depth : {1, 2, 4}) {
    const int step = 255 / ((1 << depth) - 1);
    bool fits = true;
    for (int v = 0; v < 256 && fits; ++v) fits = !levels[v] || v % step == 0;
    if (fits) return depth;
  }
  return 8;
}

struct PictureSurvey {
  bool grey = true, opaque = true;
  bool fewColours = true;  // at most 256
  std::array<bool, 256> greyLevels{};
  std::unique_ptr<ColourTable> colours;
};

PictureSurvey Survey(const PixelView& pixels) {
  PictureSurvey s;
  s.colours = std::make_unique<ColourTable>();
  const int bpp = pixels.bytesPerPixel;
  for (int y = 0; y < pixels.height; ++y) {
    const std::uint8_t* p = pixels.MemoryRow(y);
    std::uint32_t last = 0;
    int lastSlot = -1;
    for (int x = 0; x < pixels.width; ++x, p += bpp) {
      if (s.grey) {
        if (p[0] == p[1] && p[1] == p[2]) s.greyLevels[p[0]] = true;
        else s.grey = false;
      }
      if (bpp == 4 && p[3] != 255) s.opaque = false;
      if (s.fewColours) {
        const std::uint32_t key = KeyOf(p, bpp);
        if (lastSlot < 0 || key != last) {
          lastSlot = s.colours->Find(key);
          last = key;
        }
        if (lastSlot < 0) s.fewColours = false;
        else ++s.colours->Tally(static_cast<std::size_t>(lastSlot));
      }
    }
    // Nothing more to learn: a colourful picture whose alpha is known.
    if (!s.grey && !s.fewColours && (bpp == 3 || !s.opaque)) break;
  }
  return s;
}

inline int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Packs rows of the picture into the layout's bytes.
class RowPacker {
 public:
  RowPacker(const PixelView& pixels, const PngLayout& layout) : pixels_(pixels), layout_(layout) {
    if (layout.colourType == kPngPalette) {
      for (std::size_t i = 0; i < layout.palette.size(); ++i) {
        const auto& e = layout.palette[i];
        const std::uint32_t key = static_cast<std::uint32_t>(e[2]) | static_cast<std::uint32_t>(e[1]) << 8 |
                                  static_cast<std::uint32_t>(e[0]) << 16 | static_cast<std::uint32_t>(e[3]) << 24;
        const int slot = table_.Find(key);
        if (slot >= 0) table_.Index(static_cast<std::size_t>(slot)) = static_cast<std::uint16_t>(i);
      }
    }
  }

  // Row y from the top into `out` (RowBytes of the layout).
  void Pack(int y, std::uint8_t* out) const {
    const std::uint8_t* p = pixels_.TopRow(y);
    const int bpp = pixels_.bytesPerPixel, width = pixels_.width;
    switch (layout_.colourType) {
      case kPngRgb:
        for (int x = 0; x < width; ++x, p += bpp, out += 3) {
          out[0] = p[2];
          out[1] = p[1];
          out[2] = p[0];
        }
        return;
      case kPngRgba:
        for (int x = 0; x < width; ++x, p += 4, out += 4) {
          out[0] = p[2];
          out[1] = p[1];
          out[2] = p[0];
          out[3] = p[3];
        }
        return;
      case kPngGreyAlpha:
        for (int x = 0; x < width; ++x, p += 4, out += 2) {
          out[0] = p[0];
          out[1] = p[3];
        }
        return;
      case kPngGrey:
        if (layout_.bitDepth == 8) {
          for (int x = 0; x < width; ++x, p += bpp) out[x] = p[0];
        } else {
          const int depth = layout_.bitDepth, step = 255 / ((1 << depth) - 1);
          PackBits(width, depth, out, [&](int x) { return p[static_cast<std::ptrdiff_t>(x) * bpp] / step; });
        }
        return;
      default: {
        std::uint32_t last = 0;
        int index = 0;
        bool known = false;
        PackBits(width, layout_.bitDepth, out, [&](int x) {
          const std::uint32_t key = KeyOf(p + static_cast<std::ptrdiff_t>(x) * bpp, bpp);
          if (!known || key != last) {
            const int slot = table_.Lookup(key);
            index = slot >= 0 ? table_.Index(static_cast<std::size_t>(slot)) : 0;
            last = key;
            known = true;
          }
          return index;
        });
      }
    }
  }

 private:
  template <typename Value>
  static void PackBits(int width, int depth, std::uint8_t* out, Value value) {
    if (depth == 8) {
      for (int x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(value(x));
      return;
    }
    const int perByte = 8 / depth;
    std::uint8_t byte = 0;
    int filled = 0;
    for (int x = 0; x < width; ++x) {
      byte = static_cast<std::uint8_t>(byte | value(x) << (8 - depth * (filled + 1)));
      if (++filled == perByte) {
        *out++ = byte;
        byte = 0;
        filled = 0;
      }
    }
    if (filled) *out = byte;
  }

  const PixelView& pixels_;
  const PngLayout& layout_;
  ColourTable table_;
};

// Filters `cur` against `up` (zeros above the first row) into `out`: the
// filter byte, then the row.
void FilterRow(PngFilterStrategy strategy, const std::uint8_t* cur, const std::uint8_t* up, std::size_t rowBytes,
               std::size_t bpp, std::uint8_t* out, std::uint8_t* candidates) {
  const auto filtered = [&](int type, std::size_t i) -> std::uint8_t {
    const int a = i >= bpp ? cur[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0, x = cur[i];
    switch (type) {
      case 1: return static_cast<std::uint8_t>(x - a);
      case 2: return static_cast<std::uint8_t>(x - b);
      case 3: return static_cast<std::uint8_t>(x - ((a + b) >> 1));
      case 4: return static_cast<std::uint8_t>(x - Paeth(a, b, c));
      default: return static_cast<std::uint8_t>(x);
    }
  };
  if (strategy != PngFilterStrategy::Adaptive) {
    const int type = static_cast<int>(strategy);
    out[0] = static_cast<std::uint8_t>(type);
    if (type == 0) std::memcpy(out + 1, cur, rowBytes);
    else
      for (std::size_t i = 0; i < rowBytes; ++i) out[1 + i] = filtered(type, i);
    return;
  }
  std::uint64_t sums[5] = {};
  for (int t = 0; t < 5; ++t) {
    std::uint8_t* row = candidates + static_cast<std::size_t>(t) * rowBytes;
    for (std::size_t i = 0; i < rowBytes; ++i) {
      row[i] = filtered(t, i);
      sums[t] += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(row[i]))));
    }
  }
  int best = 0;
  for (int t = 1; t < 5; ++t)
    if (sums[t] < sums[best]) best = t;
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, candidates + static_cast<std::size_t>(best) * rowBytes, rowBytes);
}

// Rows [first, end) filtered by one strategy, appended to `stream`.
class RowFilter {
 public:
  RowFilter(const RowPacker& packer, std::size_t rowBytes, std::size_t bpp)
      : packer_(packer), rowBytes_(rowBytes), bpp_(bpp) {
    rows_[0].assign(rowBytes, 0);
    rows_[1].assign(rowBytes, 0);
    candidates_.resize(rowBytes * 5);
  }

  void Rows(PngFilterStrategy strategy, int first, int end, std::uint8_t* out) {
    std::vector<std::uint8_t>& up = rows_[1];
    if (first > 0) packer_.Pack(first - 1, up.data());
    else std::fill(up.begin(), up.end(), 0);
    for (int y = first; y < end; ++y, out += rowBytes_ + 1) {
      std::vector<std::uint8_t>& cur = rows_[0];
      packer_.Pack(y, cur.data());
      FilterRow(strategy, cur.data(), rows_[1].data(), rowBytes_, bpp_, out, candidates_.data());
      std::swap(rows_[0], rows_[1]);
    }
  }

 private:
  const RowPacker& packer_;
  std::size_t rowBytes_, bpp_;
  std::vector<std::uint8_t> rows_[2], candidates_;
};

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// The zlib stream of `data` at a libdeflate level; empty with the reason
// recorded on failure.
std::vector<std::uint8_t> Deflated(const std::vector<std::uint8_t>& data, int level) {
  const Compressor compressor(libdeflate_alloc_compressor(level));
  if (!compressor) {
    SetFailure(FailureKind::OutOfMemory, "PNG compressor");
    return {};
  }
  std::vector<std::uint8_t> out;
  try {
    out.resize(libdeflate_zlib_compress_bound(compressor.get(), data.size()));
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "PNG compressed data");
    return {};
  }
  const std::size_t size = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  if (size == 0) {
    SetFailure(FailureKind::Io, "PNG data could not be compressed");
    return {};
  }
  out.resize(size);
  return out;
}

#ifdef RASTELLO_HAVE_ZOPFLI
struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

// zopfli's zlib stream of `data`, made part by part so that the time cap
// is checked before each part; empty when the cap was reached.
std::vector<std::uint8_t> ZopfliDeflated(const std::vector<std::uint8_t>& data, const PngPackOptions& pack) {
  using Clock = std::chrono::steady_clock;
  const auto now = [&] { return pack.now ? pack.now() : Clock::now(); };
  const Clock::time_point start = now();
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  // Fewer iterations for large data: a photo takes under a minute at 8,
  // three times that at 15, for a few hundredths of a per cent.
  constexpr std::size_t kLargeData = 4 << 20;
  options.numiterations = data.size() < kLargeData ? 15 : 8;
  constexpr std::size_t kPart = 1 << 20;
  unsigned char* raw = nullptr;
  std::size_t rawSize = 0;
  unsigned char bit = 0;
  std::unique_ptr<unsigned char, FreeDeleter> owner;
  for (std::size_t at = 0; at < data.size();) {
    if (pack.seconds > 0 && now() - start > std::chrono::seconds(pack.seconds)) return {};
    const std::size_t end = std::min(data.size(), at + kPart);
    ZopfliDeflatePart(&options, 2, end == data.size(), data.data(), at, end, &bit, &raw, &rawSize);
    // zopfli grows the buffer with realloc: the old pointer is gone.
    static_cast<void>(owner.release());
    owner.reset(raw);
    at = end;
  }
  std::vector<std::uint8_t> out;
  out.reserve(rawSize + 6);
  out.push_back(0x78);
  out.push_back(0xDA);  // the window of 32K, the best compression
  out.insert(out.end(), raw, raw + rawSize);
  const uLong sum = adler32_z(adler32(0, nullptr, 0), data.data(), data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(sum >> shift));
  return out;
}
#endif

}  // namespace

int PngLayout::BitsPerPixel() const {
  switch (colourType) {
    case kPngRgb: return 24;
    case kPngRgba: return 32;
    case kPngGreyAlpha: return 2 * bitDepth;
    default: return bitDepth;
  }
}

std::int64_t PngLayout::RowBytes(int width) const {
  return (static_cast<std::int64_t>(width) * BitsPerPixel() + 7) / 8;
}

PngLayout SmallestLayout(const PixelView& pixels, bool palette) {
  PngLayout layout;
  const PictureSurvey s = Survey(pixels);
  layout.colourType = s.grey ? (s.opaque ? kPngGrey : kPngGreyAlpha) : (s.opaque ? kPngRgb : kPngRgba);
  layout.bitDepth = s.grey && s.opaque ? GreyDepth(s.greyLevels) : 8;
  if (!s.fewColours || !palette) return layout;
  const int paletteDepth = DepthForCount(s.colours->Count());
  if (paletteDepth >= layout.BitsPerPixel()) return layout;
  // Entries that are not opaque first (tRNS then ends with them), then the
  // most used colours, then by value so the order is the same every time.
  struct Entry {
    std::uint32_t key;
    std::uint64_t tally;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < ColourTable::kSlots; ++i)
    if (s.colours->Used(i)) entries.push_back({s.colours->Key(i), s.colours->Tally(i)});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const bool aSeeThrough = a.key >> 24 != 255, bSeeThrough = b.key >> 24 != 255;
    if (aSeeThrough != bSeeThrough) return aSeeThrough;
    if (a.tally != b.tally) return a.tally > b.tally;
    return a.key < b.key;
  });
  layout.colourType = kPngPalette;
  layout.bitDepth = paletteDepth;
  for (const Entry& e : entries) {
    layout.palette.push_back({static_cast<std::uint8_t>(e.key >> 16), static_cast<std::uint8_t>(e.key >> 8),
                              static_cast<std::uint8_t>(e.key), static_cast<std::uint8_t>(e.key >> 24)});
    if (e.key >> 24 != 255) ++layout.transparentEntries;
  }
  return layout;
}

PngPacked PackPngRows(const PixelView& pixels, const PngLayout& layout, const PngPackOptions& options) {
  PngPacked packed;
  const std::int64_t rowBytes = layout.RowBytes(pixels.width);
  const std::size_t bpp = static_cast<std::size_t>(std::max(1, layout.BitsPerPixel() / 8));
  const std::int64_t lineBytes = rowBytes + 1, height = pixels.height;
  std::vector<std::uint8_t> stream;
  std::unique_ptr<RowPacker> packer;
  std::unique_ptr<RowFilter> filter;
  try {
    stream.resize(static_cast<std::size_t>(lineBytes * height));
    packer = std::make_unique<RowPacker>(pixels, layout);
    filter = std::make_unique<RowFilter>(*packer, static_cast<std::size_t>(rowBytes), bpp);
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "PNG filter buffer");
    return packed;
  }
  // The trial: each strategy on the same rows, packed at the quick level.
  std::vector<std::pair<int, int>> bands;  // first row, end
  if (lineBytes * height <= kTrialBytes) {
    bands.emplace_back(0, pixels.height);
  } else {
    const int bandRows = static_cast<int>(std::max<std::int64_t>(1, kTrialBytes / kTrialBands / lineBytes));
    for (int b = 0; b < kTrialBands; ++b) {
      const int first = static_cast<int>(height * b / kTrialBands);
      bands.emplace_back(first, std::min(pixels.height, first + bandRows));
    }
  }
  std::size_t sampleBytes = 0;
  for (const auto& [first, end] : bands) sampleBytes += static_cast<std::size_t>((end - first) * lineBytes);
  constexpr PngFilterStrategy kStrategies[] = {PngFilterStrategy::None,    PngFilterStrategy::Sub,
                                               PngFilterStrategy::Up,      PngFilterStrategy::Average,
                                               PngFilterStrategy::Paeth,   PngFilterStrategy::Adaptive};
  std::size_t bestSize = SIZE_MAX;
  bool wholeTried = bands.size() == 1;
  std::vector<std::uint8_t> sample, bestStream;
  try {
    sample.resize(sampleBytes);
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "PNG filter trial");
    return packed;
  }
  const Compressor trial(libdeflate_alloc_compressor(kTrialLevel));
  if (!trial) {
    SetFailure(FailureKind::OutOfMemory, "PNG compressor");
    return packed;
  }
  std::vector<std::uint8_t> trialOut(libdeflate_zlib_compress_bound(trial.get(), sampleBytes));
  for (PngFilterStrategy strategy : kStrategies) {
    std::uint8_t* at = wholeTried ? stream.data() : sample.data();
    for (const auto& [first, end] : bands) {
      filter->Rows(strategy, first, end, at);
      at += static_cast<std::size_t>((end - first) * lineBytes);
    }
    const std::size_t size = libdeflate_zlib_compress(trial.get(), wholeTried ? stream.data() : sample.data(),
                                                      sampleBytes, trialOut.data(), trialOut.size());
    if (size != 0 && size < bestSize) {
      bestSize = size;
      packed.strategy = strategy;
      if (wholeTried) bestStream = stream;
    }
  }
  if (wholeTried) stream.swap(bestStream);
  else filter->Rows(packed.strategy, 0, pixels.height, stream.data());
  sample = {};
  trialOut = {};
  if (options.zopfli) {
#ifdef RASTELLO_HAVE_ZOPFLI
    packed.zlib = ZopfliDeflated(stream, options);
    if (!packed.zlib.empty()) return packed;
    packed.note = "zopfli stopped after " + std::to_string(options.seconds) + " s (--optimize-time); packed at the "
                  "normal level";
#else
    packed.note = "this build has no zopfli; packed at the normal level";
#endif
  }
  packed.zlib = Deflated(stream, kFileLevel);
  return packed;
}

std::int64_t PngLayout::TableBytes() const {
  if (colourType != kPngPalette) return 0;
  constexpr std::int64_t kChunkFrame = 12;  // length, name, CRC
  return kChunkFrame + 3 * static_cast<std::int64_t>(palette.size()) +
         (transparentEntries > 0 ? kChunkFrame + transparentEntries : 0);
}

PngLayout PackSmallestPng(const PixelView& pixels, const PngPackOptions& options, PngPacked& packed) {
  PngLayout layout = SmallestLayout(pixels);
  packed = PackPngRows(pixels, layout, options);
  // A small picture's palette can outweigh what it saves on the rows.
  constexpr std::int64_t kSmallPicture = 64 * 1024;
  if (layout.colourType != kPngPalette || packed.zlib.empty() ||
      std::int64_t{pixels.width} * pixels.height * pixels.bytesPerPixel > kSmallPicture)
    return layout;
  PngLayout plain = SmallestLayout(pixels, false);
  PngPacked other = PackPngRows(pixels, plain, options);
  if (other.zlib.empty() ||
      static_cast<std::int64_t>(other.zlib.size()) >= static_cast<std::int64_t>(packed.zlib.size()) + layout.TableBytes())
    return layout;
  packed = std::move(other);
  return plain;
}

bool PngHasZopfli() {
#ifdef RASTELLO_HAVE_ZOPFLI
  return true;
#else
  return false;
#endif
}

}  // namespace rastello
