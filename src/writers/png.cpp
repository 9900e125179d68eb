#include "writers/png.h"

#include <png.h>
#include <zlib.h>

#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "core/codec.h"
#include "core/colour_reducer.h"
#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/image.h"
#include "writers/packed_rows.h"
#include "writers/png_reduce.h"

namespace rastello {
namespace {

// What the libpng session needs; everything with a destructor lives in the
// caller, outside the setjmp frame.
struct PngJob {
  const PixelView* pixels;
  int depth;
  ColourReducer* reducer;  // palette depths only
  ByteSink* out;
  const PictureFacts* facts;  // what to embed, or null
  const char* xmp;            // the XMP packet as text, or null
  bool smaller;               // smaller files: adaptive filters, libdeflate
  // Truecolour smaller files: the whole zlib stream, made before the session,
  // in this layout.
  const std::uint8_t* idat = nullptr;
  std::size_t idatSize = 0;
  const PngLayout* layout = nullptr;
};

void RecordPngError(png_const_charp message) {
  SetFailure(FailureKind::Io, std::string("PNG: ") + (message ? message : "library error"));
}

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  RecordPngError(message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void WriteToOutput(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<ByteSink*>(png_get_io_ptr(png));
  if (!out->Write(data, length)) png_error(png, "write failed");
}

void FlushOutput(png_structp) {}

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

// Profile, EXIF and XMP ahead of the pixels (inside the libpng session).
void EmbedFacts(png_structp png, png_infop info, const PngJob& job) {
  if (!job.facts) return;
  const PictureFacts& facts = *job.facts;
  if (!facts.iccProfile.empty())
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, facts.iccProfile.data(),
                 static_cast<png_uint_32>(facts.iccProfile.size()));
  if (!facts.exif.empty())
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(facts.exif.size()),
                   const_cast<png_bytep>(facts.exif.data()));
  if (job.xmp) {
    png_text text{};
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<png_charp>(kXmpKeyword);
    text.text = const_cast<png_charp>(job.xmp);
    text.itxt_length = std::strlen(job.xmp);
    png_set_text(png, info, &text, 1);
  }
}

// libpng's write and info structures, or false with the reason recorded.
bool CreatePngWriter(png_structp& png, png_infop& info) {
  png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png) {
    SetFailure(FailureKind::OutOfMemory, "PNG write structure");
    return false;
  }
  info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    SetFailure(FailureKind::OutOfMemory, "PNG info structure");
    return false;
  }
  return true;
}

// The libpng session. No object with a destructor may live here: errors
// come back through longjmp.
bool WritePngStream(const PngJob& job) {
  const PixelView& pixels = *job.pixels;
  png_structp png = nullptr;
  png_infop info = nullptr;
  if (!CreatePngWriter(png, info)) return false;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, job.out, WriteToOutput, FlushOutput);
  if (job.idat) {
    // The rows are filtered and compressed already: libpng writes the
    // header and the picture facts, the data goes in as IDAT chunks.
    png_set_benign_errors(png, 1);
    const PngLayout& layout = *job.layout;
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height),
                 layout.bitDepth, layout.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (layout.colourType == kPngPalette) {
      png_color entries[256];
      png_byte alphas[256];
      const int count = static_cast<int>(layout.palette.size());
      for (int i = 0; i < count; ++i) {
        entries[i].red = layout.palette[static_cast<std::size_t>(i)][0];
        entries[i].green = layout.palette[static_cast<std::size_t>(i)][1];
        entries[i].blue = layout.palette[static_cast<std::size_t>(i)][2];
        alphas[i] = layout.palette[static_cast<std::size_t>(i)][3];
      }
      png_set_PLTE(png, info, entries, count);
      if (layout.transparentEntries > 0) png_set_tRNS(png, info, alphas, layout.transparentEntries, nullptr);
    }
    EmbedFacts(png, info, job);
    png_write_info(png, info);
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (std::size_t at = 0; at < job.idatSize; at += kChunk)
      png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), job.idat + at,
                      job.idatSize - at < kChunk ? job.idatSize - at : kChunk);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
  }
  // A kept profile went through lcms2 already; libpng's own checks of it
  // should not fail the file.
  png_set_benign_errors(png, 1);
  const bool palette = job.depth <= 8;
  // Palette indices compress best unfiltered; colour rows gain from libpng's
  // choice of filter per row.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, job.smaller && !palette ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  if (job.smaller) png_set_compression_mem_level(png, 9);
  if (palette) {
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height), job.depth,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color entries[256];
    const int count = 1 << job.depth;
    for (int i = 0; i < count; ++i) {
      entries[i].red = job.reducer->palette[i][2];
      entries[i].green = job.reducer->palette[i][1];
      entries[i].blue = job.reducer->palette[i][0];
    }
    png_set_PLTE(png, info, entries, count);
    EmbedFacts(png, info, job);
    png_write_info(png, info);
    for (int i = 0; i < pixels.height; ++i)
      png_write_row(png, ReduceRow(*job.reducer, pixels.bottomUp ? pixels.height - 1 - i : i));
  } else {
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height), 8,
                 pixels.bytesPerPixel == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    EmbedFacts(png, info, job);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int i = 0; i < pixels.height; ++i) png_write_row(png, const_cast<png_bytep>(pixels.TopRow(i)));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The deep session: 16-bit grey, grey + alpha, RGB or RGBA rows, or 8-bit
