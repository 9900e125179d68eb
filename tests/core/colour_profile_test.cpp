#include "core/colour_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "convert/photo_fixtures.h"

namespace rastello {
namespace {

using testing::Bytes;

// Over a grid of colours (and alpha left alone), the conversion lands
// within one level of lcms2's own transform, in long rows and in short ones.
TEST(ColourProfileConvert, MatchesLcmsOverTheColourCube) {
  const Bytes wide = testing::WideGamutProfile();
  EXPECT_EQ(InspectProfile(wide), ProfileKind::Rgb);
  EXPECT_EQ(InspectProfile(testing::SrgbProfile()), ProfileKind::Srgb);
  EXPECT_EQ(InspectProfile(testing::CountingBytes(300)), ProfileKind::Unusable);
  std::vector<std::array<std::uint8_t, 3>> cube;  // red, green, blue
  for (int r = 0; r <= 255; r += 5)
    for (int g = 0; g <= 255; g += 5)
      for (int b = 0; b <= 255; b += 5)
        cube.push_back({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
  const std::vector<std::array<int, 3>> wanted = testing::LcmsToSrgb(wide, cube);
  for (int depth : {24, 32})
    for (int width : {52 * 52, 13}) {
      const int height = static_cast<int>(cube.size()) / width;
      std::unique_ptr<Bitmap> bitmap = CreateBitmap(width, height, depth);
      ASSERT_TRUE(bitmap);
      const int bytes = depth / 8;
      auto pixel = [&](std::size_t i) {
        return bitmap->Row(static_cast<int>(i) / width) + (static_cast<int>(i) % width) * bytes;
      };
      for (std::size_t i = 0; i < cube.size(); ++i) {
        std::uint8_t* p = pixel(i);
        p[0] = cube[i][2], p[1] = cube[i][1], p[2] = cube[i][0];
        if (depth == 32) p[3] = static_cast<std::uint8_t>(i);
      }
      ASSERT_TRUE(ConvertToSrgb(*bitmap, wide));
      int worst = 0;
      for (std::size_t i = 0; i < cube.size(); ++i) {
        const std::uint8_t* p = pixel(i);
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[2 - c] - wanted[i][static_cast<std::size_t>(c)]));
        if (depth == 32) {
          ASSERT_EQ(p[3], static_cast<std::uint8_t>(i));
        }
      }
      EXPECT_LE(worst, 1) << depth << "-bit, rows of " << width;
    }
}

// ---- Profiles that open but map colours to nonsense

struct FreeCurve {
  void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
using Curve = std::unique_ptr<cmsToneCurve, FreeCurve>;

Curve Gamma(double gamma) { return Curve(cmsBuildGamma(nullptr, gamma)); }

// An RGB matrix-shaper profile with D65 white; empty when lcms2 refuses it.
Bytes RgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  return profile ? testing::ProfileBytes(profile) : Bytes();
}

constexpr cmsCIExyYTRIPLE kP3 = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};

// Adobe RGB with its colorant tags replaced (lcms2 refuses to build such
// a profile from primaries, but writes the tags as given).
Bytes WithColorants(const cmsCIEXYZ& red, const cmsCIEXYZ& green, const cmsCIEXYZ& blue) {
  const Bytes wide = testing::WideGamutProfile();
  cmsHPROFILE profile = cmsOpenProfileFromMem(wide.data(), static_cast<cmsUInt32Number>(wide.size()));
  cmsWriteTag(profile, cmsSigRedColorantTag, &red);
  cmsWriteTag(profile, cmsSigGreenColorantTag, &green);
  cmsWriteTag(profile, cmsSigBlueColorantTag, &blue);
  return testing::ProfileBytes(profile);
}

Bytes GreyProfile(cmsToneCurve* curve) { return testing::ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), curve)); }

// An RGB profile by lookup table (version 2, so lcms2 writes a lut16 tag):
// sRGB's colours sampled on a 9-point grid into Lab.
int SrgbToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) {
  cmsDoTransform(transform, in, out, 1);
  return 1;
}

