#pragma once
// Body of the colour and metadata target: an EXIF block and an ICC profile
// from the input, either put on a picture's facts directly or wrapped in a
// small JPEG (RGB, grey, CMYK), PNG (colour, grey), WebP or TIFF file, go
// through the load, the preparation (orientation, sRGB, metadata for the
// output), a writer that carries metadata, and a read back of its output.
//
// Input: [carrier and options][more options][EXIF length, 2 bytes LE]
// [EXIF part][profile part]. Each part starts with a byte choosing a base
// (0: the part is the block itself; else one made here, valid) and, for a
// base, two bytes of offset and the bytes laid over the base from there
// (XOR), so that the mutations land inside well-formed profiles and blocks.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <zlib.h>

#include "convert/conversion_job.h"
#include "convert/prepare_picture.h"
#include "core/byte_sink.h"
#include "core/colour_profile.h"
#include "core/exif.h"
#include "formats/formats.h"
#include "formats/registration.h"
#include "library_reader_fuzz.h"

namespace colour_fuzz {

using Bytes = std::vector<std::uint8_t>;
using rastello::ByteView;

inline constexpr int kWidth = 12;
inline constexpr int kHeight = 8;

enum class Carrier { Facts, JpegRgb, JpegGrey, JpegCmyk, Png, PngGrey, Webp, Tiff };

// ---- Bases: valid profiles and blocks the input's bytes are laid over

inline Bytes SavedProfile(cmsHPROFILE profile) {
  Bytes bytes;
  cmsUInt32Number size = 0;
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  if (profile) cmsCloseProfile(profile);
  return bytes;
}

inline int CmykSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  // Lightness falls with every ink; cyan, magenta and yellow tint it.
  const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
  const double lightness = (1.0 - 0.3 * c) * (1.0 - 0.4 * m) * (1.0 - 0.1 * y) * (1.0 - k);
  out[0] = static_cast<cmsUInt16Number>(lightness * 65535.0);
  out[1] = static_cast<cmsUInt16Number>(0x8080 + 9000.0 * (m - c));
  out[2] = static_cast<cmsUInt16Number>(0x8080 + 9000.0 * (y - 0.5 * (c + m)));
  return 1;
}

inline int RgbSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) {
  cmsDoTransform(transform, in, out, 1);
  return 1;
}

// A lookup-table profile from `inputs` channels into Lab (version 2).
inline Bytes LookupProfile(cmsColorSpaceSignature space, int inputs, cmsSAMPLER16 sampler, void* cargo) {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  if (!profile) return {};
  cmsSetProfileVersion(profile, 2.1);
  cmsSetDeviceClass(profile, cmsSigInputClass);
  cmsSetColorSpace(profile, space);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(inputs), 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 5, static_cast<cmsUInt32Number>(inputs), 3, nullptr);
  cmsStageSampleCLut16bit(clut, sampler, cargo, 0);
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
  cmsWriteTag(profile, cmsSigAToB0Tag, lut);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(lut);
  return SavedProfile(profile);
}

inline const std::vector<Bytes>& BaseProfiles() {
  static const std::vector<Bytes> bases = [] {
    std::vector<Bytes> b;
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    const cmsCIExyYTRIPLE adobe = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* g22 = cmsBuildGamma(nullptr, 2.2);
    const double srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* parametric = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* gammas[3] = {g22, g22, g22};
    cmsToneCurve* parametrics[3] = {parametric, parametric, parametric};
    b.push_back(SavedProfile(cmsCreate_sRGBProfile()));
    b.push_back(SavedProfile(cmsCreateRGBProfile(&d65, &p3, parametrics)));
    b.push_back(SavedProfile(cmsCreateRGBProfile(&d65, &adobe, gammas)));
    b.push_back(SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), g22)));
    b.push_back(LookupProfile(cmsSigCmykData, 4, CmykSampler, nullptr));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (toLab) {
      b.push_back(LookupProfile(cmsSigRgbData, 3, RgbSampler, toLab));
      cmsDeleteTransform(toLab);
    }
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    cmsFreeToneCurve(parametric);
    cmsFreeToneCurve(g22);
    return b;
  }();
  return bases;
}