// ones through `narrow` (a row's bytes) for a picture of 8 significant
// bits. No object with a destructor may live here.
bool WriteDeepPngStream(const PngJob& job, const DeepView& deep, std::uint8_t* narrow) {
  png_structp png = nullptr;
  png_infop info = nullptr;
  if (!CreatePngWriter(png, info)) return false;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, job.out, WriteToOutput, FlushOutput);
  png_set_benign_errors(png, 1);
  static constexpr int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                         PNG_COLOR_TYPE_RGB_ALPHA};
  // Filtered 16-bit samples are mostly small high bytes beside noisy low
  // ones: run lengths and Huffman codes alone pack them within a per cent
  // or two of zlib's full search, in a tenth of its time. Smaller files
  // take libpng's choice of filter per row and the full search at level 9.
  // 8-bit rows are filtered and packed as the 8-bit colour rows are.
  if (job.smaller) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(png, 9);
    png_set_compression_mem_level(png, 9);
  } else if (narrow) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 9);
  } else {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_AVG);
    png_set_compression_strategy(png, Z_RLE);
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(deep.width), static_cast<png_uint_32>(deep.height),
               narrow ? 8 : 16, kColourTypes[deep.channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  EmbedFacts(png, info, job);
  png_write_info(png, info);
  if (!narrow && std::endian::native == std::endian::little) png_set_swap(png);
  const std::int64_t samples = std::int64_t{deep.width} * deep.channels;
  for (int y = 0; y < deep.height; ++y) {
    if (narrow) {
      const std::uint16_t* row = deep.Row(y);
      for (std::int64_t i = 0; i < samples; ++i) narrow[i] = ReduceSample(row[i]);
      png_write_row(png, narrow);
    } else {
      png_write_row(png, reinterpret_cast<png_bytep>(const_cast<std::uint16_t*>(deep.Row(y))));
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Smaller files: the same pixels in the fewest bits, filtered and packed
// before the session.
bool WriteReducedPng(PngJob job, const EncodeSettings& settings) {
  PngPacked packed;
  const PngLayout layout =
      PackSmallestPng(*job.pixels, {.zopfli = settings.smallestFiles, .seconds = settings.smallestSeconds}, packed);
  if (packed.zlib.empty()) return false;
  if (!packed.note.empty() && settings.notes) *settings.notes = packed.note;
  job.idat = packed.zlib.data();
  job.idatSize = packed.zlib.size();
  job.layout = &layout;
  return WritePngStream(job);
}

// An 8-bit deep picture as blue, green, red (and alpha) rows, top row
// first, for the reductions of smaller files; empty when memory runs out.
std::vector<std::uint8_t> EightBitPixels(const DeepView& deep, PixelView& view) {
  const int bpp = deep.HasAlpha() ? 4 : 3;
  std::vector<std::uint8_t> bytes;
  const std::int64_t pitch = std::int64_t{deep.width} * bpp;
  try {
    bytes.resize(static_cast<std::size_t>(pitch * deep.height));
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "PNG rows");
    return {};
  }
  for (int y = 0; y < deep.height; ++y) {
    const std::uint16_t* in = deep.Row(y);
    std::uint8_t* out = bytes.data() + y * pitch;
    for (int x = 0; x < deep.width; ++x, in += deep.channels, out += bpp) {
      if (deep.IsGrey()) {
        out[0] = out[1] = out[2] = ReduceSample(in[0]);
      } else {
        out[0] = ReduceSample(in[2]);
        out[1] = ReduceSample(in[1]);
        out[2] = ReduceSample(in[0]);
      }
      if (bpp == 4) out[3] = ReduceSample(in[deep.channels - 1]);
    }
  }
  view = PixelView{bytes.data(), deep.width, deep.height, static_cast<int>(pitch), bpp, false};
  return bytes;
}

int PngEncode(const EncodeRequest& request, int bytesPerPixel) {
  const PixelView& pixels = request.pixels;
  const int depth = request.settings.depth;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 24 && depth != 32) {
    SetFailure(FailureKind::Unsupported, "PNG depth " + std::to_string(depth));
    return 0;
  }
  if (!WritableRows("PNG", pixels, bytesPerPixel)) return 0;
  if (!request.sink.Start()) return 0;
  std::unique_ptr<ColourReducer> reducer;
  if (depth <= 8) {
    reducer = CreateColourReducer(pixels.data, pixels.width, pixels.height, bytesPerPixel * 8, pixels.pitch, depth,
                                  ReducerFlags(request.settings));
    if (!reducer) return 0;
    // The file is written top row first, so errors go towards lower memory rows.
    reducer->spreadToLowerRows = pixels.bottomUp;
  }
  const PictureFacts* facts = request.facts;
  const std::string xmp = facts ? std::string(facts->xmp.begin(), facts->xmp.end()) : std::string();
  PngJob job{&pixels, depth, reducer.get(), &request.sink, facts, xmp.empty() ? nullptr : xmp.c_str(),
             request.settings.smallerFiles};
  if (job.smaller && depth > 8) return WriteReducedPng(job, request.settings) ? 1 : 0;
  return WritePngStream(job) ? 1 : 0;
}

}  // namespace

