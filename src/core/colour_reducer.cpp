#include "core/colour_reducer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/failure.h"

// Palettes must come out the same on every build: no fused multiply-adds.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace rastello {
namespace {

constexpr double kGamma = 1.8;
constexpr double kStartDistance = 1073741824.0;  // 2^30
constexpr int kRadiusDecrease = 30;

inline std::uint8_t Clamp255(int v) { return static_cast<std::uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : v)); }

inline int Unbias(double x) {
  if (x < 0) return 0;
  const double v = std::floor(std::pow(x / 255.0, kGamma) * 255.0 / 255.0 * 256.0);
  return v > 255.0 ? 255 : static_cast<int>(v);
}

inline int AlphaByte(double x) {
  if (x < 0) return 0;
  const double v = std::floor(x / 255.0 * 256.0);
  return v > 255.0 ? 255 : static_cast<int>(v);
}

// Widens one memory row of the source to BGRA.
void WidenRow(const ColourReducer& cr, int y, std::uint8_t* out) {
  const std::uint8_t* s = cr.source + static_cast<std::int64_t>(y) * cr.sourcePitch;
  if (cr.sourceDepth == 32) {
    std::memcpy(out, s, static_cast<std::size_t>(cr.width) * 4);
    return;
  }
  for (int x = 0; x < cr.width; ++x, s += 3, out += 4) {
    out[0] = s[0];
    out[1] = s[1];
    out[2] = s[2];
    out[3] = 255;
  }
}

void InitialiseNetwork(ColourNetwork& net, const ColourReducer& cr, std::uint32_t byteCount, int depth) {
  net.pixels = cr.source;
  net.pitch = cr.sourcePitch;
  net.width = cr.width;
  net.sourceDepth = cr.sourceDepth;
  net.byteCount = byteCount;
  net.netsize = 1u << depth;
  net.gamma = kGamma;
  for (int v = 0; v < 256; ++v) net.biasTable[v] = std::floor(std::pow(v / 255.0, 1.0 / kGamma) * 255.0 + 0.5);
  for (std::uint32_t i = 0; i < net.netsize; ++i) {
    const double c = net.biasTable[(i * 256) / net.netsize];
    net.red[i] = net.green[i] = net.blue[i] = c;
    net.alpha[i] = i < 16 ? 16.0 * i : 255.0;
    net.bias[i] = 0;
    net.frequency[i] = 1.0 / net.netsize;
  }
}

// The contest over all neurons is most of the learning time: where the
// loader can pick per processor, an AVX2 build of it runs on processors that
// have it. AVX2 alone brings no fused multiply-add, so every lane computes
// exactly what the plain build does.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define RASTELLO_CONTEST_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RASTELLO_CONTEST_CLONES
#endif

// The contest: the neuron nearest the sample wins the frequency; the one
// nearest after the bias (which favours rarely chosen neurons) is moved.
RASTELLO_CONTEST_CLONES int Contest(ColourNetwork& net, double sa, double sr, double sg, double sb) {
  const double w = 1.0 - (1.0 - sa / 255.0) * (1.0 - sa / 255.0);
  const int n = static_cast<int>(net.netsize);
  double* const alpha = net.alpha.data();
  double* const red = net.red.data();
  double* const green = net.green.data();
  double* const blue = net.blue.data();
  double* const bias = net.bias.data();
  double* const frequency = net.frequency.data();

  // Distances first, over all neurons at once; the sequential choice below
  // compares them in the same order with the same values.
  alignas(64) double distance[256];
  for (int j = 0; j < n; ++j) {
    const double partial = w * std::fabs(red[j] - sr) + w * std::fabs(blue[j] - sb);
    distance[j] = (w * std::fabs(green[j] - sg) + partial) + std::fabs(alpha[j] - sa);
  }
  double best = kStartDistance, bestBiased = kStartDistance;
  int bestPos = 0, bestBiasedPos = 0;
  for (int j = 0; j < n; ++j) {
    const double d = distance[j];
    if (d < best) {
      best = d;
      bestPos = j;
    }
    if (d < bias[j] + bestBiased) {
      bestBiased = d - bias[j];
      bestBiasedPos = j;
    }
  }
  for (int j = 0; j < n; ++j) {
    const double share = frequency[j] / 1024.0;
    frequency[j] -= share;
    bias[j] += share * 1024.0;
  }
  frequency[bestPos] += 1.0 / 1024.0;
  bias[bestPos] -= 1.0;
  return bestBiasedPos;
}

