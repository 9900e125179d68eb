#include "core/colour_profile.h"

#include <lcms2.h>

#include "core/deep_picture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rastello {
namespace {

void Silent(cmsContext, cmsUInt32Number, const char*) {}

// One lcms2 context per use, so its error handler is ours and threads
// share nothing.
struct Lcms {
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  Lcms() {
    if (context) cmsSetLogErrorHandlerTHR(context, Silent);
  }
  ~Lcms() {
    if (context) cmsDeleteContext(context);
  }
  Lcms(const Lcms&) = delete;
  Lcms& operator=(const Lcms&) = delete;
};

struct CloseProfile {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, CloseProfile>;
struct DeleteTransform {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, DeleteTransform>;

Profile Open(const Lcms& lcms, ByteView bytes, cmsColorSpaceSignature space) {
  if (!lcms.context || bytes.size() < 132 || bytes.size() > std::numeric_limits<cmsUInt32Number>::max())
    return nullptr;
  // A profile cut short still opens, its tags then read as garbage.
  ByteReader header(bytes);
  if (header.U32be() > bytes.size()) return nullptr;
  Profile profile(cmsOpenProfileFromMemTHR(lcms.context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  if (!profile || cmsGetColorSpace(profile.get()) != space) return nullptr;
  return profile;
}

bool SameColorant(cmsHPROFILE a, cmsHPROFILE b, cmsTagSignature tag) {
  const auto* x = static_cast<const cmsCIEXYZ*>(cmsReadTag(a, tag));
  const auto* y = static_cast<const cmsCIEXYZ*>(cmsReadTag(b, tag));
  constexpr double kTolerance = 0.002;
  return x && y && std::fabs(x->X - y->X) < kTolerance && std::fabs(x->Y - y->Y) < kTolerance &&
         std::fabs(x->Z - y->Z) < kTolerance;
}

bool SameCurve(cmsHPROFILE a, cmsHPROFILE b, cmsTagSignature tag) {
  const auto* x = static_cast<const cmsToneCurve*>(cmsReadTag(a, tag));
  const auto* y = static_cast<const cmsToneCurve*>(cmsReadTag(b, tag));
  if (!x || !y) return false;
  for (int i = 0; i <= 16; ++i) {
    const float v = static_cast<float>(i) / 16.0f;
    if (std::fabs(cmsEvalToneCurveFloat(x, v) - cmsEvalToneCurveFloat(y, v)) > 0.003f) return false;
  }
  return true;
}

// A matrix-shaper profile with sRGB's primaries and curves, whatever its
// name and version: converting through it would change nothing.
bool DescribesSrgb(const Lcms& lcms, cmsHPROFILE profile) {
  Profile srgb(cmsCreate_sRGBProfileTHR(lcms.context));
  if (!srgb || !cmsIsMatrixShaper(profile)) return false;
  for (cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag})
    if (!SameColorant(profile, srgb.get(), tag)) return false;
  for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
    if (!SameCurve(profile, srgb.get(), tag)) return false;
  return true;
}

// Both ends are matrix-shaper profiles (the usual wide-gamut RGB spaces):
// relative colorimetric is then curves, one 3x3 matrix and curves, and
// black point compensation changes nothing (both blacks are zero). lcms2's
// general 8-bit path costs several times what that needs, so the curves and
// the matrix are taken from lcms2 and applied through tables here.
// Levels by linear light, looked up by the float's own bits: its exponent
// and the top 9 bits of its mantissa, over the 13 octaves from 2^-13 up to
// 1 (below that every level is 0). Each step is then 1/512 of its value,
// within a tenth of a level at the top, finer in the dark tones where
// sRGB's curve is steepest; and the 6.5 KB stay in the first-level cache
// (a 64 K table by value did not, and its reads held up every pixel).
constexpr int kMantissaBits = 9;
constexpr int kOctaves = 13;
constexpr float kDarkest = 1.0f / (1 << kOctaves);
constexpr std::uint32_t kBitsOfDarkest = (127u - kOctaves) << 23;
constexpr int kSteps = (kOctaves << kMantissaBits) + 1;  // the last one is 1.0 itself
using EncodeTable = std::array<std::uint8_t, kSteps>;

// The table step of a linear value already clamped to [kDarkest, 1].
inline int EncodeStep(std::uint32_t floatBits) {
  return static_cast<int>((floatBits - kBitsOfDarkest) >> (23 - kMantissaBits));
}

// sRGB's 8-bit levels by linear light, from lcms2's own sRGB curve taken at
// the middle of each step; the same for every picture, so made once.
const EncodeTable* SrgbEncoding() {
  static const std::unique_ptr<EncodeTable> table = []() -> std::unique_ptr<EncodeTable> {
    Lcms lcms;
    Profile srgb(cmsCreate_sRGBProfileTHR(lcms.context));
    const auto* curve = srgb ? static_cast<const cmsToneCurve*>(cmsReadTag(srgb.get(), cmsSigGreenTRCTag)) : nullptr;
    cmsToneCurve* reverse = curve ? cmsReverseToneCurve(curve) : nullptr;
    if (!reverse) return nullptr;
    auto t = std::make_unique<EncodeTable>();
    for (int i = 0; i < kSteps; ++i) {
      const std::uint32_t low = kBitsOfDarkest + (static_cast<std::uint32_t>(i) << (23 - kMantissaBits));
      const std::uint32_t high = low + (1u << (23 - kMantissaBits));
      const float linear = i == kSteps - 1 ? 1.0f
                                            : 0.5f * (std::bit_cast<float>(low) + std::bit_cast<float>(high));
      const float e = cmsEvalToneCurveFloat(reverse, linear);
      (*t)[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(std::clamp(e, 0.0f, 1.0f) * 255.0f));
    }
    cmsFreeToneCurve(reverse);
    return t;
  }();
  return table.get();
}

class MatrixShaper {
 public:
  static std::unique_ptr<MatrixShaper> From(cmsHPROFILE source, cmsHPROFILE srgb) {
    if (!cmsIsMatrixShaper(source) || !cmsIsMatrixShaper(srgb)) return nullptr;
    double from[3][3], to[3][3];
    if (!Colorants(source, from) || !Colorants(srgb, to)) return nullptr;
    double inverse[3][3];
    const EncodeTable* encode = SrgbEncoding();
    if (!Invert(to, inverse) || !encode) return nullptr;
    auto m = std::make_unique<MatrixShaper>();
    m->encode_ = encode;
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    float matrix[3][3];
    ToSrgbMatrix(from, inverse, matrix);
    for (int k = 0; k < 3; ++k) {
      const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(source, curves[k]));
      if (!curve) return nullptr;
      for (int v = 0; v < 256; ++v) {
        const float linear = cmsEvalToneCurveFloat(curve, static_cast<float>(v) / 255.0f);
        for (int c = 0; c < 3; ++c) m->share_[k][v][c] = matrix[c][k] * linear;
      }
    }
    return m;
  }

  // The source's linear RGB to linear sRGB, both matrix-shaper profiles;
  // false for any other.
  static bool LinearMatrix(cmsHPROFILE source, cmsHPROFILE srgb, float matrix[3][3]) {
    if (!cmsIsMatrixShaper(source) || !cmsIsMatrixShaper(srgb)) return false;
    double from[3][3], to[3][3], inverse[3][3];
    if (!Colorants(source, from) || !Colorants(srgb, to) || !Invert(to, inverse)) return false;
    ToSrgbMatrix(from, inverse, matrix);
    return true;
  }

  // One row of blue, green, red(, alpha) pixels, in place. A pixel's
  // linear sRGB is the sum of its three channels' shares, red + green +
  // blue in that order in both forms, so the vector form (a pixel per
  // register) gives the same bytes as the scalar one. The clamps are
  // branch-free (out-of-gamut colours made branches unpredictable) and
  // take a NaN from a hostile curve to level 0.
  void Apply(std::uint8_t* p, int width, int bytes) const {
    const std::uint8_t* encode = encode_->data();
    std::uint8_t* const end = p + static_cast<std::ptrdiff_t>(width) * bytes;
#if defined(__SSE2__)
    const __m128 darkest = _mm_set1_ps(kDarkest), one = _mm_set1_ps(1.0f);
    const __m128i base = _mm_set1_epi32(static_cast<int>(kBitsOfDarkest));
    for (; p != end; p += bytes) {
      __m128 v = _mm_add_ps(_mm_add_ps(_mm_load_ps(share_[0][p[2]]), _mm_load_ps(share_[1][p[1]])),
                            _mm_load_ps(share_[2][p[0]]));
      v = _mm_min_ps(_mm_max_ps(v, darkest), one);
      // Steps are below 65536: each is read as the low half of its lane.
      const __m128i step = _mm_srli_epi32(_mm_sub_epi32(_mm_castps_si128(v), base), 23 - kMantissaBits);
      p[2] = encode[_mm_extract_epi16(step, 0)];
      p[1] = encode[_mm_extract_epi16(step, 2)];
      p[0] = encode[_mm_extract_epi16(step, 4)];
    }
#else
    for (; p != end; p += bytes) {
      const float* r = share_[0][p[2]];
      const float* g = share_[1][p[1]];
      const float* b = share_[2][p[0]];
      std::uint8_t out[3];
      for (int c = 0; c < 3; ++c) out[c] = encode[Index(r[c] + g[c] + b[c])];
      p[0] = out[2];
      p[1] = out[1];
      p[2] = out[0];
    }
#endif
  }

 private:
  static void ToSrgbMatrix(const double from[3][3], const double inverse[3][3], float matrix[3][3]) {
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) {
        double sum = 0;
        for (int j = 0; j < 3; ++j) sum += inverse[c][j] * from[j][k];
        matrix[c][k] = static_cast<float>(sum);
      }
  }

