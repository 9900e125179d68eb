#include "core/colour_profile.h"

#include <lcms2.h>

#include <cmath>
#include <limits>
#include <memory>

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

Profile OpenRgb(const Lcms& lcms, ByteView bytes) {
  if (!lcms.context || bytes.size() < 132 || bytes.size() > std::numeric_limits<cmsUInt32Number>::max())
    return nullptr;
  // A profile cut short still opens, its tags then read as garbage.
  ByteReader header(bytes);
  if (header.U32be() > bytes.size()) return nullptr;
  Profile profile(cmsOpenProfileFromMemTHR(lcms.context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  if (!profile || cmsGetColorSpace(profile.get()) != cmsSigRgbData) return nullptr;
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

}  // namespace

ProfileKind InspectProfile(ByteView bytes) {
  Lcms lcms;
  Profile profile = OpenRgb(lcms, bytes);
  if (!profile) return ProfileKind::Unusable;
  return DescribesSrgb(lcms, profile.get()) ? ProfileKind::Srgb : ProfileKind::Rgb;
}

bool ConvertToSrgb(Bitmap& bitmap, ByteView bytes) {
  Lcms lcms;
  Profile profile = OpenRgb(lcms, bytes);
  if (!profile) return false;
  Profile srgb(cmsCreate_sRGBProfileTHR(lcms.context));
  if (!srgb) return false;
  const cmsUInt32Number format = bitmap.depth == 32 ? TYPE_BGRA_8 : TYPE_BGR_8;
  Transform transform(cmsCreateTransformTHR(lcms.context, profile.get(), format, srgb.get(), format,
                                            INTENT_RELATIVE_COLORIMETRIC,
                                            cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_COPY_ALPHA));
  if (!transform) return false;
  // Pixel by pixel, so a row may be its own output.
  for (int row = 0; row < bitmap.height; ++row)
    cmsDoTransform(transform.get(), bitmap.Row(row), bitmap.Row(row), static_cast<cmsUInt32Number>(bitmap.width));
  return true;
}

}  // namespace rastello