inline void Move(ColourNetwork& net, int j, double factor, double divisor, double sa, double sr, double sg,
                 double sb) {
  net.alpha[j] -= (net.alpha[j] - sa) * factor / divisor;
  net.red[j] -= (net.red[j] - sr) * factor / divisor;
  net.green[j] -= (net.green[j] - sg) * factor / divisor;
  net.blue[j] -= (net.blue[j] - sb) * factor / divisor;
}

void Learn(ColourNetwork& net, int samplingFactor) {
  const std::uint32_t byteCount = net.byteCount;
  const std::uint32_t sampleCount = byteCount / (4u * static_cast<std::uint32_t>(samplingFactor));
  const std::uint32_t delta = std::max<std::uint32_t>(sampleCount / 100u, 1u);
  const int decay = 30 + (samplingFactor - 1) / 3;
  const std::uint32_t step = LearningStep(byteCount);
  const int netsize = static_cast<int>(net.netsize);

  double a = 1024.0, r = 32.0;
  int rad = 32;
  for (int m = 0; m < 32; ++m) net.radiusPowers[m] = std::floor(((1024 - m * m) * 256 / 1024) * 1024.0);

  std::uint64_t pos = 0;
  const bool opaque = net.sourceDepth == 24;
  for (std::uint32_t i = 0; i < sampleCount;) {
    // pos is a multiple of four: the pixel pos / 4 of the widened rows.
    const std::uint8_t* p = net.pixels + pos;
    if (opaque) {
      const std::uint64_t k = pos / 4, w = static_cast<std::uint64_t>(net.width);
      p = net.pixels + static_cast<std::int64_t>(k / w) * net.pitch + static_cast<std::int64_t>(k % w) * 3;
    }
    const int pa = opaque ? 255 : p[3];
    const double sa = pa;
    double sr = 0, sg = 0, sb = 0;
    if (pa != 0) {
      sr = net.biasTable[p[2]];
      sg = net.biasTable[p[1]];
      sb = net.biasTable[p[0]];
    }
    const int winner = Contest(net, sa, sr, sg, sb);
    Move(net, winner, a, 1024.0, sa, sr, sg, sb);
    if (rad > 0) {
      const int hi = std::min(netsize - 1, winner + rad - 1);
      const int lo = std::max(0, winner - rad + 1);
      for (int m = 1; winner + m <= hi || winner - m >= lo; ++m) {
        if (winner + m <= hi) Move(net, winner + m, net.radiusPowers[m], 262144.0, sa, sr, sg, sb);
        if (winner - m >= lo) Move(net, winner - m, net.radiusPowers[m], 262144.0, sa, sr, sg, sb);
      }
    }
    pos += step;
    while (pos >= byteCount) pos -= byteCount;
    ++i;
    if (i % delta == 0) {
      a -= a / decay;
      r -= r / kRadiusDecrease;
      rad = static_cast<int>(r);
      if (rad <= 1) rad = 0;
      for (int m = 0; m < rad; ++m)
        net.radiusPowers[m] = std::floor(((rad * rad - m * m) * 256 / (rad * rad)) * a);
    }
  }
}

// Sorts the neurons by the green of their search-map entries and builds the
// green index the search starts from.
void BuildIndex(ColourNetwork& net) {
  const int netsize = static_cast<int>(net.netsize);
  auto biased = [&](double x) { return static_cast<std::uint8_t>(net.biasTable[Unbias(x)]); };
  for (int i = 0; i < netsize; ++i) {
    net.searchMap[i] = {biased(net.blue[i]), biased(net.green[i]), biased(net.red[i]),
                        static_cast<std::uint8_t>(AlphaByte(net.alpha[i]))};
  }
  int previous = 0, start = 0;
  for (int i = 0; i < netsize; ++i) {
    int smallPos = i;
    int smallValue = net.searchMap[i][1];
    for (int j = i + 1; j < netsize; ++j) {
      if (net.searchMap[j][1] < smallValue) {
        smallPos = j;
        smallValue = net.searchMap[j][1];
      }
    }
    if (smallPos != i) {
      std::swap(net.alpha[i], net.alpha[smallPos]);
      std::swap(net.red[i], net.red[smallPos]);
      std::swap(net.green[i], net.green[smallPos]);
      std::swap(net.blue[i], net.blue[smallPos]);
      std::swap(net.searchMap[i], net.searchMap[smallPos]);
    }
    if (smallValue != previous) {
      net.greenIndex[previous] = (start + i) / 2;
      for (int g = previous + 1; g < smallValue; ++g) net.greenIndex[g] = i;
      previous = smallValue;
      start = i;
    }
  }
  net.greenIndex[previous] = (start + netsize - 1) / 2;
  for (int g = previous + 1; g < 256; ++g) net.greenIndex[g] = netsize - 1;
}

