#include "core/quality_palette.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/codec_threads.h"
#include "core/failure.h"

namespace rastello {
namespace {

constexpr int kChannels = 4;  // blue, green, red, alpha, as the pixels lie
constexpr int kKeyBits = 18;
constexpr std::size_t kKeys = std::size_t{1} << kKeyBits;
// Candidate list of one histogram cell: a count, then the entries that can
// be nearest to some colour inside the cell. 0 = not built yet; kTooMany =
// search them all.
constexpr int kListBytes = 32;
constexpr int kMaxCandidates = kListBytes - 1;
constexpr std::uint8_t kTooMany = 255;
constexpr int kCellPasses = 12;  // k-means over the histogram
constexpr int kPixelPasses = 2;  // then over the pixels themselves
// Unrounded passes over the distinct colours, then rounds of whole-number
// steps of single entries. Both tune the palette for mapping each pixel to
// its nearest entry; the diffusion does not, and spends its time mapping.
constexpr int kColourPasses = 40;
constexpr int kDiffusedColourPasses = 20;
constexpr int kNudgeRounds = 10;
constexpr float kListMargin = 2.0f;  // how far entries may move before lists are built again
constexpr std::int64_t kRowsPerChunk = 16;
constexpr std::int64_t kCellsPerChunk = 2048;
// The splits make this many boxes per entry; merging the closest pairs then
// brings them down to the palette with less error than splitting alone.
constexpr int kMergeFactor = 8;
constexpr int kCoarseShift = 2;  // coarse cells are 4 cells wide per channel
constexpr std::uint16_t kUnbuilt = 0xFFFF;

std::atomic<int> gRunning{0};

template <typename T>
std::unique_ptr<T[]> Allocate(std::size_t count, const char* what) {
  std::unique_ptr<T[]> p(new (std::nothrow) T[count]());
  if (!p) SetFailure(FailureKind::OutOfMemory, what);
  return p;
}

// Runs fn(begin, end, slot) over [0, count) in chunks of `grain`; slot is
// the thread's number, below `threads`. Chunk borders do not depend on the
// number of threads. A thread that cannot be started leaves its share to
// the others.
template <typename Fn>
void ParallelFor(int threads, std::int64_t count, std::int64_t grain, Fn&& fn) {
  const std::int64_t chunks = (count + grain - 1) / grain;
  threads = static_cast<int>(std::clamp<std::int64_t>(chunks, 1, threads));
  std::atomic<std::int64_t> next{0};
  auto work = [&](int slot) {
    for (std::int64_t c; (c = next.fetch_add(1)) < chunks;) fn(c * grain, std::min(count, (c + 1) * grain), slot);
  };
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work, t);
  } catch (const std::exception&) {
    // Fewer threads; the work is the same.
  }
  work(0);
  for (std::thread& t : helpers) t.join();
}

// Members of one palette entry, summed exactly.
struct Sums {
  std::uint64_t count = 0;
  std::uint64_t sum[kChannels] = {};
  // The members' mean in channel c, unrounded (count > 0).
  float Centre(int c) const {
    return static_cast<float>(static_cast<double>(sum[c]) / static_cast<double>(count));
  }
};

struct Cell {
  std::uint32_t key = 0;
  std::uint32_t count = 0;
  std::uint64_t sum[kChannels] = {};
};

}  // namespace

struct QualityPalette {
  const std::uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  int entries = 0;  // 2^depth
  bool diffuse = false;
  int threads = 1;
  // Histogram cells: bits per channel and where they sit in the key;
  // channels past `used` (alpha of opaque pictures) are left out.
  int used = kChannels;
  int bits[kChannels] = {};
  int offset[kChannels] = {};
  // Coarse cells, 4 cells wide per channel, list the candidates of all
  // their cells, so a cell's own list is built from that shorter list.
  int coarseOffset[kChannels] = {};
  std::size_t coarseCells = 0;
  std::unique_ptr<std::uint16_t[]> coarseCount;     // kUnbuilt until needed
  std::unique_ptr<std::uint32_t[]> occupiedCoarse;  // coarse cells holding pixels
  std::uint32_t occupiedCoarseCount = 0;
  std::unique_ptr<std::uint8_t[]> coarseList;  // coarseCells * 256
  std::unique_ptr<std::uint32_t[]> cellOfKey;  // cell index + 1, 0 = empty
  std::unique_ptr<Cell[]> cells;
  std::uint32_t cellCount = 0;
  // The palette, also as floats by channel for the candidate search.
  std::array<PaletteEntry, 256> palette{};
  alignas(32) float channel[kChannels][256] = {};
  std::unique_ptr<std::uint8_t[]> lists;  // kKeys * kListBytes
  // The distinct colours of an opaque picture with their counts, in
  // increasing order, when they fit the budget: a pass over them is a pass
  // over the pixels, at a fraction of the cost.
  std::unique_ptr<std::uint32_t[]> colours, colourCounts;
  std::uint32_t colourCount = 0;
  // Which colours are present (a bit each) and how many lie below each
  // word of bits: a colour's place in `colours`. Kept for the plain
  // mapping, which then looks up each colour's entry in `colourEntry`.
  std::unique_ptr<std::uint64_t[]> present;
  std::unique_ptr<std::uint32_t[]> before;
  std::unique_ptr<std::uint8_t[]> colourEntry;
  // Diffusion: errors for the row being reduced and the next one, four
  // floats per pixel with one pixel of margin at each end.
  std::unique_ptr<float[]> errorNow, errorNext;
  // Diffused colours repeat: the last answer for each of them, by a hash
  // of the colour (valid bit, colour, entry).
  std::unique_ptr<std::uint64_t[]> recent;
  std::int64_t rowsDone = 0;
};

void QualityPaletteDeleter::operator()(QualityPalette* palette) const noexcept { delete palette; }

int QualityThreads() { return std::max(1, UsableCores() / std::max(1, gRunning.load())); }

