#include "core/picture_edits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/deep_picture.h"

namespace rastello {
namespace {

// ---- reading pixels from the top, the same way for both kinds ----

struct BitmapPixels {
  using Sample = std::uint8_t;
  const Bitmap& b;
  int Width() const { return b.width; }
  int Height() const { return b.height; }
  int Channels() const { return b.depth / 8; }
  int AlphaIndex() const { return b.depth == 32 ? 3 : -1; }
  int Unit() const { return 1; }  // one 8-bit level
  const Sample* At(int x, int y) const { return b.Row(b.height - 1 - y) + std::int64_t{x} * Channels(); }
  // Red, green and blue as 8-bit levels, composited on black by alpha.
  void Rgb8(int x, int y, int rgb[3]) const {
    const Sample* p = At(x, y);
    const int a = b.depth == 32 ? p[3] : 255;
    rgb[0] = p[2] * a / 255;
    rgb[1] = p[1] * a / 255;
    rgb[2] = p[0] * a / 255;
  }
};

struct DeepPixels {
  using Sample = std::uint16_t;
  const DeepPicture& d;
  int Width() const { return d.width; }
  int Height() const { return d.height; }
  int Channels() const { return d.channels; }
  int AlphaIndex() const { return d.HasAlpha() ? d.channels - 1 : -1; }
  int Unit() const { return 257; }
  const Sample* At(int x, int y) const { return d.Row(y) + std::int64_t{x} * d.channels; }
  void Rgb8(int x, int y, int rgb[3]) const {
    const Sample* p = At(x, y);
    const std::uint32_t a = d.HasAlpha() ? p[d.channels - 1] : 65535;
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t v = d.IsGrey() ? p[0] : p[c];
      rgb[c] = static_cast<int>((std::uint64_t{v} * a / 65535) >> 8);
    }
  }
};

// ---- trimming ----

template <typename Pixels>
class BorderTest {
 public:
  using Sample = typename Pixels::Sample;
  BorderTest(const Pixels& pixels, int fuzz)
      : p_(pixels), channels_(pixels.Channels()), alpha_(pixels.AlphaIndex()), fuzz_(fuzz * pixels.Unit()) {
    const int w = pixels.Width() - 1, h = pixels.Height() - 1;
    const int xs[4] = {0, w, 0, w}, ys[4] = {0, 0, h, h};
    for (int k = 0; k < 4; ++k) std::copy_n(pixels.At(xs[k], ys[k]), channels_, corners_[k].begin());
  }

  // The row y from x0 to x1 (or the column x from y0 to y1) is one corner colour.
  bool RowIsBorder(int y, int x0, int x1) const {
    return LineIsBorder([&](int i) { return p_.At(i, y); }, x0, x1);
  }
  bool ColumnIsBorder(int x, int y0, int y1) const {
    return LineIsBorder([&](int i) { return p_.At(x, i); }, y0, y1);
  }

 private:
  bool Matches(const Sample* s, const std::array<Sample, 4>& ref) const {
    if (alpha_ >= 0 && s[alpha_] == 0 && ref[alpha_] == 0) return true;
    for (int c = 0; c < channels_; ++c)
      if (std::abs(int{s[c]} - int{ref[c]}) > fuzz_) return false;
    return true;
  }
  template <typename At>
  bool LineIsBorder(At at, int from, int to) const {
    for (const std::array<Sample, 4>& corner : corners_) {
      int i = from;
      while (i < to && Matches(at(i), corner)) ++i;
      if (i == to) return true;
    }
    return false;
  }