// Visits search-map entries outward from the green index, one up and one
// down in turn, until `visit` answers that no further entry can be nearer.
template <typename Visit>
void WalkFromGreen(int start, int netsize, Visit&& visit) {
  int i = start, j = start - 1;
  while (i < netsize || j >= 0) {
    if (i < netsize && !visit(i++)) return;
    if (j >= 0 && !visit(j--)) return;
  }
}

// Search for an opaque pixel: the weight is exactly 1, so every term and
// sum is a small integer that doubles hold exactly; integers give the very
// same comparisons, faster.
int SearchOpaque(const ColourNetwork& net, int pr, int pg, int pb) {
  const int g = static_cast<int>(net.biasTable[pg]);
  const int r = static_cast<int>(net.biasTable[pr]);
  const int b = static_cast<int>(net.biasTable[pb]);
  const int netsize = static_cast<int>(net.netsize);
  const PaletteEntry* map = net.searchMap.data();
  int answer = 0;
  int best = 1 << 30;
  WalkFromGreen(net.greenIndex[g], netsize, [&](int k) {
    const PaletteEntry& e = map[k];
    const int dg = e[1] - g;
    const int greenTerm = dg * dg;
    if (greenTerm > best) return false;
    const int db = e[0] - b, dr = e[2] - r, da = e[3] - 255;
    const int d = greenTerm + db * db + dr * dr + da * da;
    if (d < best) {
      best = d;
      answer = k;
    }
    return true;
  });
  return answer;
}

// Nearest search-map entry, starting at the green index and walking both
// ways; the first green term beyond the best distance ends the search.
int Search(const ColourNetwork& net, int pa, int pr, int pg, int pb) {
  if (pa == 255) return SearchOpaque(net, pr, pg, pb);
  int g = 0, r = 0, b = 0;
  if (pa != 0) {
    g = static_cast<int>(net.biasTable[pg]);
    r = static_cast<int>(net.biasTable[pr]);
    b = static_cast<int>(net.biasTable[pb]);
  }
  const double wa = 1.0 - pa / 255.0;
  const double w = 1.0 - wa * wa;
  const int netsize = static_cast<int>(net.netsize);
  int answer = 0;
  double best = kStartDistance;
  // The terms only grow the sum, so forming the full sum before comparing
  // gives the same answer as stopping at the first term past best.
  WalkFromGreen(net.greenIndex[g], netsize, [&](int k) {
    const PaletteEntry& e = net.searchMap[k];
    const int dg = e[1] - g;
    const double greenTerm = (dg * dg) * w;
    if (greenTerm > best) return false;
    const int db = e[0] - b, dr = e[2] - r, da = e[3] - pa;
    const double d = ((greenTerm + (db * db) * w) + (dr * dr) * w) + static_cast<double>(da * da);
    if (d < best) {
      best = d;
      answer = k;
    }
    return true;
  });
  return answer;
}

constexpr int kCacheBits = 16;

// A cached search: the answer depends on the four bytes alone.
inline int CachedSearch(const ColourReducer& cr, int pa, int pr, int pg, int pb) {
  std::uint64_t* cache = cr.searchCache.get();
  if (!cache) return Search(*cr.network, pa, pr, pg, pb);
  const std::uint32_t colour = static_cast<std::uint32_t>(pa) << 24 | static_cast<std::uint32_t>(pr) << 16 |
                               static_cast<std::uint32_t>(pg) << 8 | static_cast<std::uint32_t>(pb);
  std::uint64_t& slot = cache[(colour * 2654435761u) >> (32 - kCacheBits)];
  const std::uint64_t tag = std::uint64_t{colour} << 9 | 0x100;
  if ((slot & ~std::uint64_t{0xFF}) == tag) return static_cast<int>(slot & 0xFF);
  const int answer = Search(*cr.network, pa, pr, pg, pb);
  slot = tag | static_cast<std::uint64_t>(answer);
  return answer;
}

void Pack(std::uint8_t* row, int width, int depth) {
  if (depth == 8) return;
  const int perByte = 8 / depth;
  const std::int64_t bytes = PackedRowBytes(width, depth);
  for (std::int64_t k = 0; k < bytes; ++k) {
    unsigned v = 0;
    for (int s = 0; s < perByte; ++s) {
      const std::int64_t x = k * perByte + s;
      const unsigned index = x < width ? row[x] : 0u;
      v |= index << (8 - depth * (s + 1));
    }
    row[k] = static_cast<std::uint8_t>(v);
  }
}

