#include "writers/tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/codec.h"
#include "core/byte_reader.h"
#include "core/deep_picture.h"
#include "core/exif.h"
#include "core/failure.h"
#include "core/image.h"
#include "writers/packed_rows.h"
#include "writers/pnm.h"

namespace rastello {
namespace {

// The first library message of the page being written on this thread.
thread_local char libraryMessage[256];

void KeepMessage(const char* format, va_list arguments) {
  if (libraryMessage[0] == 0) std::vsnprintf(libraryMessage, sizeof libraryMessage, format, arguments);
}

bool TiffFailed(const char* what) {
  SetFailure(FailureKind::Io, std::string("TIFF: ") + (libraryMessage[0] ? libraryMessage : what));
  return false;
}

// One page as libtiff writes it, in memory. The page's bytes start at
// `base`, the position they take in the whole file, so every offset libtiff
// records is already the file's; the header libtiff writes at 0 is kept
// aside (it tells where the page's directory lies).
struct PageMemory {
  std::uint64_t base = 0;
  std::uint64_t position = 0;
  std::vector<std::uint8_t> bytes;  // from base on
  std::uint8_t header[8] = {};
  bool failed = false;

  std::uint64_t End() const { return base + bytes.size(); }
};

tmsize_t ReadPage(thandle_t handle, void* data, tmsize_t size) {
  auto* page = static_cast<PageMemory*>(handle);
  if (size < 0 || page->position < page->base) return 0;
  const std::uint64_t at = page->position - page->base;
  if (at >= page->bytes.size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), page->bytes.size() - at);
  std::memcpy(data, page->bytes.data() + at, static_cast<std::size_t>(n));
  page->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WritePage(thandle_t handle, void* data, tmsize_t size) {
  auto* page = static_cast<PageMemory*>(handle);
  if (size < 0 || page->failed) return -1;
  const auto n = static_cast<std::uint64_t>(size);
  if (page->position < page->base) {
    // Only the header lies before the page.
    if (page->position + n > sizeof page->header) return -1;
    std::memcpy(page->header + page->position, data, static_cast<std::size_t>(n));
    page->position += n;
    return size;
  }
  const std::uint64_t at = page->position - page->base;
  try {
    if (at + n > page->bytes.size()) page->bytes.resize(static_cast<std::size_t>(at + n));
  } catch (const std::bad_alloc&) {
    page->failed = true;
    return -1;
  }
  std::memcpy(page->bytes.data() + at, data, static_cast<std::size_t>(n));
  page->position += n;
  return size;
}

toff_t SeekPage(thandle_t handle, toff_t offset, int whence) {
  auto* page = static_cast<PageMemory*>(handle);
  const std::uint64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? page->position : page->End();
  page->position = from + offset;
  return page->position;
}

int ClosePage(thandle_t) { return 0; }
toff_t PageSize(thandle_t handle) { return static_cast<PageMemory*>(handle)->End(); }
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

#if TIFFLIB_VERSION >= 20221213
int OnError(TIFF*, void*, const char*, const char* format, va_list arguments) {
  KeepMessage(format, arguments);
  return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
#endif

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle OpenPage(PageMemory& page) {
  // Little-endian whatever the machine, so a file is the same bytes everywhere.
#if TIFFLIB_VERSION >= 20221213
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, nullptr);
  TiffHandle tiff(TIFFClientOpenExt("page", "wl", &page, ReadPage, WritePage, SeekPage, ClosePage, PageSize,
                                    MapNothing, UnmapNothing, options));
  TIFFOpenOptionsFree(options);
  return tiff;
#else
  return TiffHandle(TIFFClientOpen("page", "wl", &page, ReadPage, WritePage, SeekPage, ClosePage, PageSize, MapNothing,
                                   UnmapNothing));
#endif
}

// ---- EXIF: the block's EXIF directory goes into the page as its own
// directory (little-endian, offsets for its place in the file), and the
// texts of the block's first directory become the page's own tags.

struct ExifParts {
  std::vector<std::uint8_t> directory;  // empty when the block has none
  std::vector<std::pair<ttag_t, std::string>> texts;
};

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kInteropPointer = 0xA005;
constexpr std::uint16_t kMaxExifEntries = 1000;

// Bytes of one value of a field type, and of the units that are swapped.
std::size_t TypeBytes(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}
std::size_t UnitBytes(std::uint16_t type) { return type == 5 || type == 10 ? 4 : TypeBytes(type); }

void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

ExifParts SplitExif(ByteView whole, std::uint64_t at) {
  ExifParts parts;
  const ByteView block = ExifFromTiffHeader(whole);
  if (block.size() < 8) return parts;
  const bool little = block[0] == 'I';
  ByteReader r(block);
  const auto u16 = [&] { return little ? r.U16le() : r.U16be(); };
  const auto u32 = [&] { return little ? r.U32le() : r.U32be(); };
  // A field's value bytes, in place or where its offset points; empty when outside the block.
  const auto valueOf = [&](std::size_t entry, std::uint16_t type, std::uint32_t count) -> ByteView {
    const std::uint64_t size = std::uint64_t{TypeBytes(type)} * count;
    if (size == 0 || size > block.size()) return {};
    if (size <= 4) return block.subspan(entry + 8, static_cast<std::size_t>(size));
    ByteReader o(block.subspan(entry + 8, 4));
    const std::uint64_t offset = little ? o.U32le() : o.U32be();
    if (offset + size > block.size()) return {};
    return block.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  };
  static constexpr std::pair<std::uint16_t, ttag_t> kTexts[] = {
      {0x010E, TIFFTAG_IMAGEDESCRIPTION}, {0x010F, TIFFTAG_MAKE},   {0x0110, TIFFTAG_MODEL},
      {0x0131, TIFFTAG_SOFTWARE},         {0x0132, TIFFTAG_DATETIME}, {0x013B, TIFFTAG_ARTIST},
      {0x8298, TIFFTAG_COPYRIGHT}};
  r.Seek(4);
  r.Seek(u32());
  std::uint32_t exifAt = 0;
  for (std::uint16_t i = 0, n = u16(); i < n && i < kMaxExifEntries && !r.Truncated(); ++i) {
    const std::size_t entry = r.Pos();
    const std::uint16_t tag = u16(), type = u16();
    const std::uint32_t count = u32();
    const std::uint32_t value = u32();
    if (r.Truncated()) break;
    if (tag == kExifPointer) exifAt = value;
    for (const auto& [exifTag, tiffTag] : kTexts) {
      if (tag != exifTag || type != 2) continue;
      const ByteView text = valueOf(entry, type, count);
      std::string s(text.begin(), text.end());
      s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
      if (!s.empty()) parts.texts.emplace_back(tiffTag, std::move(s));
    }
  }
  if (exifAt == 0 || exifAt >= block.size()) return parts;
  r = ByteReader(block);
  r.Seek(exifAt);
  struct Field {
    std::uint16_t tag, type;
    std::uint32_t count;
    ByteView value;
  };
  std::vector<Field> fields;
  for (std::uint16_t i = 0, n = u16(); i < n && i < kMaxExifEntries && !r.Truncated(); ++i) {
    const std::size_t entry = r.Pos();
    const std::uint16_t tag = u16(), type = u16();
    const std::uint32_t count = u32();
    r.Skip(4);
    if (r.Truncated()) break;
    // The interoperability directory is left behind: its offset would lead nowhere.
    if (tag == kInteropPointer) continue;
    const ByteView value = valueOf(entry, type, count);
    if (!value.empty()) fields.push_back({tag, type, count, value});
  }
  if (fields.empty()) return parts;
  std::vector<std::uint8_t>& out = parts.directory;
  std::vector<std::uint8_t> data;
  const std::uint64_t dataAt = at + 2 + 12 * fields.size() + 4;
  PutLe(out, fields.size(), 2);
  for (const Field& f : fields) {
    PutLe(out, f.tag, 2);
    PutLe(out, f.type, 2);
    PutLe(out, f.count, 4);
    // Each unit turned little-endian.
    std::vector<std::uint8_t> value(f.value.begin(), f.value.end());
    const std::size_t unit = UnitBytes(f.type);
    if (!little && unit > 1)
      for (std::size_t i = 0; i + unit <= value.size(); i += unit) std::reverse(value.begin() + i, value.begin() + i + unit);
    if (value.size() <= 4) {
      value.resize(4, 0);
      out.insert(out.end(), value.begin(), value.end());
    } else {
      PutLe(out, dataAt + data.size(), 4);
      data.insert(data.end(), value.begin(), value.end());
      if (data.size() % 2) data.push_back(0);
    }
  }
  PutLe(out, 0, 4);
  out.insert(out.end(), data.begin(), data.end());
  return parts;
}

// What one page holds, in the file's terms.
struct PageLayout {
  int width = 0, height = 0;
  int channels = 3;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  int bits = 8;
};

bool SetFields(TIFF* tiff, const PageLayout& layout, const EncodeSettings& settings, const PictureFacts* facts,
               bool multipage, const ExifParts& exif, std::uint64_t exifAt) {
  const bool grey = layout.channels <= 2;
  const bool alpha = layout.channels == 2 || layout.channels == 4;
  const TiffCompression compression = settings.tiffCompression;
  const bool jpeg = compression == TiffCompression::Jpeg;
  // JPEG's colour pages go as YCbCr (what readers expect of JPEG in TIFF);
  // with alpha the samples stay RGB.
  const bool ycbcr = jpeg && layout.channels == 3;
  bool ok = true;
  if (multipage) ok &= TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) != 0;
  ok &= TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(layout.width)) != 0;
  ok &= TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(layout.height)) != 0;
  ok &= TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits) != 0;
  ok &= TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.channels) != 0;
  ok &= TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) != 0;
  ok &= TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != 0;
  ok &= TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) != 0;
  if (alpha) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    ok &= TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra) != 0;
  }
  static constexpr int kCompressions[] = {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_NONE, COMPRESSION_LZW,
                                          COMPRESSION_JPEG};
  ok &= TIFFSetField(tiff, TIFFTAG_COMPRESSION, kCompressions[static_cast<int>(compression)]) != 0;
  ok &= TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     grey ? PHOTOMETRIC_MINISBLACK : ycbcr ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB) != 0;
  if (compression == TiffCompression::Deflate || compression == TiffCompression::Lzw)
    ok &= TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) != 0;
  if (jpeg) {
    const int quality = settings.libraryQuality ? std::clamp(*settings.libraryQuality, 1, 100)
                                                : std::clamp(settings.quality, 0, 10) * 10;
    ok &= TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, std::max(quality, 1)) != 0;
    if (ycbcr) {
      ok &= TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2) != 0;
      ok &= TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 0;
    }
  }
  // Strips of about 64 KiB before compression; JPEG's a multiple of its
  // 16-row blocks.
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(layout.width) * layout.channels * (layout.bits / 8);
  std::uint64_t rows = std::clamp<std::uint64_t>((std::uint64_t{1} << 16) / std::max<std::uint64_t>(rowBytes, 1), 1,
                                                 static_cast<std::uint64_t>(layout.height));
  if (jpeg) rows = (rows + 15) / 16 * 16;
  ok &= TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows)) != 0;
  if (facts && !facts->iccProfile.empty())
    ok &= TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(facts->iccProfile.size()),
                       facts->iccProfile.data()) != 0;
  if (facts && !facts->xmp.empty())
    ok &= TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(facts->xmp.size()), facts->xmp.data()) != 0;
  for (const auto& [tag, text] : exif.texts) ok &= TIFFSetField(tiff, tag, text.c_str()) != 0;
  if (!exif.directory.empty()) ok &= TIFFSetField(tiff, TIFFTAG_EXIFIFD, exifAt) != 0;
  return ok;
}