int PngEncodeDeep(const EncodeRequest& request) {
  const DeepView* deep = request.deep;
  if (!deep || !deep->data || deep->channels < 1 || deep->channels > 4 || deep->width < 1 || deep->height < 1) {
    SetFailure(FailureKind::Io, "no picture to save");
    return 0;
  }
  if (!request.sink.Start()) return 0;
  const PictureFacts* facts = request.facts;
  const std::string xmp = facts ? std::string(facts->xmp.begin(), facts->xmp.end()) : std::string();
  const PixelView none;
  PngJob job{&none, 16, nullptr, &request.sink, facts, xmp.empty() ? nullptr : xmp.c_str(),
             request.settings.smallerFiles};
  // 8 bits a sample: reduced as the 8-bit pictures are.
  if (job.smaller && deep->EightBit() && std::int64_t{deep->width} * 4 <= std::numeric_limits<int>::max()) {
    PixelView view;
    const std::vector<std::uint8_t> pixels = EightBitPixels(*deep, view);
    if (pixels.empty()) return 0;
    job.pixels = &view;
    return WriteReducedPng(job, request.settings) ? 1 : 0;
  }
  std::unique_ptr<std::uint8_t[]> narrow;
  if (deep->EightBit()) {
    narrow.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(deep->width) *
                                                 static_cast<std::size_t>(deep->channels)]);
    if (!narrow) {
      SetFailure(FailureKind::OutOfMemory, "PNG row");
      return 0;
    }
  }
  return WriteDeepPngStream(job, *deep, narrow.get()) ? 1 : 0;
}

int PngEncode24(const EncodeRequest& request) { return PngEncode(request, 3); }

int PngEncode32(const EncodeRequest& request) { return PngEncode(request, 4); }

void RegisterPngWriter() {
  static bool registered = false;
  RegisterEncoderOnce(registered, ImageEncoder{kIdPng, PngEncode24, PngEncode32, PngEncodeDeep});
}

}  // namespace rastello