  // Columns are the red, green and blue colorants (XYZ, adapted to D50).
  static bool Colorants(cmsHPROFILE profile, double m[3][3]) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
      const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
      if (!xyz) return false;
      m[0][c] = xyz->X;
      m[1][c] = xyz->Y;
      m[2][c] = xyz->Z;
    }
    return true;
  }

  static bool Invert(const double a[3][3], double out[3][3]) {
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (std::fabs(det) < 1e-9) return false;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
        out[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
      }
    return true;
  }

  // As the vector form: NaN and the darkest tones give the first step,
  // above 1 the last.
  static int Index(float linear) {
    const float v = linear > kDarkest ? (linear < 1.0f ? linear : 1.0f) : kDarkest;
    return EncodeStep(std::bit_cast<std::uint32_t>(v));
  }

  // [channel: red, green, blue][level] -> what it adds to linear sRGB
  // red, green and blue (the fourth lane stays 0).
  alignas(16) float share_[3][256][4] = {};
  const EncodeTable* encode_ = nullptr;
};

struct FreeCurve {
  void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};

// Decoding curve (signal to linear light) for a transfer code point.
std::unique_ptr<cmsToneCurve, FreeCurve> TransferCurve(cmsContext context, int transfer) {
  switch (transfer) {
    case 1: case 6: case 14: case 15: {  // BT.709's camera curve, inverted
      const double p[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
      return std::unique_ptr<cmsToneCurve, FreeCurve>(cmsBuildParametricToneCurve(context, 4, p));
    }
    case 2: case 13: {  // unspecified reads as sRGB's curve
      const double p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
      return std::unique_ptr<cmsToneCurve, FreeCurve>(cmsBuildParametricToneCurve(context, 4, p));
    }
    case 4: return std::unique_ptr<cmsToneCurve, FreeCurve>(cmsBuildGamma(context, 2.2));
    case 5: return std::unique_ptr<cmsToneCurve, FreeCurve>(cmsBuildGamma(context, 2.8));
    case 8: return std::unique_ptr<cmsToneCurve, FreeCurve>(cmsBuildGamma(context, 1.0));
    default: return nullptr;
  }
}

}  // namespace

