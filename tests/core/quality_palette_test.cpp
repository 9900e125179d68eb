#include "core/quality_palette.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif
#include <vector>

#include "core/colour_reducer.h"
#include "core/failure.h"
#include "support/encode_call.h"
#include "support/picture.h"
#include "support/temp_dir.h"
#include "writers/png.h"

// Failing allocations on demand: while armed, the nothrow forms (the ones
// the engine uses for its buffers) fail once the budget is spent.
namespace {
std::atomic<bool> gArmed{false};
std::atomic<int> gBudget{0};
void* Allocate(std::size_t n, bool nothrow) {
  if (nothrow && gArmed && gBudget.fetch_sub(1) <= 0) return nullptr;
  void* p = std::malloc(n ? n : 1);
  if (!p && !nothrow) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return Allocate(n, false); }
void* operator new[](std::size_t n) { return Allocate(n, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, true); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace rastello {
namespace {

using testing::MakePicture;
using testing::Picture;

std::unique_ptr<ColourReducer> Reduce(const Picture& p, int depth, int flags) {
  return CreateColourReducer(p.bytes.data(), p.width, p.height, p.depth, p.pitch, depth, flags | kBestPalette);
}

// Every pixel's index, memory rows in increasing order (the order the
// diffusion is asked for).
std::vector<int> Indices(ColourReducer& cr) {
  std::vector<int> out;
  for (int y = 0; y < cr.height; ++y) {
    const std::uint8_t* row = ReduceRow(cr, y);
    for (int x = 0; x < cr.width; ++x) {
      const int bit = x * cr.targetDepth;
      out.push_back((row[bit / 8] >> (8 - cr.targetDepth - bit % 8)) & ((1 << cr.targetDepth) - 1));
    }
  }
  return out;
}

// Squared error over blue, green and red of the whole reduction.
double SquaredError(const Picture& p, ColourReducer& cr) {
  Picture copy = p;
  const std::vector<int> indices = Indices(cr);
  double error = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* px = copy.InMemory(x, y);
      const PaletteEntry& e = cr.palette[static_cast<std::size_t>(indices[static_cast<std::size_t>(y) * p.width + x])];
      for (int c = 0; c < 3; ++c)
        error += (px[c] - e[static_cast<std::size_t>(c)]) * (px[c] - e[static_cast<std::size_t>(c)]);
    }
  return error;
}

// Soft fields of colour with a little grain, like a photograph.
Picture PhotoLike(int width, int height, int depth = 24) {
  Picture p = MakePicture(width, height, depth);
  std::uint32_t s = 99;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      s = s * 1103515245u + 12345u;
      const int grain = static_cast<int>((s >> 16) % 7) - 3;
      const int disc = (x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2) < width * width / 16;
      p.SetInMemory(x, y, std::clamp(x * 255 / width + grain, 0, 255), std::clamp(y * 200 / height + grain, 0, 255),
                    disc ? 220 : std::clamp(120 + grain + (x + y) % 40, 0, 255), depth == 32 ? 128 + (x % 128) : 255);
    }
  return p;
}

TEST(QualityPaletteTest, FewColoursComeOutExact) {
  struct Case {
    const char* name;
    int depth, colours, sourceDepth, width, height, flags;
  };
  const Case cases[] = {
      {"4 of 4", 2, 4, 24, 9, 7, 0},
      {"3 of 4, diffused", 2, 3, 24, 9, 7, kDiffuseErrors},
      {"16 of 16", 4, 16, 24, 20, 11, 0},
      {"200 of 256, diffused", 8, 200, 24, 40, 30, kDiffuseErrors},
      {"translucent 12 of 16", 4, 12, 32, 13, 6, kDiffuseErrors},
      {"1 x 1", 8, 1, 24, 1, 1, 0},
      {"1 x 1 diffused", 2, 1, 32, 1, 1, kDiffuseErrors},
  };
  for (const Case& c : cases) {
    Picture p = MakePicture(c.width, c.height, c.sourceDepth);
    auto colour = [&](int i) {
      return PaletteEntry{std::uint8_t(i * 37), std::uint8_t(255 - i), std::uint8_t(i * 11 + 3),
                          std::uint8_t(c.sourceDepth == 32 ? 255 - i * 9 : 255)};
    };
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const PaletteEntry e = colour((x * 7 + y * 3) % c.colours);
        p.SetInMemory(x, y, e[0], e[1], e[2], e[3]);
      }
    auto cr = Reduce(p, c.depth, c.flags);
    ASSERT_TRUE(cr) << c.name;
    const std::vector<int> indices = Indices(*cr);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        ASSERT_EQ(cr->palette[static_cast<std::size_t>(indices[static_cast<std::size_t>(y) * c.width + x])],
                  colour((x * 7 + y * 3) % c.colours))
            << c.name << " at " << x << "," << y;
  }
}

TEST(QualityPaletteTest, ConstantPictureIsOneEntryWithoutSpeckles) {
  for (int flags : {0, kDiffuseErrors}) {
    Picture p = MakePicture(33, 9, 24);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) p.SetInMemory(x, y, 17, 140, 201);
    auto cr = Reduce(p, 4, flags);
    ASSERT_TRUE(cr);
    for (int index : Indices(*cr))
      ASSERT_EQ(cr->palette[static_cast<std::size_t>(index)], (PaletteEntry{17, 140, 201, 255}));
  }
}