inline const std::vector<Bytes>& BaseExifBlocks() {
  static const std::vector<Bytes> bases = [] {
    using rastello::ExifField;
    auto u16 = [](std::uint16_t v) { return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; };
    auto u32 = [](std::uint32_t v) {
      return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                   static_cast<std::uint8_t>(v >> 24)};
    };
    auto ascii = [](const char* text) {
      const std::string s(text);
      Bytes b(s.begin(), s.end());
      b.push_back(0);
      return b;
    };
    std::vector<Bytes> b;
    for (std::uint16_t orientation : {6, 3, 8}) {
      const std::vector<ExifField> first = {
          {0x010F, 2, 7, ascii("Maker")},       {0x0110, 2, 6, ascii("Model")},
          {0x0112, 3, 1, u16(orientation)},     {0x011A, 5, 1, Bytes{72, 0, 0, 0, 1, 0, 0, 0}},
          {0x0132, 2, 20, ascii("2024:01:02 03:04:05")},
      };
      const std::vector<ExifField> exif = {
          {0x829A, 5, 1, Bytes{1, 0, 0, 0, 125, 0, 0, 0}},
          {0x9003, 2, 20, ascii("2024:01:02 03:04:05")},
          {0xA002, 4, 1, u32(kWidth)},
          {0xA003, 4, 1, u32(kHeight)},
      };
      Bytes block = rastello::BuildExif(first, exif);
      if (!block.empty()) b.push_back(std::move(block));
    }
    // Big-endian, by hand: orientation 5 and the pixel size as shorts.
    b.push_back(Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 5, 0, 0,
                      0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 38, 0, 0, 0, 0, 0, 2, 0xA0, 0x02, 0, 3, 0, 0,
                      0, 1, 0, kWidth, 0, 0, 0xA0, 0x03, 0, 3, 0, 0, 0, 1, 0, kHeight, 0, 0, 0, 0, 0, 0});
    return b;
  }();
  return bases;
}

// A part of the input as a profile or block: the bytes themselves, or a
// base with the rest laid over it.
inline Bytes Part(ByteView part, const std::vector<Bytes>& bases) {
  if (part.empty()) return {};
  const std::size_t choice = part[0];
  if (choice == 0 || bases.empty()) return Bytes(part.begin() + 1, part.end());
  Bytes base = bases[(choice - 1) % bases.size()];
  if (base.empty() || part.size() < 3) return base;
  std::size_t at = (std::size_t{part[1]} | std::size_t{part[2]} << 8) % base.size();
  for (std::size_t i = 3; i < part.size() && at < base.size(); ++i, ++at) base[at] ^= part[i];
  return base;
}

// ---- Small files around them

inline void Put16(Bytes& b, std::uint32_t v, bool big) {
  if (big) b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  else b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
inline void Put32(Bytes& b, std::uint32_t v, bool big) {
  if (big) {
    Put16(b, v >> 16, true);
    Put16(b, v & 0xFFFF, true);
  } else {
    Put16(b, v & 0xFFFF, false);
    Put16(b, v >> 16, false);
  }
}

// The picture's samples, top row first: colours (3 a pixel), greys (1),
// inks (4, inverted as Adobe writes them) or colours with alpha (4).
inline Bytes Samples(int channels, bool grey) {
  Bytes s;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const auto r = static_cast<std::uint8_t>(x * 255 / (kWidth - 1)), g = static_cast<std::uint8_t>(y * 255 / (kHeight - 1));
      const auto b = static_cast<std::uint8_t>((x + y) * 12);
      if (grey) {
        s.push_back(static_cast<std::uint8_t>((r + g) / 2));
      } else {
        s.insert(s.end(), {r, g, b});
        if (channels == 4) s.push_back(static_cast<std::uint8_t>(255 - x * 8));
      }
    }
  return s;
}

[[noreturn]] inline void JpegFailed(j_common_ptr) { std::abort(); }  // valid input: a fault of ours