void Diffuse(ColourReducer& cr, int y, std::uint8_t* out) {
  const std::int64_t rowBytes = static_cast<std::int64_t>(cr.width) * 4;
  std::uint8_t* const slots[2] = {cr.diffusionRows.get(), cr.diffusionRows.get() + rowBytes};
  std::uint8_t* const row = slots[cr.preparedSlot];
  if (cr.preparedRow != y) WidenRow(cr, y, row);
  // The next row in the caller's order takes the errors; the last one
  // spreads into itself.
  const int next = cr.spreadToLowerRows ? y - 1 : y + 1;
  std::uint8_t* below = row;
  cr.preparedRow = -1;
  if (next >= 0 && next < cr.height) {
    below = slots[1 - cr.preparedSlot];
    WidenRow(cr, next, below);
    cr.preparedRow = next;
    cr.preparedSlot = 1 - cr.preparedSlot;
  }
  int eb = cr.errorBlue, eg = cr.errorGreen, er = cr.errorRed, ea = cr.errorAlpha;
  auto spread = [](std::uint8_t* px, int sb, int sg, int sr, int sa) {
    px[0] = Clamp255(px[0] - sb);
    px[1] = Clamp255(px[1] - sg);
    px[2] = Clamp255(px[2] - sr);
    px[3] = Clamp255(px[3] - sa);
  };
  for (int x = 0; x < cr.width; ++x) {
    const std::uint8_t* px = row + static_cast<std::int64_t>(x) * 4;
    const int B = px[0], G = px[1], R = px[2], A = px[3];
    const int index = CachedSearch(cr, Clamp255(A - ea), Clamp255(R - er), Clamp255(G - eg), Clamp255(B - eb));
    out[x] = static_cast<std::uint8_t>(index);
    const PaletteEntry& p = cr.palette[index];
    const int m = std::max<int>(p[3], A);
    const int w = 255 - ((255 - m) * (255 - m) / 255);
    const int db = (p[0] - B) * w / 255, dg = (p[1] - G) * w / 255, dr = (p[2] - R) * w / 255;
    const int da = p[3] - A;
    eb += db;
    eg += dg;
    er += dr;
    ea += da;
    const int own = db * db + dg * dg + dr * dr + da * da;
    for (;;) {
      const int sb = eb * eb, sg = eg * eg, sr = er * er, sa = ea * ea;
      const int s = sb + sg + sr + sa;
      if (!(sb > 100 || sg > 100 || sr > 100 || sa > 100 || s > 2 * own || s > 200)) break;
      eb /= 2;
      eg /= 2;
      er /= 2;
      ea /= 2;
    }
    std::uint8_t* b = below + static_cast<std::int64_t>(x) * 4;
    if (x > 0) spread(b - 4, eb * 3 / 16, eg * 3 / 16, er * 3 / 16, ea * 3 / 16);
    if (x + 1 < cr.width) spread(b + 4, eb / 16, eg / 16, er / 16, ea / 16);
    spread(b, eb * 5 / 16, eg * 5 / 16, er * 5 / 16, ea * 5 / 16);
  }
  cr.errorBlue = eb * 7 / 16;
  cr.errorGreen = eg * 7 / 16;
  cr.errorRed = er * 7 / 16;
  cr.errorAlpha = ea * 7 / 16;
}

}  // namespace

int SamplingFactor(std::int64_t width, std::int64_t height) {
  return static_cast<int>(std::min<std::int64_t>(width * height / 262144 + 1, 10));
}

std::uint32_t LearningStep(std::uint32_t byteCount) {
  if (byteCount % 499 != 0) return 4 * 499;
  if (byteCount % 491 != 0) return 4 * 491;
  if (byteCount % 487 != 0) return 4 * 487;
  return 4 * 503;
}