// A smooth run from one colour to another, 600 steps: the palette spreads
// over the whole run, so both ends stay close to their own colour, and the
// plain mapping walks the entries in order.
TEST(QualityPaletteTest, TwoColourGradientKeepsBothEnds) {
  const int width = 600;
  const int from[3] = {10, 200, 30}, to[3] = {240, 20, 180};
  Picture p = MakePicture(width, 3, 24);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < width; ++x) {
      int v[3];
      for (int c = 0; c < 3; ++c) v[c] = from[c] + (to[c] - from[c]) * x / (width - 1);
      p.SetInMemory(x, y, v[0], v[1], v[2]);
    }
  for (int depth : {2, 4}) {
    for (int flags : {0, kDiffuseErrors}) {
      auto cr = Reduce(p, depth, flags);
      ASSERT_TRUE(cr);
      const std::vector<int> indices = Indices(*cr);
      const int entries = 1 << depth;
      for (int end : {0, width - 1}) {
        const PaletteEntry& e = cr->palette[static_cast<std::size_t>(indices[static_cast<std::size_t>(end)])];
        const int* want = end == 0 ? from : to;
        for (int c = 0; c < 3; ++c)
          EXPECT_LE(std::abs(e[static_cast<std::size_t>(c)] - want[c]), std::abs(to[c] - from[c]) / entries + 2)
              << "depth " << depth << " flags " << flags << " end " << end << " channel " << c;
      }
      if (flags == 0) {
        int changes = 0;
        for (int x = 1; x < width; ++x)
          changes += indices[static_cast<std::size_t>(x)] != indices[static_cast<std::size_t>(x - 1)];
        EXPECT_EQ(changes, entries - 1) << "depth " << depth;
      }
    }
  }
}

// The point of the method: less error than the colour network.
TEST(QualityPaletteTest, LessErrorThanTheLearnedPalette) {
  const Picture p = PhotoLike(160, 120);
  for (int depth : {4, 8}) {
    auto learned = CreateColourReducer(p.bytes.data(), p.width, p.height, 24, p.pitch, depth, 0);
    auto best = Reduce(p, depth, 0);
    ASSERT_TRUE(learned && best);
    EXPECT_LT(SquaredError(p, *best), 0.8 * SquaredError(p, *learned)) << "depth " << depth;
  }
}

// Lloyd steps from the palette with unrounded centres, as far as they go,
// then rounded: the palette should already be about where they end (a
// rounded centre that stays put must not stop the refinement early).
TEST(QualityPaletteTest, NearTheOptimumLloydStepsReach) {
  const Picture p = PhotoLike(120, 90);
  std::vector<std::array<double, 3>> pixels;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* px = p.bytes.data() + static_cast<std::size_t>(y) * p.pitch + x * 3;
      pixels.push_back({double(px[0]), double(px[1]), double(px[2])});
    }
  for (int depth : {4, 8}) {
    auto best = Reduce(p, depth, 0);
    ASSERT_TRUE(best);
    const std::size_t k = std::size_t{1} << depth;
    std::vector<std::array<double, 3>> centre(k);
    for (std::size_t j = 0; j < k; ++j)
      for (int c = 0; c < 3; ++c) centre[j][static_cast<std::size_t>(c)] = best->palette[j][static_cast<std::size_t>(c)];
    auto error = [&](std::vector<int>* members) {
      double total = 0;
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        double nearest = 1e300;
        for (std::size_t j = 0; j < k; ++j) {
          double d = 0;
          for (int c = 0; c < 3; ++c)
            d += (pixels[i][static_cast<std::size_t>(c)] - centre[j][static_cast<std::size_t>(c)]) *
                 (pixels[i][static_cast<std::size_t>(c)] - centre[j][static_cast<std::size_t>(c)]);
          if (d < nearest) nearest = d, (members ? (*members)[i] = static_cast<int>(j) : 0);
        }
        total += nearest;
      }
      return total;
    };
    std::vector<int> members(pixels.size());
    for (int step = 0; step < 40; ++step) {
      error(&members);
      std::vector<std::array<double, 4>> sums(k);
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        std::array<double, 4>& s = sums[static_cast<std::size_t>(members[i])];
        for (int c = 0; c < 3; ++c) s[static_cast<std::size_t>(c)] += pixels[i][static_cast<std::size_t>(c)];
        s[3] += 1;
      }
      for (std::size_t j = 0; j < k; ++j)
        if (sums[j][3] > 0)
          for (int c = 0; c < 3; ++c) centre[j][static_cast<std::size_t>(c)] = sums[j][static_cast<std::size_t>(c)] / sums[j][3];
    }
    for (std::array<double, 3>& e : centre)
      for (double& v : e) v = std::round(v);
    EXPECT_LT(SquaredError(p, *best), 1.005 * error(nullptr)) << "depth " << depth;
  }
}

