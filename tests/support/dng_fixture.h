#pragma once
// A small DNG written by libtiff: 16-bit Bayer samples (RGGB), the tags a
// raw developer needs (version, CFA pattern, black and white levels, the
// as-shot neutral, a colour matrix of illuminant D65 that makes the
// camera's colours linear sRGB), camera, date, exposure and lens, and optionally a
// JPEG preview as the first directory with the raw data below it.
#include <tiffio.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/encoded_fixtures.h"

namespace rastello::testing {

struct DngFixture {
  int width = 64;
  int height = 48;
  // Linear camera samples (0..white) of the left and right halves.
  std::array<std::uint16_t, 3> left = {3000, 600, 600};
  std::array<std::uint16_t, 3> right = {600, 600, 3000};
  int darkRows = 0;  // rows at the top that saw no light
  std::uint16_t black = 256;
  std::uint32_t white = 4095;
  std::array<float, 3> neutral = {1, 1, 1};
  int orientation = 1;
  std::string make = "Rastello";
  std::string model = "Bench Camera";
  std::string date = "2024:05:06 07:08:09";  // empty: none
  std::string lens = "Bench 35mm F2";        // empty: none
  Samples previewJpeg;                       // empty: no preview
  int previewWidth = 0, previewHeight = 0;
};

inline void SetDngTags(TIFF* tiff, const DngFixture& f) {
  static const std::uint8_t version[4] = {1, 4, 0, 0};
  TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
  TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, version);
  TIFFSetField(tiff, TIFFTAG_MAKE, f.make.c_str());
  TIFFSetField(tiff, TIFFTAG_MODEL, f.model.c_str());
  TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, (f.make + " " + f.model).c_str());
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(f.orientation));
  if (!f.date.empty()) TIFFSetField(tiff, TIFFTAG_DATETIME, f.date.c_str());
  // XYZ (D65) to linear sRGB.
  static const float matrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
  TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, matrix);
  TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, static_cast<std::uint16_t>(21));
  TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, f.neutral.data());
}

inline void WriteCfa(TIFF* tiff, const DngFixture& f, bool subImage) {
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, f.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, f.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, f.height);
  if (!subImage) SetDngTags(tiff, f);
  static const std::uint16_t repeat[2] = {2, 2};
  static const std::uint8_t pattern[4] = {0, 1, 1, 2};  // red, green / green, blue
  TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
  TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
  const float black = f.black;
  TIFFSetField(tiff, TIFFTAG_BLACKLEVEL, 1, &black);
  TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, &f.white);
  std::vector<std::uint16_t> row(static_cast<std::size_t>(f.width));
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const int channel = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
      const std::array<std::uint16_t, 3>& colour = x < f.width / 2 ? f.left : f.right;
      const std::uint32_t light = y < f.darkRows ? 0 : colour[static_cast<std::size_t>(channel)];
      row[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(std::min<std::uint32_t>(f.white, f.black + light));
    }
    TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
  }
}

// The EXIF directory goes first, before the picture's directory is begun;
// answers its place, 0 for none.
inline std::uint64_t WriteExifDirectory(TIFF* tiff, const DngFixture& f) {
  if (f.lens.empty() && f.date.empty()) return 0;
  TIFFCreateEXIFDirectory(tiff);
  if (!f.lens.empty()) TIFFSetField(tiff, EXIFTAG_LENSMODEL, f.lens.c_str());
  if (!f.date.empty()) TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, f.date.c_str());
  TIFFSetField(tiff, EXIFTAG_EXPOSURETIME, 1.0 / 250);
  TIFFSetField(tiff, EXIFTAG_FNUMBER, 2.8);
  const std::uint16_t iso = 400;
  TIFFSetField(tiff, EXIFTAG_ISOSPEEDRATINGS, 1, &iso);
  std::uint64_t offset = 0;
  TIFFWriteCustomDirectory(tiff, &offset);
  TIFFFreeDirectory(tiff);
  TIFFCreateDirectory(tiff);
  return offset;
}

// Writes the DNG to `path` and answers its bytes.
inline Samples WriteDng(const std::string& path, const DngFixture& f) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return {};
  const std::uint64_t exif = WriteExifDirectory(tiff, f);
  if (exif) TIFFSetField(tiff, TIFFTAG_EXIFIFD, exif);
  if (f.previewJpeg.empty()) {
    WriteCfa(tiff, f, false);
    TIFFWriteDirectory(tiff);
  } else {
    // The preview first, as cameras write it, the raw data its sub-image.
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, f.previewWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, f.previewHeight);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, f.previewHeight);
    SetDngTags(tiff, f);
    std::uint64_t subOffsets[1] = {0};
    TIFFSetField(tiff, TIFFTAG_SUBIFD, 1, subOffsets);
    TIFFWriteRawStrip(tiff, 0, const_cast<std::uint8_t*>(f.previewJpeg.data()), static_cast<tmsize_t>(f.previewJpeg.size()));
    TIFFWriteDirectory(tiff);
    WriteCfa(tiff, f, true);
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  Samples out;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    std::uint8_t chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.insert(out.end(), chunk, chunk + n);
    std::fclose(file);
  }
  return out;
}

}  // namespace rastello::testing