// The page's rows, top first, through one row buffer: libtiff's predictor
// changes the rows it is given.
bool WriteRows(TIFF* tiff, const PageLayout& layout, const EncodeRequest& request) {
  const std::size_t rowBytes =
      static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.channels * layout.bits / 8);
  std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[rowBytes]);
  if (!row) {
    SetFailure(FailureKind::OutOfMemory, "TIFF row buffer");
    return false;
  }
  const int n = layout.channels;
  for (int y = 0; y < layout.height; ++y) {
    if (const DeepView* deep = request.deep) {
      const std::uint16_t* s = deep->Row(y);
      auto* d = reinterpret_cast<std::uint16_t*>(row.get());
      if (layout.bits == 8) {
        // 8 significant bits (an 8-bit grey source): 8-bit samples.
        std::uint8_t* narrow = row.get();
        for (int x = 0; x < layout.width; ++x, s += deep->channels, narrow += n) {
          if (n == deep->channels) {
            for (int c = 0; c < n; ++c) narrow[c] = ReduceSample(s[c]);
            continue;
          }
          narrow[0] = ReduceSample(DeepGreyOf(s[0], s[1], s[2]));
          if (n == 2) narrow[1] = ReduceSample(s[deep->channels - 1]);
        }
      } else if (n == deep->channels) {
        std::memcpy(d, s, rowBytes);
      } else {
        // Colour made grey, alpha kept.
        for (int x = 0; x < layout.width; ++x, s += deep->channels, d += n) {
          d[0] = deep->channels >= 3 ? DeepGreyOf(s[0], s[1], s[2]) : s[0];
          if (n == 2) d[1] = s[deep->channels - 1];
        }
      }
    } else {
      const PixelView& pixels = request.pixels;
      const std::uint8_t* s = pixels.TopRow(y);
      std::uint8_t* d = row.get();
      for (int x = 0; x < layout.width; ++x, s += pixels.bytesPerPixel, d += n) {
        if (n == 1) {
          d[0] = GreyOf(s[2], s[1], s[0]);
          continue;
        }
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        if (n == 4) d[3] = s[3];
      }
    }
    if (TIFFWriteScanline(tiff, row.get(), static_cast<std::uint32_t>(y), 0) < 0) return TiffFailed("rows not written");
  }
  return true;
}