// The same picture as a JPEG of 1, 3 or 4 components; made once each.
inline Bytes EncodeJpeg(int components) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  errors.error_exit = JpegFailed;
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = kWidth;
  info.image_height = kHeight;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  Bytes samples = Samples(3, components == 1);
  if (components == 4) {
    Bytes inks;
    for (std::size_t i = 0; i + 2 < samples.size(); i += 3)
      inks.insert(inks.end(), {samples[i], samples[i + 1], samples[i + 2], static_cast<std::uint8_t>(200 + i % 50)});
    samples = std::move(inks);
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = samples.data() + static_cast<std::size_t>(info.next_scanline) * kWidth * static_cast<std::size_t>(components);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

inline void Segment(Bytes& jpeg, std::uint8_t marker, const std::string& signature, ByteView payload) {
  const std::size_t length = 2 + signature.size() + payload.size();
  jpeg.insert(jpeg.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  jpeg.insert(jpeg.end(), signature.begin(), signature.end());
  jpeg.insert(jpeg.end(), payload.begin(), payload.end());
}

inline Bytes Jpeg(int components, const Bytes& exif, const Bytes& icc) {
  static const std::array<Bytes, 3> bases = {EncodeJpeg(1), EncodeJpeg(3), EncodeJpeg(4)};
  const Bytes& base = bases[components == 1 ? 0 : components == 3 ? 1 : 2];
  Bytes jpeg(base.begin(), base.begin() + 2);
  if (!exif.empty() && exif.size() <= 65000) Segment(jpeg, 0xE1, std::string("Exif\0\0", 6), exif);
  constexpr std::size_t kChunk = 60000;
  const std::size_t chunks = (icc.size() + kChunk - 1) / kChunk;
  for (std::size_t i = 0; i < chunks && chunks < 256; ++i) {
    Bytes payload = {static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(chunks)};
    payload.insert(payload.end(), icc.begin() + static_cast<std::ptrdiff_t>(i * kChunk),
                   icc.begin() + static_cast<std::ptrdiff_t>(std::min(icc.size(), (i + 1) * kChunk)));
    Segment(jpeg, 0xE2, std::string("ICC_PROFILE\0", 12), payload);
  }
  jpeg.insert(jpeg.end(), base.begin() + 2, base.end());
  return jpeg;
}

inline void PngChunk(Bytes& png, const char* type, ByteView data) {
  Put32(png, static_cast<std::uint32_t>(data.size()), true);
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  Put32(png, static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))), true);
}

inline Bytes Deflated(ByteView data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  if (compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())) != Z_OK) return {};
  out.resize(size);
  return out;
}

// Colour type 0 (grey), 2 (colour) or 6 (with alpha); iCCP and eXIf ahead
// of the picture data.
inline Bytes Png(int colourType, const Bytes& exif, const Bytes& icc) {
  const int channels = colourType == 0 ? 1 : colourType == 2 ? 3 : 4;
  const Bytes samples = Samples(channels, colourType == 0);
  Bytes raw;
  for (int y = 0; y < kHeight; ++y) {
    raw.push_back(0);
    const auto row = samples.begin() + static_cast<std::ptrdiff_t>(y * kWidth * channels);
    raw.insert(raw.end(), row, row + kWidth * channels);
  }
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  Put32(header, kWidth, true);
  Put32(header, kHeight, true);
  header.insert(header.end(), {8, static_cast<std::uint8_t>(colourType), 0, 0, 0});
  PngChunk(png, "IHDR", header);
  if (!icc.empty()) {
    Bytes iccp = {'i', 'c', 'c', 0, 0};
    const Bytes packed = Deflated(icc);
    iccp.insert(iccp.end(), packed.begin(), packed.end());
    PngChunk(png, "iCCP", iccp);
  }
  if (!exif.empty()) PngChunk(png, "eXIf", exif);
  PngChunk(png, "IDAT", Deflated(raw));
  PngChunk(png, "IEND", {});
  return png;
}

inline void RiffChunk(Bytes& out, const char* type, ByteView data) {
  out.insert(out.end(), type, type + 4);
  Put32(out, static_cast<std::uint32_t>(data.size()), false);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
}

// The picture's bitstream chunks from our own WebP writer, in an extended
// file with ICCP and EXIF chunks.
inline Bytes Webp(const Bytes& exif, const Bytes& icc, bool alpha) {
  static const std::array<Bytes, 2> streams = [] {
    std::array<Bytes, 2> s;
    for (int a = 0; a < 2; ++a) {
      rastello::ImageTable table;
      const int depth = a ? 32 : 24;
      if (!table.NewImage(1, kWidth, kHeight, depth, 0x336699)) continue;
      rastello::EncodeSettings settings;
      settings.depth = depth;
      rastello::MemorySink sink;
      if (!table.EncodeImage(1, rastello::FormatInfo(rastello::OutputFormat::Webp).encoderId, settings, sink)) continue;
      const Bytes file = sink.Take();
      // Every chunk after the header but the extended header itself.
      for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::size_t size = library_fuzz::Le(file, at + 4, 4);
        const std::size_t next = at + 8 + size + size % 2;
        if (next > file.size()) break;
        if (std::string(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at) + 4) != "VP8X")
          s[static_cast<std::size_t>(a)].insert(s[static_cast<std::size_t>(a)].end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                                                file.begin() + static_cast<std::ptrdiff_t>(next));
        at = next;
      }
    }
    return s;
  }();
  Bytes body = {'W', 'E', 'B', 'P'};
  Bytes vp8x = {static_cast<std::uint8_t>((icc.empty() ? 0 : 0x20) | (alpha ? 0x10 : 0) | (exif.empty() ? 0 : 0x08)), 0, 0, 0};
  for (int side : {kWidth - 1, kHeight - 1}) vp8x.insert(vp8x.end(), {static_cast<std::uint8_t>(side), 0, 0});
  RiffChunk(body, "VP8X", vp8x);
  if (!icc.empty()) RiffChunk(body, "ICCP", icc);
  const Bytes& stream = streams[alpha ? 1 : 0];
  body.insert(body.end(), stream.begin(), stream.end());
  if (!exif.empty()) RiffChunk(body, "EXIF", exif);
  Bytes riff = {'R', 'I', 'F', 'F'};
  Put32(riff, static_cast<std::uint32_t>(body.size()), false);
  riff.insert(riff.end(), body.begin(), body.end());
  return riff;
}