Bytes LookupRgbProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 2.1);
  cmsSetDeviceClass(profile, cmsSigInputClass);
  cmsSetColorSpace(profile, cmsSigRgbData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 3, 3, nullptr);
  cmsStageSampleCLut16bit(clut, SrgbToLab, toLab, 0);
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
  cmsWriteTag(profile, cmsSigAToB0Tag, lut);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(lut);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return testing::ProfileBytes(profile);
}

// The same with no grid at all: lcms2 will not make one, so the grid's
// size in the stored tag is set to 0, which lcms2 reads as "no table".
Bytes EmptyGridProfile() {
  Bytes bytes = LookupRgbProfile();
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::size_t>(bytes[at]) << 24 | static_cast<std::size_t>(bytes[at + 1]) << 16 |
           static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  for (std::size_t i = 0, tags = u32(128); i < tags; ++i) {
    const std::size_t entry = 132 + 12 * i;
    if (u32(entry) == cmsSigAToB0Tag) bytes[u32(entry + 4) + 10] = 0;  // mft2: grid points
  }
  return bytes;
}

// CMYK profiles whose lightness falls with the inks as the sampler says.
template <int (*Sampler)(const cmsUInt16Number[], cmsUInt16Number[], void*)>
Bytes CmykProfile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 2.1);
  cmsSetDeviceClass(profile, cmsSigInputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
  cmsStageSampleCLut16bit(clut, Sampler, nullptr, 0);
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
  cmsWriteTag(profile, cmsSigAToB0Tag, lut);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(lut);
  return testing::ProfileBytes(profile);
}

int FlatGrey(const cmsUInt16Number[], cmsUInt16Number out[], void*) {
  out[0] = 0x8000;  // L* 50 whatever the inks
  out[1] = out[2] = 0x8080;
  return 1;
}

// Black ink lightens past half: the curve folds back.
int FoldingBlack(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  const double k = in[3] / 65535.0;
  out[0] = static_cast<cmsUInt16Number>(65535.0 * (k < 0.5 ? 1.0 - 1.8 * k : 0.1 + 1.8 * (k - 0.5) * 0.5));
  out[1] = out[2] = 0x8080;
  return 1;
}

// Every level along the grey axis, then the six block colours (blue,
// green, red in memory; alpha counting up in a 32-bit one).
std::unique_ptr<Bitmap> Probe(int depth, bool greyOnly) {
  const int count = greyOnly ? 256 : 256 + 6;
  std::unique_ptr<Bitmap> bitmap = CreateBitmap(count, 1, depth);
  std::uint8_t* p = bitmap->Row(0);
  for (int i = 0; i < count; ++i, p += depth / 8) {
    for (int c = 0; c < 3; ++c)
      p[c] = static_cast<std::uint8_t>(
          i < 256 ? i : testing::kBlockColours[static_cast<std::size_t>(i - 256)][static_cast<std::size_t>(2 - c)]);
    if (depth == 32) p[3] = static_cast<std::uint8_t>(i);
  }
  return bitmap;
}

Bytes Pixels(const Bitmap& bitmap) { return Bytes(bitmap.data.get(), bitmap.data.get() + bitmap.ByteSize()); }

// Which kind a profile is taken for, and whether converting through it
// changes the pixels: a profile found unsound leaves them as they are.
TEST(ColourProfileDescription, NamesWhatTheProfileCallsItself) {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsFreeToneCurve(gamma);
  ASSERT_NE(grey, nullptr);
  cmsMLU* name = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(name, "en", "US", "Studio grey");
  cmsWriteTag(grey, cmsSigProfileDescriptionTag, name);
  cmsMLUfree(name);
  EXPECT_EQ(ProfileDescription(testing::ProfileBytes(grey)), "Studio grey");
  EXPECT_FALSE(ProfileDescription(testing::SrgbProfile()).empty());
  EXPECT_EQ(ProfileDescription(Bytes(200, 7)), "");
  EXPECT_EQ(ProfileDescription(Bytes()), "");
}