std::vector<std::uint8_t> ProfileFromCodePoints(int primaries, int transfer) {
  struct Primaries {
    int code;
    cmsCIExyYTRIPLE xy;
    cmsCIExyY white;
  };
  constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};
  static const Primaries kKnown[] = {
      {1, {{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}}, kD65},     // BT.709, sRGB
      {2, {{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}}, kD65},     // unspecified: as sRGB
      {5, {{0.640, 0.330, 1}, {0.290, 0.600, 1}, {0.150, 0.060, 1}}, kD65},     // BT.470 B/G
      {6, {{0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}}, kD65},     // BT.601 525
      {7, {{0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}}, kD65},     // SMPTE 240M
      {9, {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}, kD65},     // BT.2020
      {11, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, {0.314, 0.351, 1}},  // DCI-P3
      {12, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, kD65},    // Display P3
  };
  const bool srgbPrimaries = primaries == 1 || primaries == 2;
  const bool srgbCurve = transfer == 2 || transfer == 13;
  if (srgbPrimaries && srgbCurve) return {};
  const Primaries* known = nullptr;
  for (const Primaries& p : kKnown)
    if (p.code == primaries) known = &p;
  if (!known) return {};
  Lcms lcms;
  const auto curve = TransferCurve(lcms.context, transfer);
  if (!lcms.context || !curve) return {};
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  Profile profile(cmsCreateRGBProfileTHR(lcms.context, &known->white, &known->xy, curves));
  cmsUInt32Number size = 0;
  if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
  std::vector<std::uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
  bytes.resize(size);
  return bytes;
}