  const Pixels& p_;
  int channels_, alpha_, fuzz_;
  std::array<std::array<Sample, 4>, 4> corners_{};
};

template <typename Pixels>
PixelBox Trim(const Pixels& pixels, int fuzz) {
  const PixelBox whole{0, 0, pixels.Width(), pixels.Height()};
  if (whole.width < 1 || whole.height < 1) return whole;
  const BorderTest<Pixels> test(pixels, std::max(0, fuzz));
  int x0 = 0, y0 = 0, x1 = whole.width, y1 = whole.height;
  // Each side is peeled while its edge line is a border; a side peeled
  // shortens the lines of the others, so go round until nothing moves.
  for (bool moved = true; moved;) {
    moved = false;
    while (y0 < y1 && test.RowIsBorder(y0, x0, x1)) ++y0, moved = true;
    if (y0 == y1) return whole;  // all border: nothing would be left
    while (y1 - 1 > y0 && test.RowIsBorder(y1 - 1, x0, x1)) --y1, moved = true;
    while (x0 < x1 && test.ColumnIsBorder(x0, y0, y1)) ++x0, moved = true;
    if (x0 == x1) return whole;
    while (x1 - 1 > x0 && test.ColumnIsBorder(x1 - 1, y0, y1)) --x1, moved = true;
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// ---- the interesting window ----

// A small 8-bit RGB copy of the picture: each cell averages a few samples
// spread over the area it stands for, so the cost does not grow with the
// picture.
struct SmallCopy {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* At(int x, int y) const { return rgb.data() + (std::int64_t{y} * width + x) * 3; }
};

constexpr int kSmallSide = 256;
constexpr int kSamplesAcross = 3;  // a cell's samples along each side

template <typename Pixels>
SmallCopy MakeSmallCopy(const Pixels& p) {
  SmallCopy s;
  const int w = p.Width(), h = p.Height();
  const double scale = std::min(1.0, double(kSmallSide) / std::max(w, h));
  s.width = std::max(1, static_cast<int>(std::lround(w * scale)));
  s.height = std::max(1, static_cast<int>(std::lround(h * scale)));
  s.rgb.resize(static_cast<std::size_t>(s.width) * s.height * 3);
  // The source columns (and rows) each cell samples.
  auto positions = [](int cells, int length) {
    std::vector<std::array<int, kSamplesAcross>> at(cells);
    for (int i = 0; i < cells; ++i)
      for (int k = 0; k < kSamplesAcross; ++k) {
        const double pos = (i + (k + 0.5) / kSamplesAcross) * length / cells;
        at[i][k] = std::clamp(static_cast<int>(pos), 0, length - 1);
      }
    return at;
  };
  const auto xs = positions(s.width, w), ys = positions(s.height, h);
  std::uint8_t* out = s.rgb.data();
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x, out += 3) {
      int sum[3] = {0, 0, 0};
      for (int sy : ys[y])
        for (int sx : xs[x]) {
          int rgb[3];
          p.Rgb8(sx, sy, rgb);
          for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
        }
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(sum[c] / (kSamplesAcross * kSamplesAcross));
    }
  return s;
}

int Luma(const std::uint8_t* rgb) { return (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8; }

// How much each cell draws the eye: its edges (the luma's Laplacian),
// saturated colour where it is not too dark, and skin tones (chromaticity
// near that of skin, at a moderate brightness), skin counting most; less
// twice the picture's mean.
std::vector<float> Salience(const SmallCopy& s) {
  std::vector<int> luma(static_cast<std::size_t>(s.width) * s.height);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) luma[static_cast<std::size_t>(y) * s.width + x] = Luma(s.At(x, y));
  auto lumaAt = [&](int x, int y) {
    x = std::clamp(x, 0, s.width - 1);
    y = std::clamp(y, 0, s.height - 1);
    return luma[static_cast<std::size_t>(y) * s.width + x];
  };
  std::vector<float> score(luma.size());
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const std::uint8_t* c = s.At(x, y);
      const int l = lumaAt(x, y);
      const float edge = static_cast<float>(
          std::abs(4 * l - lumaAt(x - 1, y) - lumaAt(x + 1, y) - lumaAt(x, y - 1) - lumaAt(x, y + 1)));
      const int hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
      const float saturation = hi > 48 ? 255.0f * (hi - lo) / hi : 0.0f;
      float skin = 0;
      if (const int sum = c[0] + c[1] + c[2]; sum > 0 && l > 48 && l < 240) {
        const float r = float(c[0]) / sum - 0.46f, g = float(c[1]) / sum - 0.31f;
        skin = std::max(0.0f, 1.0f - std::sqrt(r * r + g * g) / 0.07f) * 255.0f;
      }
      score[static_cast<std::size_t>(y) * s.width + x] = edge + 0.5f * saturation + 2.0f * skin;
    }
  // Only what stands out counts: a picture saturated or detailed all over
  // (grass, foliage) would otherwise pull the window to its largest area
  // of that rather than to its subject.
  double mean = 0;
  for (float v : score) mean += v;
  mean /= static_cast<double>(score.size());
  for (float& v : score) v = std::max(0.0f, v - static_cast<float>(2 * mean));
  return score;
}

// The best start of a window of `window` cells along a line of `length`
// cells scored by `better`, which compares two starts; ties go to the
// start nearest the middle.
template <typename Score>
int BestStart(int length, int window, Score score) {
  const int last = length - window;
  if (last <= 0) return 0;
  const double middle = last / 2.0;
  int best = 0;
  double bestScore = score(0);
  for (int start = 1; start <= last; ++start) {
    const double value = score(start);
    const double tolerance = 1e-9 * std::max(1.0, std::abs(bestScore));
    if (value > bestScore + tolerance ||
        (value >= bestScore - tolerance && std::abs(start - middle) < std::abs(best - middle))) {
      best = start;
      bestScore = std::max(value, bestScore);
    }
  }
  return best;
}

// Cell sums of the salience along one axis, inside the cross range.
int AttentionStart(const std::vector<float>& score, const SmallCopy& s, bool alongX, int window, int crossFrom,
                   int crossTo) {
  const int length = alongX ? s.width : s.height;
  std::vector<double> lineSum(static_cast<std::size_t>(length) + 1, 0.0);  // prefix sums
  for (int i = 0; i < length; ++i) {
    double sum = 0;
    for (int j = crossFrom; j < crossTo; ++j)
      sum += score[alongX ? static_cast<std::size_t>(j) * s.width + i : static_cast<std::size_t>(i) * s.width + j];
    lineSum[i + 1] = lineSum[i] + sum;
  }
  return BestStart(length, window, [&](int start) { return lineSum[start + window] - lineSum[start]; });
}

// The window whose luma histogram has the highest entropy, the histogram
// moved one line at a time.
int EntropyStart(const SmallCopy& s, bool alongX, int window, int crossFrom, int crossTo) {
  const int length = alongX ? s.width : s.height;
  const int cross = crossTo - crossFrom;
  if (length - window <= 0 || cross <= 0) return 0;
  std::vector<int> lumaOf(static_cast<std::size_t>(length) * cross);  // [line][cross]
  for (int i = 0; i < length; ++i)
    for (int j = 0; j < cross; ++j)
      lumaOf[static_cast<std::size_t>(i) * cross + j] = Luma(alongX ? s.At(i, crossFrom + j) : s.At(crossFrom + j, i));
  const int total = window * cross;
  std::vector<double> cLogC(static_cast<std::size_t>(total) + 1, 0.0);
  for (int c = 1; c <= total; ++c) cLogC[c] = c * std::log2(double(c));
  std::array<int, 256> histogram{};
  auto move = [&](int line, int by) {
    for (int j = 0; j < cross; ++j) histogram[lumaOf[static_cast<std::size_t>(line) * cross + j]] += by;
  };
  for (int i = 0; i < window; ++i) move(i, 1);
  std::vector<double> entropy(static_cast<std::size_t>(length - window) + 1);
  for (int start = 0;; ++start) {
    double sum = 0;
    for (int count : histogram) sum += cLogC[count];
    entropy[start] = std::log2(double(total)) - sum / total;
    if (start + window >= length) break;
    move(start, -1);
    move(start + window, 1);
  }
  return BestStart(length, window, [&](int start) { return entropy[start]; });
}

// The start in the picture of a window of `full` pixels out of `length`,
// from its start among the small copy's cells.
int ToPicture(int cellStart, int cells, int length, int full) {
  const int start = static_cast<int>(std::lround(double(cellStart) * length / cells));
  return std::clamp(start, 0, length - full);
}
int WindowCells(int full, int length, int cells) {
  return std::clamp(static_cast<int>(std::lround(double(full) * cells / length)), 1, cells);
}

template <typename Pixels>
std::pair<int, int> FindWindow(const Pixels& p, int windowWidth, int windowHeight, InterestMeasure measure) {
  const int w = p.Width(), h = p.Height();
  windowWidth = std::clamp(windowWidth, 1, w);
  windowHeight = std::clamp(windowHeight, 1, h);
  if (windowWidth == w && windowHeight == h) return {0, 0};
  const SmallCopy s = MakeSmallCopy(p);
  const std::vector<float> score = measure == InterestMeasure::Attention ? Salience(s) : std::vector<float>();
  auto start = [&](bool alongX, int window, int crossFrom, int crossTo) {
    return measure == InterestMeasure::Attention ? AttentionStart(score, s, alongX, window, crossFrom, crossTo)
                                                 : EntropyStart(s, alongX, window, crossFrom, crossTo);
  };
  // Across first, over all rows; then down, within the columns chosen.
  const int cellsW = WindowCells(windowWidth, w, s.width), cellsH = WindowCells(windowHeight, h, s.height);
  const int cellX = windowWidth < w ? start(true, cellsW, 0, s.height) : 0;
  const int cellY = windowHeight < h ? start(false, cellsH, cellX, cellX + cellsW) : 0;
  return {windowWidth < w ? ToPicture(cellX, s.width, w, windowWidth) : 0,
          windowHeight < h ? ToPicture(cellY, s.height, h, windowHeight) : 0};
}

// ---- orientation as a matrix: output (x, y) reads source M * (x, y) + t ----

struct Turn {
  int bx, cx, by, cy;
  friend bool operator==(const Turn&, const Turn&) = default;
};
constexpr Turn kTurns[9] = {{1, 0, 0, 1},  {1, 0, 0, 1},   {-1, 0, 0, 1}, {-1, 0, 0, -1}, {1, 0, 0, -1},
                            {0, 1, 1, 0}, {0, 1, -1, 0}, {0, -1, -1, 0}, {0, -1, 1, 0}};

}  // namespace