TEST(ColourProfileSoundness, NonsenseProfilesAreUnusableAndLeaveThePixels) {
  const Curve g22 = Gamma(2.2), zero = Gamma(0.0), negative = Gamma(-2.2);
  const cmsUInt16Number folds[] = {0, 40000, 20000, 50000, 65535};
  const Curve folding(cmsBuildTabulatedToneCurve16(nullptr, 5, folds));
  const cmsUInt16Number falls[] = {65535, 0};
  const Curve falling(cmsBuildTabulatedToneCurve16(nullptr, 2, falls));
  const cmsCIEXYZ third = {cmsD50_XYZ()->X / 3, cmsD50_XYZ()->Y / 3, cmsD50_XYZ()->Z / 3}, none = {0, 0, 0};
  const cmsCIEXYZ red = {0.6097, 0.3111, 0.0195}, blue = {0.1492, 0.0632, 0.7446};
  enum class Space { Rgb, Grey, Cmyk };
  const struct {
    const char* name;
    Bytes profile;
    Space space;
    ProfileKind kind;
  } cases[] = {
      {"sRGB", testing::SrgbProfile(), Space::Rgb, ProfileKind::Srgb},
      {"Display P3", RgbProfile(kP3, g22.get()), Space::Rgb, ProfileKind::Rgb},
      {"Adobe RGB", testing::WideGamutProfile(), Space::Rgb, ProfileKind::Rgb},
      {"sRGB by lookup table", LookupRgbProfile(), Space::Rgb, ProfileKind::Rgb},
      {"grey gamma 2.2", GreyProfile(g22.get()), Space::Grey, ProfileKind::Grey},
      {"CMYK", testing::GreyCmykProfile(), Space::Cmyk, ProfileKind::Cmyk},

      {"zero primaries", WithColorants(none, none, none), Space::Rgb, ProfileKind::Unusable},
      {"one zero primary", WithColorants(red, none, blue), Space::Rgb, ProfileKind::Unusable},
      {"equal primaries", WithColorants(third, third, third), Space::Rgb, ProfileKind::Unusable},
      {"two equal primaries", WithColorants(red, red, blue), Space::Rgb, ProfileKind::Unusable},
      {"gamma 0", RgbProfile(kP3, zero.get()), Space::Rgb, ProfileKind::Unusable},
      {"negative gamma", RgbProfile(kP3, negative.get()), Space::Rgb, ProfileKind::Unusable},
      {"curve folding back", RgbProfile(kP3, folding.get()), Space::Rgb, ProfileKind::Unusable},
      {"curve falling", RgbProfile(kP3, falling.get()), Space::Rgb, ProfileKind::Unusable},
      {"empty lookup grid", EmptyGridProfile(), Space::Rgb, ProfileKind::Unusable},
      {"grey gamma 0", GreyProfile(zero.get()), Space::Grey, ProfileKind::Unusable},
      {"grey negative gamma", GreyProfile(negative.get()), Space::Grey, ProfileKind::Unusable},
      {"grey curve folding back", GreyProfile(folding.get()), Space::Grey, ProfileKind::Unusable},
      {"CMYK all one grey", CmykProfile<FlatGrey>(), Space::Cmyk, ProfileKind::Unusable},
      {"CMYK black folding back", CmykProfile<FoldingBlack>(), Space::Cmyk, ProfileKind::Unusable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.profile.empty());
    EXPECT_EQ(InspectProfile(c.profile), c.kind);
    EXPECT_EQ(InspectProfile(c.profile), c.kind) << "asked again";
    const bool sound = c.kind != ProfileKind::Unusable;
    for (int depth : {24, 32}) {
      if (c.space == Space::Cmyk && depth == 32) continue;  // CMYK fills 24-bit pictures only
      std::unique_ptr<Bitmap> bitmap = Probe(depth, c.space == Space::Grey);
      const Bytes before = Pixels(*bitmap);
      bool converted = false;
      switch (c.space) {
        case Space::Rgb: converted = ConvertToSrgb(*bitmap, c.profile); break;
        case Space::Grey: converted = ConvertGreyToSrgb(*bitmap, c.profile); break;
        case Space::Cmyk: {
          const Bytes inks(std::size_t{4} * static_cast<std::size_t>(bitmap->width), 100);
          converted = ConvertCmykToSrgb(inks, *bitmap, c.profile);
          break;
        }
      }
      EXPECT_EQ(converted, sound) << depth;
      if (c.kind != ProfileKind::Srgb) {
        EXPECT_EQ(Pixels(*bitmap) != before, sound) << depth;
      }
    }
  }
}

}  // namespace
}  // namespace rastello