namespace {

// Transforms made only to be tried on a few colours skip lcms2's
// precalculation, which costs more than the colours themselves (tens of
// milliseconds for a CMYK table); the one that converts is tried again.
constexpr cmsUInt32Number kTrialOnly = cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;

// RGB pixels (blue, green, red, alpha when 4 bytes) converted to sRGB: our
// tables for matrix-shaper profiles, lcms2's transform for the rest. The
// context must outlive it.
class RgbToSrgb {
 public:
  static std::unique_ptr<RgbToSrgb> Make(const Lcms& lcms, cmsHPROFILE profile, int bytes,
                                         cmsUInt32Number extraFlags = 0) {
    Profile srgb(cmsCreate_sRGBProfileTHR(lcms.context));
    if (!srgb) return nullptr;
    auto c = std::make_unique<RgbToSrgb>();
    c->bytes_ = bytes;
    c->fast_ = MatrixShaper::From(profile, srgb.get());
    if (!c->fast_) {
      const cmsUInt32Number format = bytes == 4 ? TYPE_BGRA_8 : TYPE_BGR_8;
      c->transform_.reset(cmsCreateTransformTHR(lcms.context, profile, format, srgb.get(), format,
                                                INTENT_RELATIVE_COLORIMETRIC,
                                                cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_COPY_ALPHA | extraFlags));
      if (!c->transform_) return nullptr;
    }
    return c;
  }

  // In place; lcms2 goes pixel by pixel, so a row may be its own output.
  void Apply(std::uint8_t* row, int width) const {
    if (fast_)
      fast_->Apply(row, width, bytes_);
    else
      cmsDoTransform(transform_.get(), row, row, static_cast<cmsUInt32Number>(width));
  }