// The page's layout from the request; false (with the reason) for what
// TIFF pages of this writer do not hold.
bool LayoutOf(const EncodeRequest& request, PageLayout& layout) {
  const int depth = request.settings.depth;
  if (const DeepView* deep = request.deep) {
    if (!deep->data || deep->channels < 1 || deep->channels > 4 || deep->width < 1 || deep->height < 1) {
      SetFailure(FailureKind::Io, "no picture to save");
      return false;
    }
    if (request.settings.tiffCompression == TiffCompression::Jpeg && !deep->EightBit()) {
      SetFailure(FailureKind::Unsupported, "TIFF with JPEG compression keeps 8 bits a channel");
      return false;
    }
    layout = {deep->width, deep->height, deep->channels, deep->EightBit() ? 8 : 16};
    if (depth == 8 && !deep->IsGrey()) layout.channels = deep->HasAlpha() ? 2 : 1;
    return true;
  }
  if (depth != 8 && depth != 24 && depth != 32) {
    SetFailure(FailureKind::Unsupported, "TIFF depth " + std::to_string(depth) + " (8 grey, 24 or 32)");
    return false;
  }
  const int bytesPerPixel = request.pixels.bytesPerPixel;
  if (!WritableRows("TIFF", request.pixels, bytesPerPixel == 4 ? 4 : 3)) return false;
  layout = {request.pixels.width, request.pixels.height, depth == 8 ? 1 : depth == 32 && bytesPerPixel == 4 ? 4 : 3, 8};
  return true;
}

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