std::unique_ptr<ColourReducer> CreateColourReducer(const std::uint8_t* pixels, int width, int height,
                                                   int sourceDepth, int pitch, int targetDepth, int flags) {
  if (!pixels || width <= 0 || height <= 0 || width > 32767 || height > 32767 ||
      (sourceDepth != 24 && sourceDepth != 32) ||
      (targetDepth != 1 && targetDepth != 2 && targetDepth != 4 && targetDepth != 8) ||
      (sourceDepth == 24 && pitch < 3 * static_cast<std::int64_t>(width))) {
    SetFailure(FailureKind::Unsupported, "colour reduction of this picture");
    return nullptr;
  }
  std::unique_ptr<ColourReducer> cr(new (std::nothrow) ColourReducer);
  if (!cr) {
    SetFailure(FailureKind::OutOfMemory, "colour reducer");
    return nullptr;
  }
  const int factor = SamplingFactor(width, height);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  const std::size_t byteCount = rowBytes * static_cast<std::size_t>(height);
  cr->width = width;
  cr->height = height;
  cr->sourceDepth = sourceDepth;
  cr->flags = flags;
  cr->targetDepth = targetDepth;
  cr->gamma = kGamma;
  cr->source = pixels;
  cr->sourcePitch = sourceDepth == 32 ? static_cast<std::int64_t>(rowBytes) : pitch;
  const bool diffuse = (flags & kDiffuseErrors) != 0 && targetDepth != 1;
  const bool best = (flags & kBestPalette) != 0 && targetDepth != 1;
  if (best && sourceDepth == 24) {
    cr->ownPixels.reset(new (std::nothrow) std::uint8_t[byteCount]);
    if (!cr->ownPixels) {
      SetFailure(FailureKind::OutOfMemory, "colour reducer working copy");
      return nullptr;
    }
    for (int y = 0; y < height; ++y) WidenRow(*cr, y, cr->ownPixels.get() + y * rowBytes);
    cr->pixels = cr->ownPixels.get();
  } else if (best) {
    cr->pixels = pixels;
  }
  if (diffuse && !best) {
    cr->diffusionRows.reset(new (std::nothrow) std::uint8_t[2 * rowBytes]);
    if (!cr->diffusionRows) {
      SetFailure(FailureKind::OutOfMemory, "colour reducer rows");
      return nullptr;
    }
  }
  cr->rowBuffer.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(width) + 8]());
  if (!cr->rowBuffer) {
    SetFailure(FailureKind::OutOfMemory, "colour reducer row buffer");
    return nullptr;
  }
  if (targetDepth == 1) {
    cr->palette[0] = {0, 0, 0, 0};
    cr->palette[1] = {255, 255, 255, 0};
    return cr;
  }
  if (best) {
    cr->quality = CreateQualityPalette(cr->pixels, width, height, targetDepth, diffuse, cr->palette.data());
    if (!cr->quality) return nullptr;
    return cr;
  }
  cr->network.reset(new (std::nothrow) ColourNetwork);
  if (!cr->network) {
    SetFailure(FailureKind::OutOfMemory, "colour network");
    return nullptr;
  }
  ColourNetwork& net = *cr->network;
  InitialiseNetwork(net, *cr, static_cast<std::uint32_t>(byteCount), targetDepth);
  Learn(net, factor);
  BuildIndex(net);
  cr->searchCache.reset(new (std::nothrow) std::uint64_t[std::size_t{1} << kCacheBits]());
  for (std::uint32_t i = 0; i < net.netsize; ++i) {
    cr->palette[i] = {static_cast<std::uint8_t>(Unbias(net.blue[i])), static_cast<std::uint8_t>(Unbias(net.green[i])),
                      static_cast<std::uint8_t>(Unbias(net.red[i])), static_cast<std::uint8_t>(AlphaByte(net.alpha[i]))};
  }
  return cr;
}

const std::uint8_t* ReduceRow(ColourReducer& cr, int memoryRow) {
  std::uint8_t* const out = cr.rowBuffer.get();
  if (memoryRow < 0 || memoryRow >= cr.height) {
    std::memset(out, 0, static_cast<std::size_t>(cr.width) + 8);
    return out;
  }
  const std::uint8_t* row = cr.source + static_cast<std::int64_t>(memoryRow) * cr.sourcePitch;
  const int step = cr.sourceDepth / 8;
  if (cr.targetDepth == 1) {
    for (int x = 0; x < cr.width; ++x, row += step)
      out[x] = 0.2126 * row[2] + 0.7152 * row[1] + 0.0722 * row[0] > 160.0 ? 1 : 0;
  } else if (cr.quality) {
    QualityReduceRow(*cr.quality, memoryRow, out);
  } else if (cr.diffusionRows) {
    Diffuse(cr, memoryRow, out);
  } else if (step == 3) {
    for (int x = 0; x < cr.width; ++x, row += 3)
      out[x] = static_cast<std::uint8_t>(CachedSearch(cr, 255, row[2], row[1], row[0]));
  } else {
    for (int x = 0; x < cr.width; ++x, row += 4)
      out[x] = static_cast<std::uint8_t>(CachedSearch(cr, row[3], row[2], row[1], row[0]));
  }
  Pack(out, cr.width, cr.targetDepth);
  return out;
}

}  // namespace rastello