 private:
  std::unique_ptr<MatrixShaper> fast_;
  Transform transform_;
  int bytes_ = 3;
};

// A profile lcms2 opens may still be nonsense: zero or equal primaries,
// curves of gamma 0, negative or folding back, a lookup table with no grid.
// Converting through it turns a photo black, grey or white, so the
// transform once made is tried on a few colours first. White must come out
// near white, black near black and the middle grey as neither; along a
// ramp of greys no level may fall below one before it (a level or two of
// rounding aside).
constexpr int kNearEnd = 56;
constexpr int kMiddleMargin = 24;
constexpr int kRampSlack = 2;
constexpr int kGreySteps = 17;  // the middle one is level 127

// Pixels of blue, green, red first.
int Darkest(const std::uint8_t* bgr) { return std::min({bgr[0], bgr[1], bgr[2]}); }
int Brightest(const std::uint8_t* bgr) { return std::max({bgr[0], bgr[1], bgr[2]}); }
bool NearWhite(const std::uint8_t* bgr) { return Darkest(bgr) >= 255 - kNearEnd; }
bool NearBlack(const std::uint8_t* bgr) { return Brightest(bgr) <= kNearEnd; }
bool InTheMiddle(const std::uint8_t* bgr) {
  return Darkest(bgr) >= kMiddleMargin && Brightest(bgr) <= 255 - kMiddleMargin;
}

// Pixels of `bytes` each, channel by channel; `rising` says which way
// the ramp must go.
bool Monotone(const std::uint8_t* pixels, int count, int bytes, bool rising) {
  for (int c = 0; c < 3; ++c) {
    int peak = pixels[c];
    for (int i = 1; i < count; ++i) {
      const int now = pixels[i * bytes + c];
      if ((rising ? peak - now : now - peak) > kRampSlack) return false;
      peak = rising ? std::max(peak, now) : std::min(peak, now);
    }
  }
  return true;
}

std::uint8_t Level(int step, int steps) { return static_cast<std::uint8_t>(step * 255 / (steps - 1)); }

// Black to white in greys, then red, green and blue.
bool MapsRgbSoundly(const RgbToSrgb& convert, int bytes) {
  constexpr int kProbes = kGreySteps + 3;
  std::array<std::uint8_t, kProbes * 4> probes{};
  const auto pixel = [&](int i) { return &probes[static_cast<std::size_t>(i * bytes)]; };
  for (int i = 0; i < kGreySteps; ++i) std::fill_n(pixel(i), bytes, Level(i, kGreySteps));
  for (int k = 0; k < 3; ++k) {
    std::uint8_t* p = pixel(kGreySteps + k);
    p[2 - k] = 255;  // red, green, blue in that order (BGR in memory)
    if (bytes == 4) p[3] = 255;
  }
  convert.Apply(probes.data(), kProbes);
  if (!NearBlack(pixel(0)) || !InTheMiddle(pixel(kGreySteps / 2)) || !NearWhite(pixel(kGreySteps - 1)) ||
      !Monotone(probes.data(), kGreySteps, bytes, true))
    return false;
  // Each primary still a colour, and one of its own: equal or zero
  // colorants show here though the greys look right.
  constexpr int kApart = 48;
  for (int a = 0; a < 3; ++a) {
    const std::uint8_t* p = pixel(kGreySteps + a);
    if (Brightest(p) - Darkest(p) < kApart) return false;
    for (int b = a + 1; b < 3; ++b) {
      const std::uint8_t* q = pixel(kGreySteps + b);
      int apart = 0;
      for (int c = 0; c < 3; ++c) apart = std::max(apart, std::abs(p[c] - q[c]));
      if (apart < kApart) return false;
    }
  }
  return true;
}

// The 256 grey levels as sRGB (blue, green, red each).
using GreyTable = std::array<std::uint8_t, 3 * 256>;

bool MapsGreySoundly(const GreyTable& bgr) {
  return NearBlack(&bgr[0]) && InTheMiddle(&bgr[3 * 127]) && NearWhite(&bgr[3 * 255]) &&
         Monotone(bgr.data(), 256, 3, true);
}

// Levels 0..255 through the grey profile, or false when no sound
// transform can be made.
bool GreyLevels(const Lcms& lcms, ByteView bytes, GreyTable& bgr) {
  Profile profile = Open(lcms, bytes, cmsSigGrayData);
  Profile srgb(lcms.context ? cmsCreate_sRGBProfileTHR(lcms.context) : nullptr);
  if (!profile || !srgb) return false;
  Transform transform(cmsCreateTransformTHR(lcms.context, profile.get(), TYPE_GRAY_8, srgb.get(), TYPE_BGR_8,
                                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION));
  if (!transform) return false;
  std::array<std::uint8_t, 256> levels;
  for (int i = 0; i < 256; ++i) levels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  cmsDoTransform(transform.get(), levels.data(), bgr.data(), 256);
  return MapsGreySoundly(bgr);
}

// Samples are inverted (255 is no ink): no ink must give near white, all
// inks near black, half the black ink neither, and more of any one ink
// must never make it lighter.
bool MapsCmykSoundly(cmsHTRANSFORM transform) {
  constexpr int kInkSteps = 9;
  constexpr int kProbes = 2 + 4 * kInkSteps;  // no ink, all inks, then a ramp of each
  std::array<std::uint8_t, kProbes * 4> in;
  std::array<std::uint8_t, kProbes * 3> out{};
  in.fill(255);
  std::fill_n(in.begin() + 4, 4, std::uint8_t{0});
  const auto ramp = [](int ink) { return 2 + ink * kInkSteps; };
  for (int ink = 0; ink < 4; ++ink)
    for (int i = 0; i < kInkSteps; ++i)
      in[static_cast<std::size_t>((ramp(ink) + i) * 4 + ink)] = static_cast<std::uint8_t>(255 - Level(i, kInkSteps));
  cmsDoTransform(transform, in.data(), out.data(), kProbes);
  const auto pixel = [&](int i) { return &out[static_cast<std::size_t>(i * 3)]; };
  if (!NearWhite(pixel(0)) || !NearBlack(pixel(1)) || !InTheMiddle(pixel(ramp(3) + kInkSteps / 2))) return false;
  for (int ink = 0; ink < 4; ++ink)
    if (!Monotone(pixel(ramp(ink)), kInkSteps, 3, false)) return false;
  return true;
}

Transform CmykTransform(const Lcms& lcms, cmsHPROFILE profile, cmsUInt32Number extraFlags = 0) {
  Profile srgb(lcms.context ? cmsCreate_sRGBProfileTHR(lcms.context) : nullptr);
  if (!srgb) return nullptr;
  return Transform(cmsCreateTransformTHR(lcms.context, profile, TYPE_CMYK_8_REV, srgb.get(), TYPE_BGR_8,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION | extraFlags));
}

ProfileKind InspectAnew(ByteView bytes) {
  Lcms lcms;
  if (Profile rgb = Open(lcms, bytes, cmsSigRgbData)) {
    if (DescribesSrgb(lcms, rgb.get())) return ProfileKind::Srgb;
    const std::unique_ptr<RgbToSrgb> convert = RgbToSrgb::Make(lcms, rgb.get(), 3, kTrialOnly);
    return convert && MapsRgbSoundly(*convert, 3) ? ProfileKind::Rgb : ProfileKind::Unusable;
  }
  if (Profile cmyk = Open(lcms, bytes, cmsSigCmykData)) {
    const Transform transform = CmykTransform(lcms, cmyk.get(), kTrialOnly);
    return transform && MapsCmykSoundly(transform.get()) ? ProfileKind::Cmyk : ProfileKind::Unusable;
  }
  GreyTable levels;
  return GreyLevels(lcms, bytes, levels) ? ProfileKind::Grey : ProfileKind::Unusable;
}

// The answers for the last few profiles: a batch of one camera's photos
// brings the same profile each time, and making a transform to try it
// costs more than comparing the bytes.
class Verdicts {
 public:
  std::optional<ProfileKind> Find(ByteView bytes) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (const Entry& e : entries_)
      if (e.bytes.size() == bytes.size() && std::equal(e.bytes.begin(), e.bytes.end(), bytes.begin())) return e.kind;
    return std::nullopt;
  }