bool TiffPages::AddPage(const EncodeRequest& request) {
  if (failed_) {
    SetFailure(FailureKind::Io, "TIFF: an earlier page could not be written");
    return false;
  }
  PageLayout layout;
  if (!LayoutOf(request, layout)) return false;
  PageMemory page;
  // The file's header comes before the first page.
  page.base = pages_ == 0 ? 8 : emitted_ + tail_.size();
  libraryMessage[0] = 0;
  {
    TiffHandle tiff = OpenPage(page);
    if (!tiff) return TiffFailed("cannot start the file");
    // The EXIF directory first, on a word boundary: libtiff puts the
    // strips after whatever the page holds.
    const std::uint64_t exifAt = page.base + (page.base & 1);
    ExifParts exif;
    if (request.facts && !request.facts->exif.empty()) {
      try {
        exif = SplitExif(request.facts->exif, exifAt);
        if (!exif.directory.empty()) {
          page.bytes.resize(static_cast<std::size_t>(exifAt - page.base));
          page.bytes.insert(page.bytes.end(), exif.directory.begin(), exif.directory.end());
        }
      } catch (const std::bad_alloc&) {
        SetFailure(FailureKind::OutOfMemory, "TIFF EXIF directory");
        return false;
      }
    }
    if (!SetFields(tiff.get(), layout, request.settings, request.facts, multipage_, exif, exifAt))
      return TiffFailed("page fields refused");
    if (!WriteRows(tiff.get(), layout, request)) return false;
    if (!TIFFWriteDirectory(tiff.get())) return TiffFailed("directory not written");
  }
  if (page.failed) {
    SetFailure(FailureKind::OutOfMemory, "TIFF page of " + std::to_string(layout.width) + "x" +
                                             std::to_string(layout.height));
    return false;
  }
  // The page's directory and the link to the next one, which the next page
  // fills in: everything from that link on waits for it.
  const std::uint32_t directory = Le32(page.header + 4);
  if (directory < page.base || directory + 2 > page.End()) return TiffFailed("directory outside the page");
  const std::size_t at = directory - page.base;
  const std::size_t entries = page.bytes[at] | page.bytes[at + 1] << 8;
  const std::size_t link = at + 2 + 12 * entries;
  if (link + 4 > page.bytes.size()) return TiffFailed("directory outside the page");
  // A page refused above leaves the file as it was; from here on a lost
  // byte loses the file.
  failed_ = true;
  if (pages_ == 0) {
    if (!sink_.Write(page.header, 4)) return false;
    const std::uint8_t first[4] = {page.header[4], page.header[5], page.header[6], page.header[7]};
    if (!sink_.Write(first, 4)) return false;
    emitted_ = 8;
  } else {
    // Chained behind the page before, in list order.
    std::memcpy(tail_.data(), page.header + 4, 4);
    if (!sink_.Write(tail_.data(), tail_.size())) return false;
    emitted_ += tail_.size();
  }
  if (!sink_.Write(page.bytes.data(), link)) return false;
  emitted_ += link;
  try {
    tail_.assign(page.bytes.begin() + static_cast<std::ptrdiff_t>(link), page.bytes.end());
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "TIFF directory");
    return false;
  }
  ++pages_;
  failed_ = false;
  return true;
}

bool TiffPages::Finish() {
  if (failed_ || pages_ == 0) return false;
  failed_ = true;
  if (!sink_.Write(tail_.data(), tail_.size())) return false;
  emitted_ += tail_.size();
  tail_.clear();
  failed_ = false;
  return true;
}

namespace {

int TiffEncode(const EncodeRequest& request) {
  // The request is checked before the sink makes a file.
  PageLayout layout;
  if (!LayoutOf(request, layout)) return 0;
  if (!request.sink.Start()) return 0;
  TiffPages file(request.sink, false);
  return file.AddPage(request) && file.Finish() ? 1 : 0;
}

}  // namespace

int TiffEncode24(const EncodeRequest& request) { return TiffEncode(request); }
int TiffEncode32(const EncodeRequest& request) { return TiffEncode(request); }
int TiffEncodeDeep(const EncodeRequest& request) { return TiffEncode(request); }

void RegisterTiffWriter() {
  static bool registered = false;
  RegisterEncoderOnce(registered, ImageEncoder{kIdTiff, TiffEncode24, TiffEncode32, TiffEncodeDeep});
}

}  // namespace rastello