namespace {

// Counts this reduction among the running ones while it learns.
struct Running {
  Running() { ++gRunning; }
  ~Running() { --gRunning; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
};

inline std::uint32_t KeyOf(const QualityPalette& q, const std::uint8_t* px) {
  std::uint32_t key = 0;
  for (int c = 0; c < q.used; ++c) key |= static_cast<std::uint32_t>(px[c] >> (8 - q.bits[c])) << q.offset[c];
  return key;
}

inline int CoordOf(const QualityPalette& q, std::uint32_t key, int c) {
  return static_cast<int>(key >> q.offset[c]) & ((1 << q.bits[c]) - 1);
}

inline std::uint32_t CoarseKeyOf(const QualityPalette& q, std::uint32_t key) {
  std::uint32_t coarse = 0;
  for (int c = 0; c < q.used; ++c)
    coarse |= static_cast<std::uint32_t>(CoordOf(q, key, c) >> kCoarseShift) << q.coarseOffset[c];
  return coarse;
}

// Colour range per channel of the cell of `key`, or of its coarse cell.
inline void CellBox(const QualityPalette& q, std::uint32_t key, bool coarse, float lo[kChannels], float hi[kChannels]) {
  for (int c = 0; c < q.used; ++c) {
    const int shift = 8 - q.bits[c] + (coarse ? kCoarseShift : 0);
    const int coord = CoordOf(q, key, c) >> (coarse ? kCoarseShift : 0);
    lo[c] = static_cast<float>(coord << shift);
    hi[c] = static_cast<float>((coord << shift) + (1 << shift) - 1);
  }
}

// Nearest and farthest squared distance from the box to entry j.
inline void BoxDistances(const QualityPalette& q, int j, const float lo[kChannels], const float hi[kChannels],
                         float& nearest, float& farthest) {
  float dn = 0, df = 0;
  for (int c = 0; c < q.used; ++c) {
    const float e = q.channel[c][j];
    const float out = std::max(std::max(lo[c] - e, e - hi[c]), 0.0f);
    dn += out * out;
    const float far = std::max(std::fabs(e - lo[c]), std::fabs(e - hi[c]));
    df += far * far;
  }
  nearest = dn;
  farthest = df;
}

void SetEntry(QualityPalette& q, int i, const PaletteEntry& e) {
  q.palette[static_cast<std::size_t>(i)] = e;
  for (int c = 0; c < kChannels; ++c) q.channel[c][i] = e[static_cast<std::size_t>(c)];
}

// Entries that can be nearest to some colour of the cell: those whose
// nearest point of the box is no farther than the smallest farthest point
// of any entry. All values are whole numbers well inside a float's exact
// range, so the comparisons are exact.
// A coarse cell's candidates come from all entries, a cell's from its
// coarse cell's list.
// With a margin, the lists also hold every entry that can become nearest
// once the entries have moved by up to `margin` each.
inline bool MayBeNearest(float nearest, float bound, float margin) {
  if (margin == 0) return nearest <= bound;
  return std::sqrt(nearest) <= std::sqrt(bound) + 2 * margin + 1e-3f;
}

void BuildCoarseList(QualityPalette& q, std::uint32_t coarseKey, float margin) {
  std::uint32_t key = 0;  // a cell inside the coarse cell
  for (int c = 0; c < q.used; ++c) {
    const int coord = static_cast<int>(coarseKey >> q.coarseOffset[c]) & ((1 << (q.bits[c] - kCoarseShift)) - 1);
    key |= static_cast<std::uint32_t>(coord << kCoarseShift) << q.offset[c];
  }
  float lo[kChannels], hi[kChannels];
  CellBox(q, key, true, lo, hi);
  float nearest[256], farthest[256];
  float bound = 1e30f;
  for (int j = 0; j < q.entries; ++j) {
    BoxDistances(q, j, lo, hi, nearest[j], farthest[j]);
    bound = std::min(bound, farthest[j]);
  }
  std::uint8_t* list = q.coarseList.get() + static_cast<std::size_t>(coarseKey) * 256;
  int count = 0;
  for (int j = 0; j < q.entries; ++j)
    if (MayBeNearest(nearest[j], bound, margin)) list[count++] = static_cast<std::uint8_t>(j);
  q.coarseCount[coarseKey] = static_cast<std::uint16_t>(count);
}

// Single-threaded callers may meet a coarse cell not built yet; the
// parallel passes build every one they need first.
void BuildList(QualityPalette& q, std::uint32_t key, std::uint8_t* list, float margin = 0) {
  const std::uint32_t coarseKey = CoarseKeyOf(q, key);
  if (q.coarseCount[coarseKey] == kUnbuilt) BuildCoarseList(q, coarseKey, margin);
  const std::uint8_t* from = q.coarseList.get() + static_cast<std::size_t>(coarseKey) * 256;
  const int n = q.coarseCount[coarseKey];
  float lo[kChannels], hi[kChannels];
  CellBox(q, key, false, lo, hi);
  float nearest[256], farthest[256];
  float bound = 1e30f;
  for (int k = 0; k < n; ++k) {
    BoxDistances(q, from[k], lo, hi, nearest[k], farthest[k]);
    bound = std::min(bound, farthest[k]);
  }
  int count = 0;
  for (int k = 0; k < n; ++k) {
    if (!MayBeNearest(nearest[k], bound, margin)) continue;
    if (count == kMaxCandidates) {
      list[0] = kTooMany;
      return;
    }
    list[1 + count++] = from[k];
  }
  list[0] = static_cast<std::uint8_t>(count);
}

inline int Distance(const PaletteEntry& e, const int v[kChannels]) {
  int d = 0;
  for (int c = 0; c < kChannels; ++c) {
    const int t = e[static_cast<std::size_t>(c)] - v[c];
    d += t * t;
  }
  return d;
}

// The candidate entries of cell `key` from its built list: the list
// itself, or its coarse cell's when the cell has too many.
struct Candidates {
  const std::uint8_t* from;
  int count;
};
inline Candidates CandidatesOf(const QualityPalette& q, std::uint32_t key, const std::uint8_t* list) {
  if (list[0] != kTooMany) return {list + 1, list[0]};
  const std::uint32_t coarseKey = CoarseKeyOf(q, key);
  return {q.coarseList.get() + static_cast<std::size_t>(coarseKey) * 256, q.coarseCount[coarseKey]};
}

// Nearest entry to whole values v through a built list; ties go to the
// lower index.
inline int NearestIn(const QualityPalette& q, std::uint32_t key, const std::uint8_t* list, const int v[kChannels]) {
  const Candidates candidates = CandidatesOf(q, key, list);
  int best = 0, bestDistance = 1 << 30;
  for (int k = 0; k < candidates.count; ++k) {
    const int d = Distance(q.palette[candidates.from[k]], v);
    if (d < bestDistance) bestDistance = d, best = candidates.from[k];
  }
  return best;
}

// Nearest entry for any colour; builds the cell's list when it is missing
// (single-threaded callers only).
inline int Nearest(QualityPalette& q, const int v[kChannels]) {
  std::uint8_t px[kChannels];
  for (int c = 0; c < kChannels; ++c) px[c] = static_cast<std::uint8_t>(v[c]);
  const std::uint32_t key = KeyOf(q, px);
  std::uint8_t* list = q.lists.get() + static_cast<std::size_t>(key) * kListBytes;
  if (list[0] == 0) BuildList(q, key, list);
  return NearestIn(q, key, list, v);
}

// After the palette changed: the lists of the cells that hold pixels and
// of their coarse cells (others are built when a diffused colour needs
// them).
void BuildCellLists(QualityPalette& q, float margin = 0) {
  std::fill(q.coarseCount.get(), q.coarseCount.get() + q.coarseCells, kUnbuilt);
  ParallelFor(q.threads, q.occupiedCoarseCount, 64, [&](std::int64_t begin, std::int64_t end, int) {
    for (std::int64_t k = begin; k < end; ++k)
      BuildCoarseList(q, q.occupiedCoarse[static_cast<std::size_t>(k)], margin);
  });
  ParallelFor(q.threads, q.cellCount, kCellsPerChunk, [&](std::int64_t begin, std::int64_t end, int) {
    for (std::int64_t i = begin; i < end; ++i) {
      const std::uint32_t key = q.cells[static_cast<std::size_t>(i)].key;
      BuildList(q, key, q.lists.get() + static_cast<std::size_t>(key) * kListBytes, margin);
    }
  });
}

// Rounded mean of an entry's members.
PaletteEntry MeanOf(const std::uint64_t sum[kChannels], std::uint64_t count) {
  PaletteEntry e{};
  for (int c = 0; c < kChannels; ++c)
    e[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>((2 * sum[c] + count) / (2 * count));
  return e;
}

// Pixels with at most `entries` colours keep exactly those.
bool TakeExactColours(QualityPalette& q) {
  constexpr std::size_t kSlots = 1024;
  std::uint32_t slots[kSlots];
  bool used[kSlots] = {};
  int distinct = 0;
  std::uint32_t last = 0;
  bool haveLast = false;
  for (int y = 0; y < q.height; ++y) {
    const std::uint8_t* px = q.pixels + static_cast<std::int64_t>(y) * q.width * 4;
    for (int x = 0; x < q.width; ++x, px += 4) {
      std::uint32_t colour;
      std::memcpy(&colour, px, 4);
      if (haveLast && colour == last) continue;
      last = colour;
      haveLast = true;
      std::size_t s = (colour * 2654435761u) >> 22;
      while (used[s] && slots[s] != colour) s = (s + 1) % kSlots;
      if (used[s]) continue;
      if (++distinct > q.entries) return false;
      used[s] = true;
      slots[s] = colour;
    }
  }
  std::vector<std::uint32_t> colours;
  for (std::size_t s = 0; s < kSlots; ++s)
    if (used[s]) colours.push_back(slots[s]);
  std::sort(colours.begin(), colours.end());
  for (int i = 0; i < q.entries; ++i) {
    PaletteEntry e;
    std::memcpy(e.data(), &colours[static_cast<std::size_t>(std::min<int>(i, distinct - 1))], 4);
    SetEntry(q, i, e);
  }
  return true;
}

bool BuildHistogram(QualityPalette& q) {
  bool opaque = true;
  for (int y = 0; y < q.height && opaque; ++y) {
    const std::uint8_t* px = q.pixels + static_cast<std::int64_t>(y) * q.width * 4;
    for (int x = 0; x < q.width; ++x)
      if (px[4 * x + 3] != 255) opaque = false;
  }
  // Opaque pictures spend every key bit on colour.
  const int colourBits = opaque ? 6 : 5;
  for (int c = 0; c < 3; ++c) q.bits[c] = colourBits;
  q.bits[3] = opaque ? 0 : 3;
  q.used = opaque ? 3 : 4;
  int at = 0, coarseAt = 0;
  for (int c = 0; c < q.used; ++c) {
    q.offset[c] = at;
    at += q.bits[c];
    q.coarseOffset[c] = coarseAt;
    coarseAt += q.bits[c] - kCoarseShift;
  }
  q.coarseCells = std::size_t{1} << coarseAt;
  q.coarseCount = Allocate<std::uint16_t>(q.coarseCells, "palette search lists");
  q.coarseList = Allocate<std::uint8_t>(q.coarseCells * 256, "palette search lists");
  if (!q.coarseCount || !q.coarseList) return false;
  const std::int64_t pixelCount = static_cast<std::int64_t>(q.width) * q.height;
  const std::size_t cellLimit = static_cast<std::size_t>(std::min<std::int64_t>(pixelCount, kKeys));
  q.cellOfKey = Allocate<std::uint32_t>(kKeys, "palette histogram");
  q.cells = Allocate<Cell>(cellLimit, "palette histogram cells");
  if (!q.cellOfKey || !q.cells) return false;
  for (int y = 0; y < q.height; ++y) {
    const std::uint8_t* px = q.pixels + static_cast<std::int64_t>(y) * q.width * 4;
    for (int x = 0; x < q.width; ++x, px += 4) {
      std::uint32_t& slot = q.cellOfKey[KeyOf(q, px)];
      if (slot == 0) {
        q.cells[q.cellCount].key = KeyOf(q, px);
        slot = ++q.cellCount;
      }
      Cell& cell = q.cells[slot - 1];
      ++cell.count;
      for (int c = 0; c < kChannels; ++c) cell.sum[c] += px[c];
    }
  }
  q.occupiedCoarse = Allocate<std::uint32_t>(q.coarseCells, "palette search lists");
  if (!q.occupiedCoarse) return false;
  std::fill(q.coarseCount.get(), q.coarseCount.get() + q.coarseCells, 0);
  for (std::uint32_t i = 0; i < q.cellCount; ++i) q.coarseCount[CoarseKeyOf(q, q.cells[i].key)] = 1;
  for (std::uint32_t k = 0; k < q.coarseCells; ++k)
    if (q.coarseCount[k]) q.occupiedCoarse[q.occupiedCoarseCount++] = k;
  return true;
}

// A box of histogram cells: a range of `order`, its sums and its best cut.
struct Box {
  std::uint32_t begin = 0, end = 0;
  std::uint64_t count = 0;
  std::uint64_t sum[kChannels] = {};
  double gain = 0;  // error removed by the best cut; 0 when it cannot be cut
  int axis = 0, cut = 0;
};

double Spread(const std::uint64_t sum[kChannels], std::uint64_t count) {
  double s = 0;
  for (int c = 0; c < kChannels; ++c) s += static_cast<double>(sum[c]) * static_cast<double>(sum[c]);
  return s / static_cast<double>(count);
}

// The cut of a box along one channel's cell coordinate that leaves the
// least squared error (the most of |sum|^2 / count kept in the halves).
void FindCut(const QualityPalette& q, const std::uint32_t* order, Box& box) {
  box.gain = 0;
  const double whole = Spread(box.sum, box.count);
  for (int c = 0; c < q.used; ++c) {
    const int bins = 1 << q.bits[c];
    Sums bin[64];
    for (std::uint32_t i = box.begin; i < box.end; ++i) {
      const Cell& cell = q.cells[order[i]];
      Sums& b = bin[CoordOf(q, cell.key, c)];
      b.count += cell.count;
      for (int k = 0; k < kChannels; ++k) b.sum[k] += cell.sum[k];
    }
    Sums left;
    for (int t = 1; t < bins; ++t) {
      left.count += bin[t - 1].count;
      for (int k = 0; k < kChannels; ++k) left.sum[k] += bin[t - 1].sum[k];
      if (left.count == 0 || left.count == box.count) continue;
      std::uint64_t right[kChannels];
      for (int k = 0; k < kChannels; ++k) right[k] = box.sum[k] - left.sum[k];
      const double gain = Spread(left.sum, left.count) + Spread(right, box.count - left.count) - whole;
      if (gain > box.gain) {
        box.gain = gain;
        box.axis = c;
        box.cut = t;
      }
    }
  }
}

// Pairwise merges down to the palette size, the pair whose merge adds the
// least error first; answers the boxes left.
std::vector<const Box*> MergeClosest(const QualityPalette& q, std::vector<Box>& boxes) {
  const std::size_t m = boxes.size();
  // By channel, so the costs of one box against all others vectorise;
  // channels past `used` are the same in every box and add nothing.
  std::vector<double> count(m), mean[kChannels], cost(m), against(m);
  std::vector<int> partner(m);
  std::vector<std::uint8_t> alive(m, 1);
  for (std::vector<double>& channel : mean) channel.resize(m);
  for (std::size_t a = 0; a < m; ++a) {
    count[a] = static_cast<double>(boxes[a].count);
    for (int c = 0; c < kChannels; ++c) mean[c][a] = boxes[a].sum[c] / count[a];
  }
  auto mergeCost = [&](std::size_t a, std::size_t b) {
    double d = 0;
    for (int c = 0; c < q.used; ++c) {
      const double t = mean[c][a] - mean[c][b];
      d += t * t;
    }
    return count[a] * count[b] / (count[a] + count[b]) * d;
  };
  auto nearest = [&](std::size_t a) {
    const double ca = count[a];
    const double ma[kChannels] = {mean[0][a], mean[1][a], mean[2][a], mean[3][a]};
    for (std::size_t b = 0; b < m; ++b) {
      double d = 0;
      for (int c = 0; c < 3; ++c) {
        const double t = ma[c] - mean[c][b];
        d += t * t;
      }
      if (q.used == kChannels) {
        const double t = ma[3] - mean[3][b];
        d += t * t;
      }
      against[b] = ca * count[b] / (ca + count[b]) * d;
    }
    cost[a] = 1e300;
    partner[a] = -1;
    for (std::size_t b = 0; b < m; ++b)
      if (alive[b] && b != a && against[b] < cost[a]) cost[a] = against[b], partner[a] = static_cast<int>(b);
  };
  // Every pair once (the cost is symmetric), each box's partner the first
  // of the cheapest as in `nearest`.
  std::fill(cost.begin(), cost.end(), 1e300);
  std::fill(partner.begin(), partner.end(), -1);
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t b = a + 1; b < m; ++b) {
      const double d = mergeCost(a, b);
      if (d < cost[a]) cost[a] = d, partner[a] = static_cast<int>(b);
      if (d < cost[b]) cost[b] = d, partner[b] = static_cast<int>(a);
    }
  // A merge never brings two boxes closer than the nearer of the merged
  // pair was (the cost only grows), so a box whose partner was merged keeps
  // its cost as a lower bound and is searched again only when it comes up
  // as the cheapest.
  std::vector<std::uint8_t> stale(m, 0);
  for (std::size_t left = m; left > static_cast<std::size_t>(q.entries); --left) {
    std::size_t a = m;
    for (;;) {
      a = m;
      for (std::size_t k = 0; k < m; ++k)
        if (alive[k] && partner[k] >= 0 && (a == m || cost[k] < cost[a])) a = k;
      if (a == m || !stale[a]) break;
      nearest(a);
      stale[a] = 0;
    }
    if (a == m) break;
    const std::size_t b = static_cast<std::size_t>(partner[a]);
    for (int c = 0; c < kChannels; ++c)
      mean[c][a] = (mean[c][a] * count[a] + mean[c][b] * count[b]) / (count[a] + count[b]);
    count[a] += count[b];
    alive[b] = 0;
    for (int c = 0; c < kChannels; ++c) boxes[a].sum[c] += boxes[b].sum[c];
    boxes[a].count += boxes[b].count;
    nearest(a);
    stale[a] = 0;
    for (std::size_t k = 0; k < m; ++k) {
      if (!alive[k] || k == a) continue;
      const double d = mergeCost(k, a);
      if (d < cost[k]) {
        cost[k] = d, partner[k] = static_cast<int>(a);
        stale[k] = 0;
      } else if (partner[k] == static_cast<int>(a) || partner[k] == static_cast<int>(b)) {
        stale[k] = 1;
      }
    }
  }
  std::vector<const Box*> kept;
  for (std::size_t a = 0; a < m; ++a)
    if (alive[a]) kept.push_back(&boxes[a]);
  return kept;
}

// Variance splits of the histogram: the box whose best cut removes the most
// error is cut next, until there are kMergeFactor boxes per entry; then the
// pair of boxes whose merge adds the least error is merged, until there
// are as many boxes as entries.
bool SplitBoxes(QualityPalette& q) {
  std::unique_ptr<std::uint32_t[]> order = Allocate<std::uint32_t>(q.cellCount, "palette boxes");
  std::unique_ptr<std::uint32_t[]> scratch = Allocate<std::uint32_t>(q.cellCount, "palette boxes");
  if (!order || !scratch) return false;
  for (std::uint32_t i = 0; i < q.cellCount; ++i) order[i] = i;
  std::vector<Box> boxes;
  const int wanted = q.entries * kMergeFactor;
  boxes.reserve(static_cast<std::size_t>(wanted));
  Box all;
  all.end = q.cellCount;
  for (std::uint32_t i = 0; i < q.cellCount; ++i) {
    all.count += q.cells[i].count;
    for (int c = 0; c < kChannels; ++c) all.sum[c] += q.cells[i].sum[c];
  }
  FindCut(q, order.get(), all);
  boxes.push_back(all);
  while (static_cast<int>(boxes.size()) < wanted) {
    std::size_t pick = 0;
    for (std::size_t b = 1; b < boxes.size(); ++b)
      if (boxes[b].gain > boxes[pick].gain) pick = b;
    if (boxes[pick].gain <= 0) break;
    Box& box = boxes[pick];
    // Stable partition of the box's cells at the cut.
    std::uint32_t low = box.begin, high = 0;
    for (std::uint32_t i = box.begin; i < box.end; ++i) {
      const std::uint32_t cell = order[i];
      if (CoordOf(q, q.cells[cell].key, box.axis) < box.cut)
        order[low++] = cell;
      else
        scratch[high++] = cell;
    }
    std::copy(scratch.get(), scratch.get() + high, order.get() + low);
    Box upper;
    upper.begin = low;
    upper.end = box.end;
    box.end = low;
    for (Box* b : {&box, &upper}) {
      b->count = 0;
      std::fill(std::begin(b->sum), std::end(b->sum), 0);
      for (std::uint32_t i = b->begin; i < b->end; ++i) {
        const Cell& cell = q.cells[order[i]];
        b->count += cell.count;
        for (int c = 0; c < kChannels; ++c) b->sum[c] += cell.sum[c];
      }
      FindCut(q, order.get(), *b);
    }
    boxes.push_back(upper);
  }
  const std::vector<const Box*> kept = MergeClosest(q, boxes);
  for (int i = 0; i < q.entries; ++i) {
    const Box& b = *kept[static_cast<std::size_t>(std::min<int>(i, static_cast<int>(kept.size()) - 1))];
    SetEntry(q, i, MeanOf(b.sum, b.count));
  }
  return true;
}

// Per-thread sums of every entry's members.
struct SumSlots {
  std::unique_ptr<Sums[]> sums;
  int threads = 0;
  bool Make(int wanted, int entries) {
    threads = wanted;
    sums.reset(new (std::nothrow) Sums[static_cast<std::size_t>(wanted) * entries]());
    if (!sums) SetFailure(FailureKind::OutOfMemory, "palette sums");
    return sums != nullptr;
  }
  Sums* Of(int slot, int entries) { return sums.get() + static_cast<std::size_t>(slot) * entries; }
  void Clear(int entries) { std::fill(sums.get(), sums.get() + static_cast<std::size_t>(threads) * entries, Sums{}); }
  // Entry j's members over all slots, summed in slot order.
  Sums Total(int j, int entries) {
    Sums total;
    for (int t = 0; t < threads; ++t) {
      const Sums& s = Of(t, entries)[j];
      total.count += s.count;
      for (int c = 0; c < kChannels; ++c) total.sum[c] += s.sum[c];
    }
    return total;
  }
};

// Moves every entry to the mean of its members (summed over the slots in
// order). An entry that lost all its members moves to the worst-served
// cell, when `worst` names one. Unrounded: `channel` keeps the exact mean
// (the palette its rounding), so the next pass searches by it. Answers
// whether any entry moved.
bool MoveEntries(QualityPalette& q, SumSlots& slots, std::vector<std::uint32_t>* worst, bool unrounded = false) {
  bool moved = false;
  std::size_t nextWorst = 0;
  for (int j = 0; j < q.entries; ++j) {
    const Sums total = slots.Total(j, q.entries);
    PaletteEntry e = q.palette[static_cast<std::size_t>(j)];
    if (total.count > 0) {
      e = MeanOf(total.sum, total.count);
    } else if (worst && nextWorst < worst->size()) {
      const Cell& cell = q.cells[(*worst)[nextWorst++]];
      e = MeanOf(cell.sum, cell.count);
    }
    if (e != q.palette[static_cast<std::size_t>(j)]) moved = true;
    if (unrounded && total.count > 0) {
      q.palette[static_cast<std::size_t>(j)] = e;
      for (int c = 0; c < kChannels; ++c) {
        const float centre = total.Centre(c);
        if (centre != q.channel[c][j]) moved = true;
        q.channel[c][j] = centre;
      }
    } else {
      SetEntry(q, j, e);
    }
  }
  return moved;
}

// Lloyd passes over the histogram, each cell counted at its mean.
bool RefineOnCells(QualityPalette& q) {
  SumSlots slots;
  if (!slots.Make(q.threads, q.entries)) return false;
  std::unique_ptr<float[]> error = Allocate<float>(q.cellCount, "palette cell errors");
  if (!error) return false;
  for (int pass = 0; pass < kCellPasses; ++pass) {
    BuildCellLists(q);
    slots.Clear(q.entries);
    ParallelFor(q.threads, q.cellCount, kCellsPerChunk, [&](std::int64_t begin, std::int64_t end, int slot) {
      Sums* sums = slots.Of(slot, q.entries);
      for (std::int64_t i = begin; i < end; ++i) {
        const Cell& cell = q.cells[static_cast<std::size_t>(i)];
        const std::uint8_t* list = q.lists.get() + static_cast<std::size_t>(cell.key) * kListBytes;
        double mean[kChannels];
        for (int c = 0; c < kChannels; ++c) mean[c] = static_cast<double>(cell.sum[c]) / cell.count;
        int best = 0;
        double bestDistance = 1e30;
        const int n = list[0] == kTooMany ? q.entries : list[0];
        for (int k = 0; k < n; ++k) {
          const int j = list[0] == kTooMany ? k : list[1 + k];
          double d = 0;
          for (int c = 0; c < kChannels; ++c) {
            const double t = mean[c] - q.channel[c][j];
            d += t * t;
          }
          if (d < bestDistance) bestDistance = d, best = j;
        }
        error[static_cast<std::size_t>(i)] = static_cast<float>(bestDistance * cell.count);
        Sums& s = sums[best];
        s.count += cell.count;
        for (int c = 0; c < kChannels; ++c) s.sum[c] += cell.sum[c];
      }
    });
    // Cells that would serve an emptied entry best: the largest errors.
    std::vector<std::uint32_t> worst;
    int empty = 0;
    for (int j = 0; j < q.entries; ++j) {
      std::uint64_t n = 0;
      for (int t = 0; t < slots.threads; ++t) n += slots.Of(t, q.entries)[j].count;
      if (n == 0) ++empty;
    }
    if (empty > 0) {
      for (std::uint32_t i = 0; i < q.cellCount; ++i)
        if (error[i] > 0) worst.push_back(i);
      const std::size_t keep = std::min<std::size_t>(worst.size(), static_cast<std::size_t>(empty));
      std::partial_sort(
          worst.begin(), worst.begin() + static_cast<std::ptrdiff_t>(keep), worst.end(),
          [&](std::uint32_t a, std::uint32_t b) { return error[a] > error[b] || (error[a] == error[b] && a < b); });
      worst.resize(keep);
    }
    if (!MoveEntries(q, slots, &worst, true)) break;
  }
  // The searches over the pixels compare rounded entries, except the
  // unrounded passes over the table of distinct colours.
  if (!q.colours)
    for (int j = 0; j < q.entries; ++j) SetEntry(q, j, q.palette[static_cast<std::size_t>(j)]);
  return true;
}

// Photographs hold far fewer colours than pixels; more than this many
// distinct colours and the passes go over the pixels instead.
constexpr std::uint32_t kMostColours = std::uint32_t{1} << 21;

inline std::uint32_t ColourOf(const std::uint8_t* px) {
  return static_cast<std::uint32_t>(px[0]) | static_cast<std::uint32_t>(px[1]) << 8 |
         static_cast<std::uint32_t>(px[2]) << 16;
}

// Bits set, inline: without a popcount instruction in the baseline the
// builtin is a library call, and this runs once per pixel.
inline std::uint32_t BitsSet(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::uint32_t>((x * 0x0101010101010101u) >> 56);
}

inline std::uint32_t PlaceOf(const QualityPalette& q, std::uint32_t colour) {
  const std::uint64_t below = q.present[colour >> 6] & ((std::uint64_t{1} << (colour & 63)) - 1);
  return q.before[colour >> 6] + BitsSet(below);
}

// The distinct colours of an opaque picture: a bit per 24-bit colour marks
// the ones present, the bits' running count then places each colour.
// Answers false only when memory cannot be had; too many colours leave the
// table empty.
bool CountColours(QualityPalette& q) {
  if (q.used != 3) return true;
  constexpr std::size_t kWords = (std::size_t{1} << 24) / 64;
  q.present = Allocate<std::uint64_t>(kWords, "palette colour table");
  q.before = Allocate<std::uint32_t>(kWords, "palette colour table");
  if (!q.present || !q.before) return false;
  std::uint64_t* present = q.present.get();
  std::uint32_t* before = q.before.get();
  for (int y = 0; y < q.height; ++y) {
    const std::uint8_t* px = q.pixels + static_cast<std::int64_t>(y) * q.width * 4;
    for (int x = 0; x < q.width; ++x, px += 4) {
      const std::uint32_t c = ColourOf(px);
      present[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
  }
  std::uint32_t total = 0;
  for (std::size_t w = 0; w < kWords; ++w) {
    before[w] = total;
    total += BitsSet(present[w]);
  }
  if (total > kMostColours) {
    q.present.reset();
    q.before.reset();
    return true;
  }
  q.colours = Allocate<std::uint32_t>(total, "palette colour table");
  q.colourCounts = Allocate<std::uint32_t>(total, "palette colour table");
  if (!q.colours || !q.colourCounts) return false;
  for (std::size_t w = 0, i = 0; w < kWords; ++w)
    for (std::uint64_t bits = present[w]; bits; bits &= bits - 1)
      q.colours[i++] = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
  for (int y = 0; y < q.height; ++y) {
    const std::uint8_t* px = q.pixels + static_cast<std::int64_t>(y) * q.width * 4;
    for (int x = 0; x < q.width; ++x, px += 4) {
      ++q.colourCounts[PlaceOf(q, ColourOf(px))];
    }
  }
  q.colourCount = total;
  return true;
}


// An opaque colour of the table (blue, green, red from the low byte) as
// the pixel it stands for, with its cell.
struct TableColour {
  std::uint8_t px[kChannels];
  std::uint32_t key;
  TableColour(const QualityPalette& q, std::uint32_t colour)
      : px{static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
           static_cast<std::uint8_t>(colour >> 16), 255},
        key(KeyOf(q, px)) {}
  const std::uint8_t* List(const QualityPalette& q) const {
    return q.lists.get() + static_cast<std::size_t>(key) * kListBytes;
  }
};

// Nearest entry to an opaque colour of the table, through its cell's list
// (built).
inline int NearestOfColour(const QualityPalette& q, std::uint32_t colour) {
  const TableColour tc(q, colour);
  const int v[kChannels] = {tc.px[0], tc.px[1], tc.px[2], tc.px[3]};
  return NearestIn(q, tc.key, tc.List(q), v);
}

// Nearest entry to an opaque colour of the table by the unrounded centres
// in `channel`, through its cell's list (built from the same centres).
inline int NearestCentre(const QualityPalette& q, std::uint32_t colour) {
  const TableColour tc(q, colour);
  const Candidates candidates = CandidatesOf(q, tc.key, tc.List(q));
  const float v[3] = {static_cast<float>(tc.px[0]), static_cast<float>(tc.px[1]), static_cast<float>(tc.px[2])};
  int best = 0;
  float bestDistance = 1e30f;
  for (int k = 0; k < candidates.count; ++k) {
    const int j = candidates.from[k];
    float d = 0;
    for (int c = 0; c < 3; ++c) {
      const float t = v[c] - q.channel[c][j];
      d += t * t;
    }
    if (d < bestDistance) bestDistance = d, best = j;
  }
  return best;
}

// Sums every colour of the table into the entry `nearest` names for it
// (a lambda, so that the search is inlined into the loop).
template <typename NearestFn>
void SumColours(QualityPalette& q, SumSlots& slots, NearestFn nearest) {
  slots.Clear(q.entries);
  ParallelFor(q.threads, q.colourCount, kCellsPerChunk, [&](std::int64_t begin, std::int64_t end, int slot) {
    Sums* sums = slots.Of(slot, q.entries);
    for (std::int64_t i = begin; i < end; ++i) {
      const std::uint32_t colour = q.colours[static_cast<std::size_t>(i)];
      const std::uint64_t n = q.colourCounts[static_cast<std::size_t>(i)];
      Sums& s = sums[nearest(q, colour)];
      s.count += n;
      for (int c = 0; c < 3; ++c) s.sum[c] += n * ((colour >> (8 * c)) & 0xFF);
      s.sum[3] += n * 255;
    }
  });
}

// Lloyd passes over the distinct colours with the centres left unrounded:
// a rounded centre often stays put while its members still drift, which
// stops the passes far from the optimum. Rounded once at the end.
bool RefineColours(QualityPalette& q) {
  SumSlots slots;
  if (!slots.Make(q.threads, q.entries)) return false;
  const int passes = q.diffuse ? kDiffusedColourPasses : kColourPasses;
  // The centres move less and less: lists with a margin serve several
  // passes, until the centres have moved farther than it since they were
  // built.
  float drift = kListMargin + 1;
  for (int pass = 0; pass < passes; ++pass) {
    if (drift > kListMargin) {
      BuildCellLists(q, kListMargin);
      drift = 0;
    }
    SumColours(q, slots, [](const QualityPalette& p, std::uint32_t c) { return NearestCentre(p, c); });
    bool moved = false;
    float farthest = 0;
    for (int j = 0; j < q.entries; ++j) {
      const Sums total = slots.Total(j, q.entries);
      if (total.count == 0) continue;
      float d = 0;
      for (int c = 0; c < 3; ++c) {
        const float centre = total.Centre(c);
        if (centre != q.channel[c][j]) moved = true;
        d += (centre - q.channel[c][j]) * (centre - q.channel[c][j]);
        q.channel[c][j] = centre;
      }
      farthest = std::max(farthest, d);
    }
    if (!moved) break;
    drift += std::sqrt(farthest) * 1.001f;
  }
  for (int j = 0; j < q.entries; ++j) {
    PaletteEntry e = q.palette[static_cast<std::size_t>(j)];
    for (int c = 0; c < 3; ++c)
      e[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::lround(q.channel[c][j]));
    SetEntry(q, j, e);
  }
  return true;
}

inline int ValueOf(const PaletteEntry& e, int c) { return e[static_cast<std::size_t>(c)]; }

// Whole-number entries lose part of what their unrounded centres gained.
// An entry moved one step in some channels, where its members' error falls
// (a member may go over to its runner-up), wins some of it back. Entries
// whose members name each other as runner-up move in different rounds, so
// the sums of a round hold for every move taken in it and each move lowers
// the error.
bool NudgeEntries(QualityPalette& q) {
  constexpr int kSteps = 26;
  int step[kSteps][3];
  for (int o = 0, s = 0; o < 27; ++o)
    if (o != 13) step[s][0] = o % 3 - 1, step[s][1] = o / 3 % 3 - 1, step[s][2] = o / 9 - 1, ++s;
  const std::size_t entries = static_cast<std::size_t>(q.entries);
  const std::size_t slots = static_cast<std::size_t>(q.threads);
  std::unique_ptr<std::int64_t[]> change = Allocate<std::int64_t>(slots * entries * kSteps, "palette refinement");
  std::unique_ptr<std::uint64_t[]> runnerUp = Allocate<std::uint64_t>(slots * entries * 4, "palette refinement");
  if (!change || !runnerUp) return false;
  // A round moves an entry by at most the diagonal of a step.
  const float stepLength = std::sqrt(3.0f) * 1.001f;
  float drift = kListMargin + 1;
  for (int round = 0; round < kNudgeRounds; ++round) {
    if (drift > kListMargin) {
      BuildCellLists(q, kListMargin);
      drift = 0;
    }
    std::fill(change.get(), change.get() + slots * entries * kSteps, 0);
    std::fill(runnerUp.get(), runnerUp.get() + slots * entries * 4, 0);
    ParallelFor(q.threads, q.colourCount, kCellsPerChunk, [&](std::int64_t begin, std::int64_t end, int slot) {
      std::int64_t* delta = change.get() + static_cast<std::size_t>(slot) * entries * kSteps;
      std::uint64_t* named = runnerUp.get() + static_cast<std::size_t>(slot) * entries * 4;
      for (std::int64_t i = begin; i < end; ++i) {
        const std::uint32_t colour = q.colours[static_cast<std::size_t>(i)];
        const std::int64_t n = q.colourCounts[static_cast<std::size_t>(i)];
        const int v[3] = {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                          static_cast<int>((colour >> 16) & 0xFF)};
        const TableColour tc(q, colour);
        const Candidates candidates = CandidatesOf(q, tc.key, tc.List(q));
        // Own entry and runner-up among the candidates: the runner-up may
        // be farther than the true second nearest, which only makes the
        // sums below cautious.
        int own = 0, other = -1, first = 1 << 30, second = 1 << 30;
        for (int k = 0; k < candidates.count; ++k) {
          const int j = candidates.from[k];
          const PaletteEntry& e = q.palette[static_cast<std::size_t>(j)];
          int d = 0;
          for (int c = 0; c < 3; ++c) d += (v[c] - ValueOf(e, c)) * (v[c] - ValueOf(e, c));
          if (d < first) {
            second = first, other = own, first = d, own = j;
          } else if (d < second) {
            second = d, other = j;
          }
        }
        if (second == 1 << 30) other = -1;
        if (other >= 0) {
          const std::size_t a = static_cast<std::size_t>(own), b = static_cast<std::size_t>(other);
          named[a * 4 + b / 64] |= std::uint64_t{1} << (b % 64);
          named[b * 4 + a / 64] |= std::uint64_t{1} << (a % 64);
        }
        const PaletteEntry& e = q.palette[static_cast<std::size_t>(own)];
        std::int64_t* mine = delta + static_cast<std::size_t>(own) * kSteps;
        for (int s = 0; s < kSteps; ++s) {
          int d = 0;
          for (int c = 0; c < 3; ++c) {
            const int t = v[c] - ValueOf(e, c) - step[s][c];
            d += t * t;
          }
          mine[s] += n * (std::min(d, second) - first);
        }
      }
    });
    for (std::size_t t = 1; t < slots; ++t) {
      for (std::size_t k = 0; k < entries * kSteps; ++k) change[k] += change[t * entries * kSteps + k];
      for (std::size_t k = 0; k < entries * 4; ++k) runnerUp[k] |= runnerUp[t * entries * 4 + k];
    }
    bool blocked[256] = {};
    int moves = 0;
    for (std::size_t j = 0; j < entries; ++j) {
      if (blocked[j]) continue;
      const PaletteEntry& e = q.palette[j];
      int best = -1;
      std::int64_t bestChange = 0;
      for (int s = 0; s < kSteps; ++s) {
        bool inside = true;
        for (int c = 0; c < 3; ++c) {
          const int value = ValueOf(e, c) + step[s][c];
          inside = inside && value >= 0 && value <= 255;
        }
        const std::int64_t total = change[j * kSteps + static_cast<std::size_t>(s)];
        if (inside && total < bestChange) bestChange = total, best = s;
      }
      if (best < 0) continue;
      PaletteEntry moved = e;
      for (int c = 0; c < 3; ++c)
        moved[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(ValueOf(e, c) + step[best][c]);
      SetEntry(q, static_cast<int>(j), moved);
      ++moves;
      for (std::size_t k = 0; k < entries; ++k)
        if (runnerUp[j * 4 + k / 64] >> (k % 64) & 1) blocked[k] = true;
    }
    if (moves == 0) break;
    drift += stepLength;
  }
  return true;
}

// Lloyd passes over the pixels, each at its own colour (through the table
// of distinct colours when there is one: the same sums).
bool RefineOnPixels(QualityPalette& q) {
  if (q.colours) {
    if (!RefineColours(q)) return false;
    SumSlots slots;
    if (!slots.Make(q.threads, q.entries)) return false;
    for (int pass = 0; pass < kPixelPasses; ++pass) {
      BuildCellLists(q);
      SumColours(q, slots, [](const QualityPalette& p, std::uint32_t c) { return NearestOfColour(p, c); });
      if (!MoveEntries(q, slots, nullptr)) break;
    }
    return q.diffuse || NudgeEntries(q);
  }
  SumSlots slots;
  if (!slots.Make(q.threads, q.entries)) return false;
  for (int pass = 0; pass < kPixelPasses; ++pass) {
    BuildCellLists(q);
    slots.Clear(q.entries);
    ParallelFor(q.threads, q.height, kRowsPerChunk, [&](std::int64_t begin, std::int64_t end, int slot) {
      Sums* sums = slots.Of(slot, q.entries);
      for (std::int64_t y = begin; y < end; ++y) {
        const std::uint8_t* px = q.pixels + y * q.width * 4;
        for (int x = 0; x < q.width; ++x, px += 4) {
          const int v[kChannels] = {px[0], px[1], px[2], px[3]};
          const std::uint32_t key = KeyOf(q, px);
          const int j = NearestIn(q, key, q.lists.get() + static_cast<std::size_t>(key) * kListBytes, v);
          Sums& s = sums[j];
          ++s.count;
          for (int c = 0; c < kChannels; ++c) s.sum[c] += px[c];
        }
      }
    });
    if (!MoveEntries(q, slots, nullptr)) break;
  }
  return true;
}

inline float Clamp255(float v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// How much of its error a pixel passes on: all of it in smooth areas, where
// banding shows; little at edges and in busy texture, where the
// quantisation error already looks like the picture's own detail and
// spreading it would smear the edge. N: the channels that vary (3 in
// opaque pictures, whose alpha and its error stay 255 and 0).
template <int N>
float DiffusionShare(const QualityPalette& q, int x, int y) {
  const std::uint8_t* p = q.pixels + (static_cast<std::int64_t>(y) * q.width + x) * 4;
  int contrast = 0;
  auto against = [&](int nx, int ny) {
    if (nx < 0 || ny < 0 || nx >= q.width || ny >= q.height) return;
    const std::uint8_t* n = q.pixels + (static_cast<std::int64_t>(ny) * q.width + nx) * 4;
    int d = 0;
    for (int c = 0; c < N; ++c) d += std::abs(p[c] - n[c]);
    contrast = std::max(contrast, d);
  };
  against(x - 1, y);
  against(x + 1, y);
  against(x, y - 1);
  against(x, y + 1);
  constexpr int kSmooth = 8, kBusy = 40;
  constexpr float kFull = 0.75f, kLeast = 0.1f;
  if (contrast <= kSmooth) return kFull;
  if (contrast >= kBusy) return kLeast;
  return kFull - (kFull - kLeast) * static_cast<float>(contrast - kSmooth) / (kBusy - kSmooth);
}

// Largest error a pixel takes in: a colour the palette cannot reach would
// otherwise push a streak of wrong colours across a flat area.
constexpr float kErrorLimit = 16.0f;

constexpr int kRecentBits = 16;
constexpr std::uint64_t kRecentValid = std::uint64_t{1} << 40;

template <int N>
void DiffuseRow(QualityPalette& q, int y, std::uint8_t* out) {
  std::swap(q.errorNow, q.errorNext);
  float* now = q.errorNow.get() + kChannels;  // margin of one pixel each side
  float* next = q.errorNext.get() + kChannels;
  std::fill(q.errorNext.get(), q.errorNext.get() + (static_cast<std::size_t>(q.width) + 2) * kChannels, 0.0f);
  // Serpentine: every second row runs right to left.
  const bool leftward = (q.rowsDone++ & 1) != 0;
  const int step = leftward ? -1 : 1;
  const std::uint8_t* row = q.pixels + static_cast<std::int64_t>(y) * q.width * 4;
  for (int i = 0; i < q.width; ++i) {
    const int x = leftward ? q.width - 1 - i : i;
    const std::uint8_t* px = row + static_cast<std::int64_t>(x) * 4;
    float want[kChannels];
    int v[kChannels] = {0, 0, 0, 255};
    for (int c = 0; c < N; ++c) {
      const float e = std::clamp(now[x * kChannels + c], -kErrorLimit, kErrorLimit);
      want[c] = Clamp255(px[c] + e);
      v[c] = static_cast<int>(want[c] + 0.5f);
    }
    const std::uint32_t colour = static_cast<std::uint32_t>(v[0]) | static_cast<std::uint32_t>(v[1]) << 8 |
                                 static_cast<std::uint32_t>(v[2]) << 16 | static_cast<std::uint32_t>(v[3]) << 24;
    std::uint64_t& slot = q.recent[(colour * 2654435761u) >> (32 - kRecentBits)];
    const std::uint64_t tag = kRecentValid | static_cast<std::uint64_t>(colour) << 8;
    int j;
    if ((slot & ~std::uint64_t{0xFF}) == tag) {
      j = static_cast<int>(slot & 0xFF);
    } else {
      j = Nearest(q, v);
      slot = tag | static_cast<std::uint64_t>(j);
    }
    out[x] = static_cast<std::uint8_t>(j);
    const float share = DiffusionShare<N>(q, x, y);
    for (int c = 0; c < N; ++c) {
      const float e = (want[c] - q.palette[static_cast<std::size_t>(j)][static_cast<std::size_t>(c)]) * share;
      now[(x + step) * kChannels + c] += e * (7.0f / 16);
      next[(x - step) * kChannels + c] += e * (3.0f / 16);
      next[x * kChannels + c] += e * (5.0f / 16);
      next[(x + step) * kChannels + c] += e * (1.0f / 16);
    }
  }
}

}  // namespace

QualityPalettePtr CreateQualityPalette(const std::uint8_t* pixels, int width, int height, int depth, bool diffuse,
                                       PaletteEntry* palette, int threads) {
  const Running running;
  QualityPalettePtr q(new (std::nothrow) QualityPalette);
  if (!q) {
    SetFailure(FailureKind::OutOfMemory, "palette");
    return nullptr;
  }
  q->pixels = pixels;
  q->width = width;
  q->height = height;
  q->entries = 1 << depth;
  q->diffuse = diffuse;
  q->threads = threads > 0 ? threads : QualityThreads();
  q->lists = Allocate<std::uint8_t>(kKeys * kListBytes, "palette search lists");
  if (!q->lists) return nullptr;
  if (diffuse) {
    const std::size_t floats = (static_cast<std::size_t>(width) + 2) * kChannels;
    q->errorNow = Allocate<float>(floats, "palette diffusion rows");
    q->errorNext = Allocate<float>(floats, "palette diffusion rows");
    q->recent = Allocate<std::uint64_t>(std::size_t{1} << kRecentBits, "palette diffusion cache");
    if (!q->errorNow || !q->errorNext || !q->recent) return nullptr;
  }
  if (!BuildHistogram(*q) || !CountColours(*q)) return nullptr;
  // The big buffers are taken without exceptions; the small lists of the
  // passes may still throw, and fail the palette the same way.
  try {
    if (!TakeExactColours(*q) && (!SplitBoxes(*q) || !RefineOnCells(*q) || !RefineOnPixels(*q))) return nullptr;
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "palette");
    return nullptr;
  }
  BuildCellLists(*q);
  if (!diffuse && q->colours) {
    q->colourEntry = Allocate<std::uint8_t>(q->colourCount, "palette colour table");
    if (!q->colourEntry) return nullptr;
    ParallelFor(q->threads, q->colourCount, kCellsPerChunk, [&](std::int64_t begin, std::int64_t end, int) {
      for (std::int64_t i = begin; i < end; ++i)
        q->colourEntry[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(NearestOfColour(*q, q->colours[static_cast<std::size_t>(i)]));
    });
  }
  std::copy(q->palette.begin(), q->palette.begin() + q->entries, palette);
  return q;
}

void QualityReduceRow(QualityPalette& q, int memoryRow, std::uint8_t* out) {
  if (q.diffuse) {
    if (q.used == 3)
      DiffuseRow<3>(q, memoryRow, out);
    else
      DiffuseRow<kChannels>(q, memoryRow, out);
    return;
  }
  const std::uint8_t* px = q.pixels + static_cast<std::int64_t>(memoryRow) * q.width * 4;
  if (q.colourEntry) {
    for (int x = 0; x < q.width; ++x, px += 4) out[x] = q.colourEntry[PlaceOf(q, ColourOf(px))];
    return;
  }
  for (int x = 0; x < q.width; ++x, px += 4) {
    const int v[kChannels] = {px[0], px[1], px[2], px[3]};
    out[x] = static_cast<std::uint8_t>(Nearest(q, v));
  }
}

}  // namespace rastello
