#pragma once
// Photos made in the tests: an asymmetric picture of coloured blocks, EXIF
// blocks written by hand, profiles made by lcms2, and ways to put them into
// JPEG, PNG and TIFF files.
#include <lcms2.h>
#include <tiffio.h>
#include <zlib.h>

#include <array>
#include <string>
#include <vector>

#include "support/encoded_fixtures.h"
#include "support/temp_dir.h"

namespace rastello::testing {

// Blocks "ABC" over "DEF", each kBlock pixels square, in clearly different
// colours (R, G, B), so a block survives JPEG and shows where it went.
inline constexpr int kBlock = 8;
inline constexpr std::array<std::array<int, 3>, 6> kBlockColours = {{
    {230, 30, 30}, {30, 200, 30}, {30, 30, 230}, {230, 230, 30}, {30, 220, 220}, {220, 30, 220}}};

// RGB samples, top row first.
inline Samples BlockSamples() {
  Samples rgb;
  for (int y = 0; y < 2 * kBlock; ++y)
    for (int x = 0; x < 3 * kBlock; ++x) {
      const auto& c = kBlockColours[static_cast<std::size_t>((y / kBlock) * 3 + x / kBlock)];
      rgb.insert(rgb.end(), {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                             static_cast<std::uint8_t>(c[2])});
    }
  return rgb;
}

// The letter of the block whose colour is nearest (B, G, R) given.
inline char BlockLetter(const std::array<int, 4>& bgr) {
  int best = 0, bestDistance = 1 << 30;
  for (int i = 0; i < 6; ++i) {
    const auto& c = kBlockColours[static_cast<std::size_t>(i)];
    const int d = (c[0] - bgr[2]) * (c[0] - bgr[2]) + (c[1] - bgr[1]) * (c[1] - bgr[1]) +
                  (c[2] - bgr[0]) * (c[2] - bgr[0]);
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return static_cast<char>('A' + best);
}

// Big-endian TIFF structure for EXIF: IFD0 with the orientation and a
// pointer to an EXIF IFD holding the pixel size.
inline Bytes ExifBlock(int orientation, std::uint32_t pixelWidth = 0, std::uint32_t pixelHeight = 0) {
  Bytes b = {'M', 'M', 0, 42, 0, 0, 0, 8};
  auto u16 = [&](unsigned v) { b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}); };
  auto u32 = [&](std::uint32_t v) { u16(v >> 16); u16(v & 0xFFFF); };
  const bool sizes = pixelWidth != 0;
  u16(sizes ? 2 : 1);
  u16(0x0112); u16(3); u32(1); u16(static_cast<unsigned>(orientation)); u16(0);
  if (sizes) { u16(0x8769); u16(4); u32(1); u32(8 + 2 + 2 * 12 + 4); }
  u32(0);
  if (sizes) {
    u16(2);
    u16(0xA002); u16(4); u32(1); u32(pixelWidth);
    u16(0xA003); u16(4); u32(1); u32(pixelHeight);
    u32(0);
  }
  return b;
}

inline Bytes Segment(std::uint8_t marker, const std::string& signature, const Bytes& payload) {
  const std::size_t length = 2 + signature.size() + payload.size();
  Bytes s = {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  s.insert(s.end(), signature.begin(), signature.end());
  return Concat(std::move(s), payload);
}

// Segments inserted right after the JPEG's start marker.
inline Bytes WithSegments(const Bytes& jpeg, const std::vector<Bytes>& segments) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const Bytes& s : segments) out = Concat(std::move(out), s);
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

inline Bytes ExifSegment(const Bytes& exif) { return Segment(0xE1, std::string("Exif\0\0", 6), exif); }

// APP2 chunks of a profile, `parts` of them, numbered in order.
inline std::vector<Bytes> IccSegments(const Bytes& profile, int parts) {
  std::vector<Bytes> segments;
  const std::size_t step = (profile.size() + static_cast<std::size_t>(parts) - 1) / static_cast<std::size_t>(parts);
  for (int i = 0; i < parts; ++i) {
    const std::size_t from = std::min(profile.size(), static_cast<std::size_t>(i) * step);
    const std::size_t to = std::min(profile.size(), from + step);
    Bytes payload = {static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(parts)};
    payload.insert(payload.end(), profile.begin() + static_cast<std::ptrdiff_t>(from),
                   profile.begin() + static_cast<std::ptrdiff_t>(to));
    segments.push_back(Segment(0xE2, std::string("ICC_PROFILE\0", 12), payload));
  }
  return segments;
}