// An uncompressed TIFF: colour, grey or CMYK. An EXIF block with a TIFF
// header becomes the start of the file (its offsets stay right), and the
// picture's directory, added after it, points at the block's first
// directory as its EXIF directory.
inline Bytes Tiff(const Bytes& exif, const Bytes& icc, int photometric, int orientation) {
  const bool hasExif = exif.size() >= 8 && ((exif[0] == 'I' && exif[1] == 'I' && exif[2] == 42 && exif[3] == 0) ||
                                            (exif[0] == 'M' && exif[1] == 'M' && exif[2] == 0 && exif[3] == 42));
  Bytes file = hasExif ? exif : Bytes{'I', 'I', 42, 0, 0, 0, 0, 0};
  const bool big = file[0] == 'M';
  const std::uint32_t exifDirectory = hasExif ? static_cast<std::uint32_t>(big ? library_fuzz::Be(exif, 4, 4) : library_fuzz::Le(exif, 4, 4)) : 0;
  const int channels = photometric == 1 ? 1 : photometric == 5 ? 4 : 3;
  Bytes samples = Samples(3, channels == 1);
  if (channels == 4) {
    Bytes inks;
    for (std::size_t i = 0; i + 2 < samples.size(); i += 3)
      inks.insert(inks.end(), {static_cast<std::uint8_t>(255 - samples[i]), static_cast<std::uint8_t>(255 - samples[i + 1]),
                               static_cast<std::uint8_t>(255 - samples[i + 2]), 20});
    samples = std::move(inks);
  }
  if (file.size() % 2) file.push_back(0);
  const auto pixelsAt = static_cast<std::uint32_t>(file.size());
  file.insert(file.end(), samples.begin(), samples.end());
  const auto bitsAt = static_cast<std::uint32_t>(file.size());
  for (int c = 0; c < channels; ++c) Put16(file, 8, big);
  const auto iccAt = static_cast<std::uint32_t>(file.size());
  file.insert(file.end(), icc.begin(), icc.end());
  if (file.size() % 2) file.push_back(0);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  std::vector<Entry> entries = {
      {256, 3, 1, kWidth},
      {257, 3, 1, kHeight},
      {258, 3, static_cast<std::uint32_t>(channels), channels <= 2 ? 8u : bitsAt},
      {259, 3, 1, 1},
      {262, 3, 1, static_cast<std::uint32_t>(photometric)},
      {273, 4, 1, pixelsAt},
      {274, 3, 1, static_cast<std::uint32_t>(orientation)},
      {277, 3, 1, static_cast<std::uint32_t>(channels)},
      {278, 3, 1, kHeight},
      {279, 4, 1, static_cast<std::uint32_t>(samples.size())},
      {284, 3, 1, 1},
  };
  if (channels == 4) entries.push_back({332, 3, 1, 1});
  if (hasExif) entries.push_back({34665, 4, 1, exifDirectory});
  if (!icc.empty()) entries.push_back({34675, 7, static_cast<std::uint32_t>(icc.size()), iccAt});
  const auto directoryAt = static_cast<std::uint32_t>(file.size());
  Put16(file, static_cast<std::uint32_t>(entries.size()), big);
  for (const Entry& e : entries) {
    Put16(file, e.tag, big);
    Put16(file, e.type, big);
    Put32(file, e.count, big);
    if (e.type == 3 && e.count == 1) {
      Put16(file, e.value, big);
      Put16(file, 0, big);
    } else if (e.type == 7 && e.count <= 4) {
      const std::size_t from = iccAt;
      for (std::size_t i = 0; i < 4; ++i) file.push_back(i < e.count ? file[from + i] : 0);
    } else {
      Put32(file, e.value, big);
    }
  }
  Put32(file, 0, big);
  // The header now points at the picture's directory.
  Bytes header;
  Put32(header, directoryAt, big);
  std::copy(header.begin(), header.end(), file.begin() + 4);
  return file;
}

