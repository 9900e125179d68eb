#pragma once
// Small pictures encoded by the libraries themselves, for tests, samples and
// benchmarks. Inputs are always valid, so the libraries' default error
// handling (abort) is fine here.
#include <gif_lib.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/image.h"

namespace rastello::testing {

using Samples = std::vector<std::uint8_t>;

// ---- PNG -------------------------------------------------------------------

struct PngFixture {
  int width = 1;
  int height = 1;
  int colourType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlaced = false;
  Samples rows;  // the rows as PNG stores them, top row first, no filter byte
  std::vector<png_color> palette;
  Samples paletteAlpha;           // tRNS of a palette picture
  bool greyKey = false;           // tRNS of a grey or RGB picture
  png_color_16 key{};
  int compression = 6;
};

inline void AppendPng(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Samples*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

inline Samples EncodePng(const PngFixture& fixture) {
  Samples out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_compression_level(png, fixture.compression);
  png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bitDepth, fixture.colourType,
               fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!fixture.palette.empty())
    png_set_PLTE(png, info, fixture.palette.data(), static_cast<int>(fixture.palette.size()));
  if (!fixture.paletteAlpha.empty())
    png_set_tRNS(png, info, fixture.paletteAlpha.data(), static_cast<int>(fixture.paletteAlpha.size()), nullptr);
  if (fixture.greyKey) png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16*>(&fixture.key));
  png_write_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(static_cast<std::size_t>(fixture.height));
  for (int y = 0; y < fixture.height; ++y)
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(fixture.rows.data() + static_cast<std::size_t>(y) * rowBytes);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---- JPEG ------------------------------------------------------------------

// samples: components bytes per pixel, top row first.
inline Samples EncodeJpeg(int width, int height, int components, J_COLOR_SPACE space, const Samples& samples,
                          int quality = 100, bool progressive = false) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<std::size_t>(info.next_scanline) *
                                                           static_cast<std::size_t>(width * components));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Samples out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// ---- TIFF ------------------------------------------------------------------

// An uncompressed little-endian RGB TIFF of one strip, written by hand so a
// test can set any compression code or break the strip.
inline Samples HandTiff(int width, int height, const Samples& rgb, int compression = 1,
                        std::uint32_t stripOffsetShift = 0) {
  Samples out;
  auto u16 = [&](unsigned v) { out.push_back(v & 0xFF); out.push_back(v >> 8 & 0xFF); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  const std::uint32_t pixelsAt = 8;
  const std::uint32_t bps = pixelsAt + static_cast<std::uint32_t>(rgb.size());
  const std::uint32_t ifd = bps + 6;
  out.insert(out.end(), {'I', 'I', 42, 0});
  u32(ifd);
  out.insert(out.end(), rgb.begin(), rgb.end());
  u16(8); u16(8); u16(8);
  struct Tag { unsigned tag, type; std::uint32_t count, value; };
  const Tag tags[] = {
      {256, 4, 1, static_cast<std::uint32_t>(width)}, {257, 4, 1, static_cast<std::uint32_t>(height)},
      {258, 3, 3, bps}, {259, 3, 1, static_cast<std::uint32_t>(compression)}, {262, 3, 1, 2},
      {273, 4, 1, pixelsAt + stripOffsetShift}, {277, 3, 1, 3}, {278, 4, 1, static_cast<std::uint32_t>(height)},
      {279, 4, 1, static_cast<std::uint32_t>(rgb.size())}, {284, 3, 1, 1},
  };
  u16(sizeof tags / sizeof tags[0]);
  for (const Tag& t : tags) {
    u16(t.tag); u16(t.type); u32(t.count);
    if (t.type == 3 && t.count == 1) { u16(t.value); u16(0); } else { u32(t.value); }
  }
  u32(0);
  return out;
}

// A TIFF written by libtiff to a file (samples: spp bytes per pixel, top row
// first); answers the file's bytes.
inline Samples LibTiff(const std::string& path, int width, int height, int spp, const Samples& samples,
                       int compression = COMPRESSION_LZW) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  if (spp == 4) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  for (int y = 0; y < height; ++y)
    TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(samples.data() + static_cast<std::size_t>(y * width * spp)),
                      static_cast<std::uint32_t>(y), 0);
  TIFFClose(tiff);
  Samples out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return out;
}

// ---- GIF -------------------------------------------------------------------

struct GifFrameSpec {
  int left = 0, top = 0, width = 1, height = 1;
  Samples indices;  // width * height, top row first
  int disposal = DISPOSAL_UNSPECIFIED;
  int delay = 0;  // hundredths of a second
  int transparent = NO_TRANSPARENT_COLOR;
  std::vector<GifColorType> localColours;
};

