#pragma once
// Pictures made in the tests, and independent decoders (the libraries
// themselves) to read back what the writers wrote.
#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/safe_output.h"
#include "support/picture.h"
#include "support/temp_dir.h"

namespace rastello::testing {

// Distinct colours everywhere, alpha varying too.
inline Picture Pattern(int width, int height, int depth) {
  Picture p = MakePicture(width, height, depth);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.Set(x, y, x * 37 + y, y * 53 + 7 * x, (x ^ y) * 11, 255 - 9 * x - y);
  return p;
}

// Runs `encode` (which writes the path it is given) with writes failing at
// the start, early, halfway and at the last byte: each run answers 0, leaves
// no file behind and keeps the file it would have replaced.
inline void ExpectFailedWritesKeepOldFile(const std::function<int(const std::string&)>& encode) {
  TempDir dir;
  ASSERT_EQ(encode(dir.File("whole")), 1);
  const auto size = static_cast<std::int64_t>(ReadBytes(dir.File("whole")).size());
  std::filesystem::remove(dir.File("whole"));
  const std::string path = dir.File("keep");
  WriteBytes(path, ToBytes("precious"));
  for (std::int64_t budget : {std::int64_t{0}, std::int64_t{20}, size / 2, size - 1}) {
    SetWriteBudgetForTesting(budget);
    EXPECT_EQ(encode(path), 0) << "budget " << budget << " of " << size;
    SetWriteBudgetForTesting(-1);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"keep"});
    EXPECT_EQ(ReadBytes(path), ToBytes("precious"));
  }
  EXPECT_EQ(encode(dir.File("missing/a")), 0);
}

inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline std::uint32_t Le16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
inline std::uint32_t Be32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// A PNG taken apart chunk by chunk, with the raw (filtered) rows inflated.
struct PngChunks {
  bool ok = false;
  std::vector<std::string> names;  // in file order, consecutive IDATs once
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  Bytes palette;    // PLTE contents
  Bytes raw;        // inflated IDAT data: a filter byte before each row
};

inline PngChunks ParsePng(const Bytes& file) {
  PngChunks c;
  static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return c;
  Bytes idat;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = Be32(file, at);
    if (at + 12 + length > file.size()) return c;
    const std::string name(file.begin() + at + 4, file.begin() + at + 8);
    const Bytes data(file.begin() + at + 8, file.begin() + at + 8 + length);
    if (name != "IDAT" || c.names.empty() || c.names.back() != "IDAT") c.names.push_back(name);
    if (name == "IHDR") {
      c.width = Be32(data, 0);
      c.height = Be32(data, 4);
      c.bitDepth = data[8];
      c.colourType = data[9];
    } else if (name == "PLTE") {
      c.palette = data;
    } else if (name == "IDAT") {
      idat.insert(idat.end(), data.begin(), data.end());
    }
    at += 12 + length;
  }
  const int channels = c.colourType == 2 ? 3 : c.colourType == 6 ? 4 : 1;
  const std::size_t rowBytes = (static_cast<std::size_t>(c.width) * channels * c.bitDepth + 7) / 8;
  uLongf size = static_cast<uLongf>((rowBytes + 1) * c.height);
  c.raw.resize(size);
  c.ok = uncompress(c.raw.data(), &size, idat.data(), static_cast<uLong>(idat.size())) == Z_OK &&
         size == c.raw.size();
  return c;
}

// Pixels as RGB(A) top row first through libpng's simplified reader.
struct Decoded {
  bool ok = false;
  int width = 0, height = 0, channels = 0;
  Bytes pixels;  // top row first, no padding
  const std::uint8_t* At(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * channels;
  }
};

inline Decoded DecodePng(const std::string& path, bool alpha) {
  Decoded d;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return d;
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  d.width = static_cast<int>(image.width);
  d.height = static_cast<int>(image.height);
  d.channels = alpha ? 4 : 3;
  d.pixels.resize(PNG_IMAGE_SIZE(image));
  d.ok = png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return d;
}

// JPEG through libjpeg, as RGB top row first, with the first luminance
// quantisation table.
struct DecodedJpeg : Decoded {
  std::vector<int> luminanceTable;
};

struct JpegTestErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] inline void JpegTestError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegTestErrors*>(cinfo->err)->jump, 1);
}

// libjpeg longjmps on errors: nothing with a destructor lives in here.
inline bool DecodeJpegInto(const std::uint8_t* data, std::size_t size, std::uint8_t* pixels, std::size_t capacity,
                           int* info) {
  jpeg_decompress_struct cinfo{};
  JpegTestErrors errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JpegTestError;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  info[0] = static_cast<int>(cinfo.image_width);
  info[1] = static_cast<int>(cinfo.image_height);
  for (int i = 0; i < 64; ++i) info[2 + i] = cinfo.quant_tbl_ptrs[0] ? cinfo.quant_tbl_ptrs[0]->quantval[i] : -1;
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t rowBytes = static_cast<std::size_t>(cinfo.output_width) * 3;
  if (rowBytes * cinfo.output_height > capacity) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + rowBytes * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

inline DecodedJpeg DecodeJpeg(const Bytes& file, int width, int height) {
  DecodedJpeg d;
  d.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  int info[66] = {};
  d.ok = DecodeJpegInto(file.data(), file.size(), d.pixels.data(), d.pixels.size(), info);
  d.width = info[0];
  d.height = info[1];
  d.channels = 3;
  d.luminanceTable.assign(info + 2, info + 66);
  return d;
}

// A JPEG 2000 codestream through OpenJPEG: components top row first.
struct DecodedJ2k {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<std::vector<int>> components;
};

inline void QuietOpj(const char*, void*) {}

inline DecodedJ2k DecodeJ2k(const std::string& path) {
  DecodedJ2k d;
  opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
  if (!stream) return d;
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_set_error_handler(codec, QuietOpj, nullptr);
  opj_set_warning_handler(codec, QuietOpj, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_image_t* image = nullptr;
  if (opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &image) &&
      opj_decode(codec, stream, image) && opj_end_decompress(codec, stream)) {
    d.ok = true;
    d.width = static_cast<int>(image->x1 - image->x0);
    d.height = static_cast<int>(image->y1 - image->y0);
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
      d.components.emplace_back(image->comps[c].data, image->comps[c].data + image->comps[c].w * image->comps[c].h);
  }
  if (image) opj_image_destroy(image);
  opj_destroy_codec(codec);
  opj_stream_destroy(stream);
  return d;
}

}  // namespace rastello::testing