  void Keep(ByteView bytes, ProfileKind kind) {
    if (bytes.size() > kMostBytes) return;
    try {
      Entry e{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), kind};
      const std::lock_guard<std::mutex> hold(lock_);
      std::size_t total = e.bytes.size();
      for (const Entry& old : entries_) total += old.bytes.size();
      while (!entries_.empty() && (entries_.size() >= kMostEntries || total > kMostBytes)) {
        total -= entries_.front().bytes.size();
        entries_.erase(entries_.begin());
      }
      entries_.push_back(std::move(e));
    } catch (const std::bad_alloc&) {
      // Not kept: asked again, it is tried again.
    }
  }

 private:
  static constexpr std::size_t kMostEntries = 8;
  static constexpr std::size_t kMostBytes = std::size_t{8} << 20;
  struct Entry {
    std::vector<std::uint8_t> bytes;
    ProfileKind kind;
  };
  std::mutex lock_;
  std::vector<Entry> entries_;  // oldest first
};

Verdicts& KnownProfiles() {
  static Verdicts verdicts;
  return verdicts;
}

}  // namespace

std::string ProfileDescription(ByteView bytes) {
  const Lcms lcms;
  if (!lcms.context || bytes.size() < 132 || bytes.size() > std::numeric_limits<cmsUInt32Number>::max()) return {};
  ByteReader header(bytes);
  if (header.U32be() > bytes.size()) return {};
  const Profile profile(cmsOpenProfileFromMemTHR(lcms.context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  if (!profile) return {};
  char name[256] = {};
  const cmsUInt32Number length = cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", name, sizeof name);
  if (length == 0) return {};
  std::string text(name, std::min<std::size_t>(length, sizeof name - 1));
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

ProfileKind InspectProfile(ByteView bytes) {
  if (const std::optional<ProfileKind> known = KnownProfiles().Find(bytes)) return *known;
  const ProfileKind kind = InspectAnew(bytes);
  KnownProfiles().Keep(bytes, kind);
  return kind;
}

bool ConvertToSrgb(Bitmap& bitmap, ByteView bytes) {
  Lcms lcms;
  Profile profile = Open(lcms, bytes, cmsSigRgbData);
  if (!profile) return false;
  const int step = bitmap.depth / 8;
  const std::unique_ptr<RgbToSrgb> convert = RgbToSrgb::Make(lcms, profile.get(), step);
  if (!convert || !MapsRgbSoundly(*convert, step)) return false;
  for (int row = 0; row < bitmap.height; ++row) convert->Apply(bitmap.Row(row), bitmap.width);
  return true;
}

bool ConvertGreyToSrgb(Bitmap& bitmap, ByteView bytes) {
  const int step = bitmap.depth / 8;
  for (int y = 0; y < bitmap.height; ++y) {
    const std::uint8_t* p = bitmap.Row(y);
    for (int x = 0; x < bitmap.width; ++x, p += step)
      if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  // 256 levels through lcms2 once, then every pixel from the table.
  Lcms lcms;
  GreyTable bgr;
  if (!GreyLevels(lcms, bytes, bgr)) return false;
  for (int y = 0; y < bitmap.height; ++y) {
    std::uint8_t* p = bitmap.Row(y);
    for (int x = 0; x < bitmap.width; ++x, p += step) std::memcpy(p, &bgr[std::size_t{3} * p[1]], 3);
  }
  return true;
}

bool ConvertCmykToSrgb(ByteView cmyk, Bitmap& bitmap, ByteView bytes) {
  if (bitmap.depth != 24 || cmyk.size() != std::size_t{4} * static_cast<std::size_t>(bitmap.width) *
                                                static_cast<std::size_t>(bitmap.height))
    return false;
  Lcms lcms;
  Profile profile = Open(lcms, bytes, cmsSigCmykData);
  if (!profile) return false;
  const Transform transform = CmykTransform(lcms, profile.get());
  if (!transform || !MapsCmykSoundly(transform.get())) return false;
  const std::size_t rowBytes = std::size_t{4} * static_cast<std::size_t>(bitmap.width);
  for (int y = 0; y < bitmap.height; ++y)
    cmsDoTransform(transform.get(), cmyk.data() + static_cast<std::size_t>(y) * rowBytes,
                   bitmap.Row(bitmap.height - 1 - y), static_cast<cmsUInt32Number>(bitmap.width));
  return true;
}

namespace {

// 16-bit samples of a matrix-shaper profile to sRGB: each level's linear
// light from a table of the profile's curves, the matrix in float, and
// sRGB's curve from a table by the float's bits (exponent and 7 bits of
// mantissa, over 24 octaves) read between its steps. Within half a level
// of lcms2's full pipeline, at a tenth of its time.
class DeepMatrixShaper {
 public:
  static std::unique_ptr<DeepMatrixShaper> From(const Lcms& lcms, cmsHPROFILE source) {
    Profile srgb(cmsCreate_sRGBProfileTHR(lcms.context));
    auto m = std::make_unique<DeepMatrixShaper>();
    if (!srgb || !MatrixShaper::LinearMatrix(source, srgb.get(), m->matrix_)) return nullptr;
    const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int k = 0; k < 3; ++k) {
      const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(source, tags[k]));
      if (!curve) return nullptr;
      m->linear_[k].resize(65536);
      for (int v = 0; v < 65536; ++v) {
        const float l = cmsEvalToneCurveFloat(curve, static_cast<float>(v) / 65535.0f);
        m->linear_[k][static_cast<std::size_t>(v)] = std::isfinite(l) ? l : 0.0f;
      }
    }
    const auto* green = static_cast<const cmsToneCurve*>(cmsReadTag(srgb.get(), cmsSigGreenTRCTag));
    std::unique_ptr<cmsToneCurve, void (*)(cmsToneCurve*)> reverse(green ? cmsReverseToneCurve(green) : nullptr,
                                                                   cmsFreeToneCurve);
    if (!reverse) return nullptr;
    for (int i = 0; i < kSteps; ++i) {
      const float linear = std::bit_cast<float>(kBase + (static_cast<std::uint32_t>(i) << (23 - kMantissa)));
      m->encode_[static_cast<std::size_t>(i)] =
          std::clamp(cmsEvalToneCurveFloat(reverse.get(), std::min(linear, 1.0f)), 0.0f, 1.0f) * 65535.0f;
    }
    return m;
  }

  // One row of red, green, blue(, alpha) samples, in place.
  void Apply(std::uint16_t* p, int width, int channels) const {
    for (int x = 0; x < width; ++x, p += channels) {
      const float r = linear_[0][p[0]], g = linear_[1][p[1]], b = linear_[2][p[2]];
      for (int c = 0; c < 3; ++c) {
        const float v = matrix_[c][0] * r + matrix_[c][1] * g + matrix_[c][2] * b;
        p[c] = Encode(v);
      }
    }
  }

 private:
  static constexpr int kMantissa = 7;
  static constexpr int kOctaves = 24;
  static constexpr std::uint32_t kBase = (127u - kOctaves) << 23;  // 2^-24: below it, level 0
  static constexpr int kSteps = (kOctaves << kMantissa) + 2;        // 1.0 and one beyond, for reading between

  std::uint16_t Encode(float v) const {
    // NaN and the darkest tones give level 0, above 1 the top.
    if (!(v > std::bit_cast<float>(kBase))) return 0;
    if (v >= 1.0f) return 65535;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v) - kBase;
    const std::uint32_t step = bits >> (23 - kMantissa);
    const float within = static_cast<float>(bits & ((1u << (23 - kMantissa)) - 1)) * (1.0f / (1u << (23 - kMantissa)));
    const float low = encode_[step], high = encode_[step + 1];
    return static_cast<std::uint16_t>(low + (high - low) * within + 0.5f);
  }

  float matrix_[3][3] = {};
  std::vector<float> linear_[3];
  std::array<float, kSteps> encode_ = {};
};

}  // namespace

bool ConvertDeepToSrgb(DeepPicture& picture, ByteView bytes) {
  Lcms lcms;
  if (!lcms.context) return false;
  const bool grey = picture.IsGrey();
  Profile profile = Open(lcms, bytes, grey ? cmsSigGrayData : cmsSigRgbData);
  if (!profile) return false;
  // The 8-bit pictures' verdict (kept per profile): a profile that is
  // nonsense at 8 bits is nonsense at 16.
  const ProfileKind kind = InspectProfile(bytes);
  if (grey ? kind != ProfileKind::Grey : kind != ProfileKind::Rgb && kind != ProfileKind::Srgb) return false;
  Profile target;
  if (grey) {
    // sRGB's own curve: 2.4 with the linear toe.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    std::unique_ptr<cmsToneCurve, FreeCurve> curve(cmsBuildParametricToneCurve(lcms.context, 4, params));
    if (curve) target.reset(cmsCreateGrayProfileTHR(lcms.context, cmsD50_xyY(), curve.get()));
  } else {
    target.reset(cmsCreate_sRGBProfileTHR(lcms.context));
  }
  if (!target) return false;
  // lcms2's optimised 16-bit pipelines sample the curves and lose up to a
  // few percent near black and at the gamut's edge: matrix-shaper profiles
  // go through our own tables, others through the full pipeline. Grey goes
  // through it once per level, into a table.
  constexpr cmsUInt32Number kExact = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;
  if (grey) {
    const Transform transform(cmsCreateTransformTHR(lcms.context, profile.get(), TYPE_GRAY_16, target.get(),
                                                    TYPE_GRAY_16, INTENT_RELATIVE_COLORIMETRIC, kExact));
    if (!transform) return false;
    std::vector<std::uint16_t> levels(65536);
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint16_t>(i);
    cmsDoTransform(transform.get(), levels.data(), levels.data(), static_cast<cmsUInt32Number>(levels.size()));
    const int n = picture.channels;
    for (int y = 0; y < picture.height; ++y) {
      std::uint16_t* p = picture.Row(y);
      for (int x = 0; x < picture.width; ++x, p += n) p[0] = levels[p[0]];
    }
    return true;
  }
  if (const std::unique_ptr<DeepMatrixShaper> fast = DeepMatrixShaper::From(lcms, profile.get())) {
    for (int y = 0; y < picture.height; ++y) fast->Apply(picture.Row(y), picture.width, picture.channels);
    return true;
  }
  const cmsUInt32Number format = picture.channels == 4 ? TYPE_RGBA_16 : TYPE_RGB_16;
  const Transform transform(cmsCreateTransformTHR(lcms.context, profile.get(), format, target.get(), format,
                                                  INTENT_RELATIVE_COLORIMETRIC, kExact | cmsFLAGS_COPY_ALPHA));
  if (!transform) return false;
  for (int y = 0; y < picture.height; ++y)
    cmsDoTransform(transform.get(), picture.Row(y), picture.Row(y), static_cast<cmsUInt32Number>(picture.width));
  return true;
}

}  // namespace rastello