std::unique_ptr<Bitmap> CropBitmap(const Bitmap& source, PixelBox box) {
  std::unique_ptr<Bitmap> out = CreateBitmap(box.width, box.height, source.depth);
  if (!out) return nullptr;
  const int bpp = source.depth / 8;
  for (int y = 0; y < box.height; ++y)
    std::memcpy(out->Row(box.height - 1 - y), source.Row(source.height - 1 - (box.y + y)) + std::int64_t{box.x} * bpp,
                static_cast<std::size_t>(box.width) * bpp);
  return out;
}

std::unique_ptr<DeepPicture> CropDeep(const DeepPicture& source, PixelBox box) {
  std::unique_ptr<DeepPicture> out = CreateDeepPicture(box.width, box.height, source.channels, source.significantBits);
  if (!out) return nullptr;
  for (int y = 0; y < box.height; ++y)
    std::memcpy(out->Row(y), source.Row(box.y + y) + std::int64_t{box.x} * source.channels,
                static_cast<std::size_t>(out->RowSamples()) * 2);
  return out;
}

void CropBitmapInPlace(Bitmap& picture, PixelBox box) {
  const int bpp = picture.depth / 8;
  const std::int64_t pitch = PitchFor(box.width, picture.depth);
  // Memory rows run bottom-up: the box's bottom row is the first kept.
  const int first = picture.height - box.y - box.height;
  std::uint8_t* base = picture.data.get();
  for (int row = 0; row < box.height; ++row)
    std::memmove(base + row * pitch, base + std::int64_t{first + row} * picture.pitch + std::int64_t{box.x} * bpp,
                 static_cast<std::size_t>(box.width) * bpp);
  picture.width = box.width;
  picture.height = box.height;
  picture.pitch = static_cast<int>(pitch);
}