// ---- The walk

// Whether a written output, read back, is the prepared picture's size.
inline bool ReadsBack(const Bytes& output, int width, int height) {
  rastello::ImageTable back;
  if (!back.DecodeImageMemory(1, output.data(), static_cast<std::int64_t>(output.size()))) return false;
  return back.ImageWidth(1) == width && back.ImageHeight(1) == height;
}

inline int FuzzColourMetadata(const std::uint8_t* data, std::size_t size) {
  static const bool registered = (rastello::RegisterCodecs(), true);
  (void)registered;
  if (size < 4) return -1;
  const auto carrier = static_cast<Carrier>(data[0] & 7);
  const int output = (data[0] >> 3) & 3;
  rastello::JobOptions options;
  options.format = output == 0 ? rastello::OutputFormat::Jpeg
                   : output == 2 ? rastello::OutputFormat::Webp
                                 : rastello::OutputFormat::Png;
  options.depth = output == 3 ? 32 : 24;
  options.keepProfile = (data[0] & 0x20) != 0;
  options.keepMetadata = (data[0] & 0x40) != 0;
  options.autoOrient = (data[0] & 0x80) == 0;
  const int orientation = 1 + (data[1] & 7);
  const bool alpha = (data[1] & 8) != 0;
  if (data[1] & 0x10) {
    options.resize.mode = rastello::ResizeMode::Percent;
    options.resize.percent = 50;
  }
  const std::size_t exifLength = std::min<std::size_t>(std::size_t{data[2]} | std::size_t{data[3]} << 8, size - 4);
  const Bytes exif = Part(ByteView(data + 4, exifLength), BaseExifBlocks());
  const Bytes icc = Part(ByteView(data + 4 + exifLength, size - 4 - exifLength), BaseProfiles());

  const rastello::PixelLimitScope limit(library_fuzz::kPixelBudget);
  rastello::ImageTable table;
  if (carrier == Carrier::Facts) {
    // No reader between: the facts are what a reader could have found.
    const bool grey = (data[1] & 0x20) != 0;
    if (!table.NewImage(rastello::kWorkingImage, kWidth, kHeight, alpha ? 32 : 24, grey ? 0x808080 : 0x4080C0)) return 0;
    const auto image = table.Edit(rastello::kWorkingImage);
    rastello::PictureFacts& facts = image->facts;
    rastello::SetIccProfile(facts, icc);
    rastello::SetMetadata(facts.exif, rastello::ExifFromTiffHeader(exif));
    facts.orientation = rastello::ExifOrientation(facts.exif);
    if (image->depth == 24 && rastello::InspectProfile(facts.iccProfile) == rastello::ProfileKind::Cmyk) {
      facts.cmyk = Samples(3, false);
      facts.cmyk.resize(std::size_t{4} * kWidth * kHeight, 128);
    }
    (void)rastello::ProfileFromCodePoints(data[1], data[2]);
  } else {
    Bytes file;
    switch (carrier) {
      case Carrier::JpegRgb: file = Jpeg(3, exif, icc); break;
      case Carrier::JpegGrey: file = Jpeg(1, exif, icc); break;
      case Carrier::JpegCmyk: file = Jpeg(4, exif, icc); break;
      case Carrier::Png: file = Png(alpha ? 6 : 2, exif, icc); break;
      case Carrier::PngGrey: file = Png(0, exif, icc); break;
      case Carrier::Webp: file = Webp(exif, icc, alpha); break;
      case Carrier::Tiff: file = Tiff(exif, icc, (data[1] & 0x60) == 0x20 ? 1 : (data[1] & 0x60) == 0x40 ? 5 : 2, orientation); break;
      case Carrier::Facts: break;
    }
    if (!table.DecodeImageMemory(rastello::kWorkingImage, file.data(), static_cast<std::int64_t>(file.size()))) return 0;
  }
  std::string reason;
  if (!rastello::PrepareWorkingImage(table, options, std::string(), &reason)) return 0;
  const int width = table.ImageWidth(rastello::kWorkingImage), height = table.ImageHeight(rastello::kWorkingImage);
  rastello::MemorySink sink;
  const std::uint32_t encoder = rastello::FormatInfo(options.format).encoderId;
  if (!table.EncodeImage(rastello::kWorkingImage, encoder, rastello::EncodeSettingsFor(options), sink)) return 0;
  // What we write with the source's profile and metadata, we must read.
  if (!ReadsBack(sink.Take(), width, height)) __builtin_trap();
  return 0;
}

}  // namespace colour_fuzz