inline int AppendGif(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Samples*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// colours: the global table (a power of two in size).
inline Samples EncodeGif(int width, int height, const std::vector<GifColorType>& colours, int background,
                         const std::vector<GifFrameSpec>& frames) {
  Samples out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &error);
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  EGifPutScreenDesc(gif, width, height, 8, background, global);
  GifFreeMapObject(global);
  for (const GifFrameSpec& f : frames) {
    GraphicsControlBlock control{};
    control.DisposalMode = f.disposal;
    control.DelayTime = f.delay;
    control.TransparentColor = f.transparent;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    ColorMapObject* local = f.localColours.empty()
                                ? nullptr
                                : GifMakeMapObject(static_cast<int>(f.localColours.size()), f.localColours.data());
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, local);
    if (local) GifFreeMapObject(local);
    for (int y = 0; y < f.height; ++y)
      EGifPutLine(gif, const_cast<GifPixelType*>(f.indices.data() + static_cast<std::size_t>(y * f.width)), f.width);
  }
  EGifCloseFile(gif, &error);
  return out;
}

// ---- JPEG 2000 ---------------------------------------------------------------

struct GrowingStream {
  Samples bytes;
  std::size_t position = 0;
};

inline OPJ_SIZE_T J2kWrite(void* data, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<GrowingStream*>(user);
  if (s->bytes.size() < s->position + n) s->bytes.resize(s->position + n);
  std::memcpy(s->bytes.data() + s->position, data, n);
  s->position += n;
  return n;
}
inline OPJ_OFF_T J2kSkip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<GrowingStream*>(user);
  s->position = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(s->position) + n);
  if (s->bytes.size() < s->position) s->bytes.resize(s->position);
  return n;
}
inline OPJ_BOOL J2kSeek(OPJ_OFF_T at, void* user) {
  auto* s = static_cast<GrowingStream*>(user);
  s->position = static_cast<std::size_t>(at);
  if (s->bytes.size() < s->position) s->bytes.resize(s->position);
  return OPJ_TRUE;
}

struct J2kComponent {
  int dx = 1, dy = 1, precision = 8;
  bool isSigned = false;
  std::vector<int> samples;  // ceil(width / dx) * ceil(height / dy), top row first
};

// Lossless, one layer. jp2: a JP2 file; else a bare codestream.
inline Samples EncodeJpeg2000(int width, int height, const std::vector<J2kComponent>& comps, bool jp2) {
  std::vector<opj_image_cmptparm_t> parms(comps.size());
  for (std::size_t c = 0; c < comps.size(); ++c) {
    std::memset(&parms[c], 0, sizeof parms[c]);
    parms[c].dx = static_cast<OPJ_UINT32>(comps[c].dx);
    parms[c].dy = static_cast<OPJ_UINT32>(comps[c].dy);
    parms[c].w = static_cast<OPJ_UINT32>(width);
    parms[c].h = static_cast<OPJ_UINT32>(height);
    parms[c].prec = static_cast<OPJ_UINT32>(comps[c].precision);
    parms[c].sgnd = comps[c].isSigned ? 1 : 0;
  }
  opj_image_t* image =
      opj_image_create(static_cast<OPJ_UINT32>(comps.size()), parms.data(), comps.size() >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  image->x0 = 0;
  image->y0 = 0;
  image->x1 = static_cast<OPJ_UINT32>(width);
  image->y1 = static_cast<OPJ_UINT32>(height);
  for (std::size_t c = 0; c < comps.size(); ++c) {
    image->comps[c].w = static_cast<OPJ_UINT32>((width + comps[c].dx - 1) / comps[c].dx);
    image->comps[c].h = static_cast<OPJ_UINT32>((height + comps[c].dy - 1) / comps[c].dy);
    for (std::size_t i = 0; i < comps[c].samples.size(); ++i) image->comps[c].data[i] = comps[c].samples[i];
  }
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_numlayers = 1;
  parameters.tcp_rates[0] = 0;
  parameters.cp_disto_alloc = 1;
  parameters.tcp_mct = 0;
  // Tiny pictures cannot take the default six resolution levels.
  int side = std::min(width, height);
  for (const J2kComponent& c : comps) side = std::min({side, width / c.dx, height / c.dy});
  parameters.numresolution = 1;
  while (parameters.numresolution < 6 && (side >> parameters.numresolution) > 0) ++parameters.numresolution;
  opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &parameters, image);
  GrowingStream sink;
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  opj_stream_set_user_data(stream, &sink, nullptr);
  opj_stream_set_write_function(stream, J2kWrite);
  opj_stream_set_skip_function(stream, J2kSkip);
  opj_stream_set_seek_function(stream, J2kSeek);
  const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok ? sink.bytes : Samples{};
}

// ---- helpers -------------------------------------------------------------------

// Blue, green, red, alpha of pixel (x, y), y from the top; alpha 255 for
// 24-bit images. All -1 when there is no such pixel.
inline std::array<int, 4> PixelOf(const ImageTable& table, std::int64_t number, int x, int y) {
  std::shared_ptr<const Image> image = table.Find(number);
  if (!image) return {-1, -1, -1, -1};
  std::shared_ptr<Bitmap> bitmap = image->bitmap;
  if (!bitmap) return {-1, -1, -1, -1};
  const std::uint8_t* p = DrawingContext(*bitmap).PixelAt(x, y);
  if (!p) return {-1, -1, -1, -1};
  return {p[0], p[1], p[2], bitmap->depth == 32 ? p[3] : 255};
}

// The first two thirds of a file.
inline Samples TwoThirds(const Samples& bytes) { return Samples(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 2 / 3)); }

}  // namespace rastello::testing