void CropDeepInPlace(DeepPicture& picture, PixelBox box) {
  const std::int64_t from = picture.RowSamples(), to = std::int64_t{box.width} * picture.channels;
  std::uint16_t* base = picture.Row(0);
  for (int row = 0; row < box.height; ++row)
    std::memmove(base + row * to, base + (box.y + row) * from + std::int64_t{box.x} * picture.channels,
                 static_cast<std::size_t>(to) * 2);
  picture.width = box.width;
  picture.height = box.height;
}

std::unique_ptr<Bitmap> PadBitmap(const Bitmap& source, int width, int height, int x, int y, std::int32_t colour,
                                  bool transparent) {
  const int depth = transparent ? 32 : source.depth;
  std::unique_ptr<Bitmap> out = CreateBitmap(width, height, depth);
  if (!out) return nullptr;
  const int bpp = depth / 8, from = source.depth / 8;
  if (!transparent) {
    const std::uint8_t fill[4] = {static_cast<std::uint8_t>(colour >> 16 & 0xFF),
                                  static_cast<std::uint8_t>(colour >> 8 & 0xFF), static_cast<std::uint8_t>(colour & 0xFF),
                                  255};
    // One row filled pixel by pixel, the others copied from it.
    std::uint8_t* first = out->Row(0);
    for (int i = 0; i < width; ++i) std::memcpy(first + std::int64_t{i} * bpp, fill, static_cast<std::size_t>(bpp));
    for (int row = 1; row < height; ++row) std::memcpy(out->Row(row), first, static_cast<std::size_t>(width) * bpp);
  }
  // The part of the picture that lands on the canvas.
  const int left = std::max(0, x), right = std::min(width, x + source.width);
  const int top = std::max(0, y), bottom = std::min(height, y + source.height);
  for (int row = top; row < bottom; ++row) {
    const std::uint8_t* s = source.Row(source.height - 1 - (row - y)) + std::int64_t{left - x} * from;
    std::uint8_t* d = out->Row(height - 1 - row) + std::int64_t{left} * bpp;
    if (from == bpp) {
      std::memcpy(d, s, static_cast<std::size_t>(right - left) * bpp);
      continue;
    }
    for (int i = left; i < right; ++i, s += from, d += bpp) {
      std::memcpy(d, s, 3);
      d[3] = 255;
    }
  }
  return out;
}