// A PNG chunk with its CRC.
inline Bytes PngChunk(const std::string& type, const Bytes& data) {
  Bytes c;
  const auto n = static_cast<std::uint32_t>(data.size());
  c.insert(c.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                     static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  c.insert(c.end(), type.begin(), type.end());
  c = Concat(std::move(c), data);
  const uLong crc = crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4));
  c.insert(c.end(), {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                     static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
  return c;
}

inline Bytes Deflated(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

inline Bytes IccpChunk(const Bytes& profile) {
  Bytes data = ToBytes(std::string("icc\0\0", 5));
  return PngChunk("iCCP", Concat(std::move(data), Deflated(profile)));
}

// Chunks inserted after IHDR.
inline Bytes WithChunks(const Bytes& png, const std::vector<Bytes>& chunks) {
  Bytes out(png.begin(), png.begin() + 33);
  for (const Bytes& c : chunks) out = Concat(std::move(out), c);
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

inline Bytes BlockPng() {
  PngFixture f;
  f.width = 3 * kBlock;
  f.height = 2 * kBlock;
  f.rows = BlockSamples();
  return EncodePng(f);
}

inline Bytes BlockJpeg() { return EncodeJpeg(3 * kBlock, 2 * kBlock, 3, JCS_RGB, BlockSamples(), 100); }

// An RGB TIFF written by libtiff with an orientation tag (and a profile).
inline Bytes BlockTiff(const std::string& path, int orientation, const Bytes& profile = {}) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 3 * kBlock);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2 * kBlock);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
  if (!profile.empty())
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
  const Samples rgb = BlockSamples();
  for (int y = 0; y < 2 * kBlock; ++y)
    TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(rgb.data() + static_cast<std::size_t>(y * 3 * kBlock * 3)),
                      static_cast<std::uint32_t>(y), 0);
  TIFFClose(tiff);
  return ReadBytes(path);
}

// The bytes of a profile made with lcms2; closes it.
inline Bytes ProfileBytes(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// A matrix-shaper profile with Adobe RGB (1998)'s primaries and gamma.
inline Bytes WideGamutProfile() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.19921875);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  Bytes bytes = ProfileBytes(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(gamma);
  return bytes;
}

inline Bytes SrgbProfile() {
  return ProfileBytes(cmsCreate_sRGBProfile());
}

// lcms2's own answer for one RGB colour from `profile` to sRGB.
// lcms2's own transform of each colour, through one transform (making one
// per colour is slow where the library is built without optimisation).
inline std::vector<std::array<int, 3>> LcmsToSrgb(const Bytes& profile,
                                                  const std::vector<std::array<std::uint8_t, 3>>& rgb) {
  cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE to = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION);
  std::vector<std::array<std::uint8_t, 3>> converted(rgb.size());
  if (!rgb.empty()) cmsDoTransform(t, rgb.data(), converted.data(), static_cast<cmsUInt32Number>(rgb.size()));
  cmsDeleteTransform(t);
  cmsCloseProfile(to);
  cmsCloseProfile(from);
  std::vector<std::array<int, 3>> out;
  for (const auto& c : converted) out.push_back({c[0], c[1], c[2]});
  return out;
}

inline std::array<int, 3> LcmsToSrgb(const Bytes& profile, std::array<std::uint8_t, 3> rgb) {
  return LcmsToSrgb(profile, std::vector<std::array<std::uint8_t, 3>>{rgb})[0];
}

// A CMYK profile whose colours are greys: lightness falls with cyan
// and black, magenta and yellow do nothing. Its samples are inverted, as
// Adobe writes CMYK JPEGs (255 is no ink).
inline int CmykGreySampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  const double c = in[0] / 65535.0, k = in[3] / 65535.0;
  const double lightness = 100.0 * (1.0 - 0.5 * c) * (1.0 - k);
  out[0] = static_cast<cmsUInt16Number>(lightness / 100.0 * 65535.0 + 0.5);  // L*, a* = b* = 0
  out[1] = out[2] = 0x8080;
  return 1;
}

inline Bytes GreyCmykProfile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 2.1);
  cmsSetDeviceClass(profile, cmsSigInputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(clut, CmykGreySampler, nullptr, 0);
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
  cmsWriteTag(profile, cmsSigAToB0Tag, lut);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(lut);
  return ProfileBytes(profile);
}

}  // namespace rastello::testing