TEST(QualityPaletteTest, SameBytesWhateverTheThreads) {
  for (int sourceDepth : {24, 32}) {
    const Picture p = PhotoLike(160, 120, sourceDepth);
    // Widened to four bytes per pixel, as the reducer hands them on.
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const std::uint8_t* px = p.bytes.data() + static_cast<std::size_t>(y) * p.pitch + x * (sourceDepth / 8);
        pixels.insert(pixels.end(), {px[0], px[1], px[2], sourceDepth == 32 ? px[3] : std::uint8_t{255}});
      }
    for (bool diffuse : {false, true}) {
      std::vector<std::uint8_t> first;
      for (int threads : {1, 2, 7}) {
        PaletteEntry palette[256];
        QualityPalettePtr q = CreateQualityPalette(pixels.data(), p.width, p.height, 8, diffuse, palette, threads);
        ASSERT_TRUE(q);
        std::vector<std::uint8_t> bytes(&palette[0][0], &palette[0][0] + sizeof palette);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(p.width));
        for (int y = p.height - 1; y >= 0; --y) {
          QualityReduceRow(*q, y, row.data());
          bytes.insert(bytes.end(), row.begin(), row.end());
        }
        if (first.empty())
          first = bytes;
        else
          EXPECT_EQ(bytes, first) << sourceDepth << " bits, " << threads << " threads, diffuse " << diffuse;
      }
    }
  }
}

TEST(QualityPaletteTest, OneRowAndOneColumnAtEveryDepth) {
  for (int depth : {2, 4, 8})
    for (int flags : {0, kDiffuseErrors})
      for (auto [w, h] : {std::pair{400, 1}, std::pair{1, 400}}) {
        const Picture p = PhotoLike(w, h);
        auto cr = Reduce(p, depth, flags);
        ASSERT_TRUE(cr);
        const std::vector<int> indices = Indices(*cr);
        EXPECT_EQ(indices.size(), static_cast<std::size_t>(w * h));
        // Many colours in, every entry worth having: no entry unused at 2 bits.
        if (depth == 2 && flags == 0) {
          std::vector<bool> seen(4);
          for (int i : indices) seen[static_cast<std::size_t>(i)] = true;
          EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 4) << w << "x" << h;
        }
      }
}

TEST(QualityPaletteTest, OneBitStaysBlackAndWhite) {
  const Picture p = PhotoLike(20, 10);
  auto plain = CreateColourReducer(p.bytes.data(), p.width, p.height, 24, p.pitch, 1, 0);
  auto best = Reduce(p, 1, kDiffuseErrors);
  ASSERT_TRUE(plain && best);
  EXPECT_EQ(best->palette[1], plain->palette[1]);
  EXPECT_EQ(Indices(*best), Indices(*plain));
}

// Every allocation failing in turn: the reducer answers none with the
// reason, and the PNG save fails and leaves no file.
// One core for the test: with several threads the order in which
// allocations meet the budget varies from run to run.
class OneCore {
 public:
  OneCore() {
#if defined(__linux__)
    pinned_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    if (pinned_) {
      cpu_set_t one;
      CPU_ZERO(&one);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved_)) {
          CPU_SET(cpu, &one);
          break;
        }
      }
      pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
#elif defined(_WIN32)
    DWORD_PTR system = 0;
    pinned_ = GetProcessAffinityMask(GetCurrentProcess(), &saved_, &system) && saved_ &&
              SetProcessAffinityMask(GetCurrentProcess(), saved_ & (~saved_ + 1));  // the lowest core
#endif
  }
  ~OneCore() {
#if defined(__linux__)
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
#elif defined(_WIN32)
    if (pinned_) SetProcessAffinityMask(GetCurrentProcess(), saved_);
#endif
  }

 private:
#if defined(__linux__)
  cpu_set_t saved_{};
#elif defined(_WIN32)
  DWORD_PTR saved_ = 0;
#endif
  bool pinned_ = false;
};

TEST(QualityPaletteTest, FailedAllocationsFailCleanly) {
  const OneCore oneCore;
  ASSERT_EQ(QualityThreads(), 1);
  const Picture p = PhotoLike(64, 48);
  testing::TempDir dir;
  bool succeeded = false;
  for (int budget = 0; budget < 64 && !succeeded; ++budget) {
    ClearFailure();
    gBudget = budget;
    gArmed = true;
    auto cr = Reduce(p, 8, kDiffuseErrors);
    gArmed = false;
    if (cr) {
      succeeded = true;
      break;
    }
    EXPECT_EQ(LastFailure().kind, FailureKind::OutOfMemory) << "budget " << budget;
    gBudget = budget;
    gArmed = true;
    const int saved = testing::EncodeFile(PngEncode24, dir.File("out.png"), testing::ViewOf(p),
                                          {.depth = 8, .dither = true, .palette = PaletteMethod::Quality});
    gArmed = false;
    EXPECT_EQ(saved, 0) << "budget " << budget;
    EXPECT_TRUE(dir.List().empty()) << "budget " << budget;
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
}  // namespace rastello