std::unique_ptr<DeepPicture> PadDeep(const DeepPicture& source, int width, int height, int x, int y,
                                     std::int32_t colour, bool transparent) {
  const std::uint16_t rgb[3] = {static_cast<std::uint16_t>((colour & 0xFF) * 257),
                                static_cast<std::uint16_t>((colour >> 8 & 0xFF) * 257),
                                static_cast<std::uint16_t>((colour >> 16 & 0xFF) * 257)};
  const bool greyFill = transparent || (rgb[0] == rgb[1] && rgb[1] == rgb[2]);
  const int colours = source.IsGrey() && greyFill ? 1 : 3;
  const bool alpha = source.HasAlpha() || transparent;
  const int channels = colours + (alpha ? 1 : 0);
  std::unique_ptr<DeepPicture> out = CreateDeepPicture(width, height, channels, source.significantBits);
  if (!out) return nullptr;
  if (!transparent) {
    std::uint16_t* first = out->Row(0);
    for (int i = 0; i < width; ++i) {
      std::copy_n(rgb, colours, first + std::int64_t{i} * channels);
      if (alpha) first[std::int64_t{i} * channels + colours] = 65535;
    }
    for (int row = 1; row < height; ++row)
      std::memcpy(out->Row(row), first, static_cast<std::size_t>(out->RowSamples()) * 2);
  }
  const int left = std::max(0, x), right = std::min(width, x + source.width);
  const int top = std::max(0, y), bottom = std::min(height, y + source.height);
  const int from = source.channels, fromColours = source.IsGrey() ? 1 : 3;
  for (int row = top; row < bottom; ++row) {
    const std::uint16_t* s = source.Row(row - y) + std::int64_t{left - x} * from;
    std::uint16_t* d = out->Row(row) + std::int64_t{left} * channels;
    if (from == channels) {
      std::memcpy(d, s, static_cast<std::size_t>(right - left) * channels * 2);
      continue;
    }
    for (int i = left; i < right; ++i, s += from, d += channels) {
      for (int c = 0; c < colours; ++c) d[c] = s[fromColours == 1 ? 0 : c];
      if (alpha) d[colours] = source.HasAlpha() ? s[from - 1] : 65535;
    }
  }
  return out;
}

PixelBox TrimmedBox(const Bitmap& source, int fuzz) { return Trim(BitmapPixels{source}, fuzz); }
PixelBox TrimmedBox(const DeepPicture& source, int fuzz) { return Trim(DeepPixels{source}, fuzz); }

std::pair<int, int> InterestingWindow(const Bitmap& source, int windowWidth, int windowHeight,
                                      InterestMeasure measure) {
  return FindWindow(BitmapPixels{source}, windowWidth, windowHeight, measure);
}
std::pair<int, int> InterestingWindow(const DeepPicture& source, int windowWidth, int windowHeight,
                                      InterestMeasure measure) {
  return FindWindow(DeepPixels{source}, windowWidth, windowHeight, measure);
}

int ComposeOrientations(int first, int then) {
  if (first < 1 || first > 8) first = 1;
  if (then < 1 || then > 8) then = 1;
  // The second turn reads the first's output: the matrices multiply.
  const Turn a = kTurns[first], b = kTurns[then];
  const Turn product{a.bx * b.bx + a.cx * b.by, a.bx * b.cx + a.cx * b.cy, a.by * b.bx + a.cy * b.by,
                     a.by * b.cx + a.cy * b.cy};
  for (int o = 1; o <= 8; ++o)
    if (kTurns[o] == product) return o;
  return 1;
}

}  // namespace rastello
