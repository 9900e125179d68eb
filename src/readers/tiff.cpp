#include "readers/tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "core/codec.h"
#include "core/deep_picture.h"
#include "core/exif.h"
#include "core/failure.h"
#include "core/memory_cursor.h"

namespace rastello {
namespace {

// Old-style JPEG and the old Deflate code are left to no reader.
constexpr std::uint16_t kOldJpeg = 6;
constexpr std::uint16_t kOldDeflate = 32946;

// The library's first error message during this thread's current read;
// the handler is process-wide, the text per thread.
thread_local char libraryMessage[256];

void OnLibraryError(const char*, const char* format, va_list arguments) {
  if (libraryMessage[0] == 0) std::vsnprintf(libraryMessage, sizeof libraryMessage, format, arguments);
}

std::string LibraryMessage(const char* otherwise) {
  return libraryMessage[0] ? std::string(libraryMessage) : std::string(otherwise);
}

// The library reads through `file`, so the state stays where it was made.
struct TiffState final : ReaderState {
  ~TiffState() override {
    if (tiff) TIFFClose(tiff);
  }

  MemoryCursor file;
  TIFF* tiff = nullptr;
};

tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t count) {
  auto* file = static_cast<MemoryCursor*>(handle);
  if (count <= 0) return 0;
  return static_cast<tmsize_t>(file->Read(out, static_cast<std::uint64_t>(count)));
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryCursor*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) {
    base = file->position;
  } else if (whence == SEEK_END) {
    base = file->length;
  } else if (whence != SEEK_SET) {
    return static_cast<toff_t>(-1);
  }
  // toff_t is unsigned: a negative relative offset arrives wrapped around,
  // and the sum wraps back. A position past the end simply reads nothing.
  const std::uint64_t target = base + offset;
  file->position = target;
  return target;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) { return static_cast<MemoryCursor*>(handle)->length; }

// The bytes are already in memory: libtiff may read strips in place.
int MapProc(thandle_t handle, void** base, toff_t* size) {
  auto* file = static_cast<MemoryCursor*>(handle);
  *base = const_cast<std::uint8_t*>(file->bytes);
  *size = file->length;
  return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

void AppendLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// libtiff keeps EXIF fractions as floats or doubles: written back as the
// nearest fraction with a denominator up to a million (continued fractions).
void AppendRational(std::vector<std::uint8_t>& out, double value, bool signedValue) {
  const double limit = signedValue ? 2147483647.0 : 4294967295.0;
  const double v = std::fabs(value);
  std::uint64_t p0 = 0, q0 = 1, p1 = 0, q1 = 0;  // 0/0: undefined
  if (std::isfinite(v) && v <= limit && (value >= 0 || signedValue)) {
    p1 = 1;
    double x = v;
    for (int i = 0; i < 40; ++i) {
      const double a = std::floor(x);
      const auto whole = static_cast<std::uint64_t>(a);
      const std::uint64_t p2 = whole * p1 + p0, q2 = whole * q1 + q0;
      if (q2 > 1000000 || static_cast<double>(p2) > limit) break;
      p0 = p1, q0 = q1, p1 = p2, q1 = q2;
      if (x - a < 1e-9) break;
      x = 1.0 / (x - a);
    }
    if (q1 == 0) p1 = 0;
  }
  const auto numerator = static_cast<std::uint32_t>(value < 0 ? -static_cast<std::int64_t>(p1) : static_cast<std::int64_t>(p1));
  AppendLe(out, numerator, 4);
  AppendLe(out, q1, 4);
}

// One value as libtiff hands it (`size` bytes at `at`), in the block's
// form for its type; false for a type an EXIF block does not hold.
bool AppendValue(std::vector<std::uint8_t>& out, TIFFDataType type, int size, const std::uint8_t* at) {
  auto read = [at](auto v) {
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  switch (type) {
    case TIFF_BYTE: case TIFF_SBYTE: case TIFF_UNDEFINED: case TIFF_ASCII:
      if (size != 1) return false;
      out.push_back(*at);
      return true;
    case TIFF_SHORT: case TIFF_SSHORT:
      if (size != 2) return false;
      AppendLe(out, read(std::uint16_t{}), 2);
      return true;
    case TIFF_LONG: case TIFF_SLONG:
      if (size != 4) return false;
      AppendLe(out, read(std::uint32_t{}), 4);
      return true;
    case TIFF_RATIONAL: case TIFF_SRATIONAL:
      if (size != 4 && size != 8) return false;
      AppendRational(out, size == 4 ? read(float{}) : read(double{}), type == TIFF_SRATIONAL);
      return true;
    case TIFF_FLOAT:
      if (size != 4) return false;
      AppendLe(out, read(std::uint32_t{}), 4);
      return true;
    case TIFF_DOUBLE:
      if (size != 8) return false;
      AppendLe(out, read(std::uint64_t{}), 8);
      return true;
    default: return false;
  }
}

// One field of the current directory as an EXIF entry; false when libtiff
// cannot give it or it has no place in a block.
bool ReadField(TIFF* tiff, std::uint32_t tag, ExifField& field) {
  const TIFFField* info = TIFFFieldWithTag(tiff, tag);
  if (!info || tag > 0xFFFF) return false;
  const TIFFDataType type = TIFFFieldDataType(info);
  const int size = type == TIFF_ASCII ? 1 : TIFFFieldSetGetSize(info);
  std::uint32_t count = 0;
  const std::uint8_t* values = nullptr;
  union {
    std::uint8_t u8;
    std::uint16_t u16;
    std::uint32_t u32;
    float f;
    double d;
  } one{};
  if (TIFFFieldPassCount(info)) {
    void* data = nullptr;
    if (TIFFFieldSetGetCountSize(info) == 4) {
      if (!TIFFGetField(tiff, tag, &count, &data)) return false;
    } else {
      std::uint16_t shortCount = 0;
      if (!TIFFGetField(tiff, tag, &shortCount, &data)) return false;
      count = shortCount;
    }
    values = static_cast<const std::uint8_t*>(data);
  } else if (type == TIFF_ASCII) {
    const char* text = nullptr;
    if (!TIFFGetField(tiff, tag, &text) || !text) return false;
    count = static_cast<std::uint32_t>(std::strlen(text) + 1);
    values = reinterpret_cast<const std::uint8_t*>(text);
  } else if (TIFFFieldReadCount(info) == 1) {
    if (!TIFFGetField(tiff, tag, &one)) return false;
    count = 1;
    values = reinterpret_cast<const std::uint8_t*>(&one);
  } else if (TIFFFieldReadCount(info) > 1) {
    void* data = nullptr;
    if (!TIFFGetField(tiff, tag, &data)) return false;
    count = static_cast<std::uint32_t>(TIFFFieldReadCount(info));
    values = static_cast<const std::uint8_t*>(data);
  }
  if (!values || count == 0 || size < 1 || std::uint64_t{count} * static_cast<unsigned>(size) > kMaxMetadataBytes)
    return false;
  field = ExifField{static_cast<std::uint16_t>(tag), static_cast<std::uint16_t>(type), count, {}};
  for (std::uint32_t i = 0; i < count; ++i)
    if (!AppendValue(field.value, type, size, values + std::size_t{i} * static_cast<unsigned>(size))) return false;
  return true;
}

// A TIFF keeps its EXIF as a sub-directory of the file: made into a block
// with libexif from that directory's fields and the orientation and
// descriptive tags of the picture's own directory, so it can be copied.
// The directory is read last and the picture's directory read again;
// false when that fails.
bool ReadExifBlock(TIFF* tiff, toff_t offset, std::vector<std::uint8_t>& block) {
  std::vector<ExifField> first, exif;
  for (std::uint32_t tag : {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_ORIENTATION,
                            TIFFTAG_SOFTWARE, TIFFTAG_DATETIME, TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT}) {
    ExifField field;
    if (ReadField(tiff, tag, field)) first.push_back(std::move(field));
  }
  const tdir_t picture = TIFFCurrentDirectory(tiff);
  if (TIFFReadEXIFDirectory(tiff, offset)) {
    for (int i = 0, n = TIFFGetTagListCount(tiff); i < n; ++i) {
      const std::uint32_t tag = TIFFGetTagListEntry(tiff, i);
      ExifField field;
      // The interoperability directory's place is an offset into this file.
      if (tag != 0xA005 && ReadField(tiff, tag, field)) exif.push_back(std::move(field));
    }
  }
  if (!TIFFSetDirectory(tiff, picture)) return false;
  if (!exif.empty()) block = BuildExif(first, exif);
  return true;
}

// Orientation, profile, XMP and EXIF from their tags. False when the
// picture's directory cannot be read again after the EXIF one.
bool ReadFacts(TIFF* tiff, PictureFacts& facts) {
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation)) facts.orientation = SaneOrientation(orientation);
  std::uint32_t count = 0;
  const void* data = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &data) && data)
    SetIccProfile(facts, ByteView(static_cast<const std::uint8_t*>(data), count));
  count = 0;
  data = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &count, &data) && data)
    SetMetadata(facts.xmp, ByteView(static_cast<const std::uint8_t*>(data), count));
  toff_t exifOffset = 0;
  return !TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exifOffset) || !exifOffset ||
         ReadExifBlock(tiff, exifOffset, facts.exif);
}

// The whole picture through the library's RGBA interface, rows in stored
// order (the orientation tag is applied later, with everyone else's).
bool ReadRgbaStored(TIFF* tiff, std::uint32_t* raster, std::uint32_t width, std::uint32_t height, char* message) {
  TIFFRGBAImage image;
  if (!TIFFRGBAImageBegin(&image, tiff, 1, message)) return false;
  image.orientation = ORIENTATION_TOPLEFT;
  image.req_orientation = ORIENTATION_BOTLEFT;
  const int ok = TIFFRGBAImageGet(&image, raster, width, height);
  TIFFRGBAImageEnd(&image);
  return ok != 0;
}

// How decoded samples become pixels where the RGBA interface is not used:
// each sample is scaled to 8 bits and put into one byte of the pixel, and a
// last pass per pixel turns those bytes into blue, green, red, alpha.
enum class SampleKind { None, StraightAlpha, Grey, Cmyk };

struct SampleLayout {
  SampleKind kind = SampleKind::None;
  std::uint16_t samples = 0, bits = 0;
  bool floating = false;
  bool minIsWhite = false;
  bool greyAlpha = false, associated = false;  // grey: the second sample is alpha
  int targets[4] = {-1, -1, -1, -1};           // pixel byte of samples 0..3, -1 for none
  std::uint16_t used = 0;                       // samples that go anywhere
};

SampleLayout LayoutOf(TIFF* tiff) {
  SampleLayout l;
  std::uint16_t photometric = 0, format = SAMPLEFORMAT_UINT, extraCount = 0, inkSet = INKSET_CMYK;
  std::uint16_t* extra = nullptr;
  if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &l.samples) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &l.bits) ||
      !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
    return l;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
  if (!TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra)) extra = nullptr;
  l.floating = format == SAMPLEFORMAT_IEEEFP;
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID && !l.floating) return l;
  if (l.floating ? l.bits != 16 && l.bits != 32 && l.bits != 64 : l.bits < 1 || l.bits > 32) return l;
  auto set = [&](SampleKind kind, std::initializer_list<int> targets) {
    l.kind = kind;
    for (int t : targets) l.targets[l.used++] = t;
  };
  if (photometric == PHOTOMETRIC_RGB && l.samples >= 4 && l.bits == 8 && !l.floating && extra &&
      extraCount == l.samples - 3 && extra[0] == EXTRASAMPLE_UNASSALPHA) {
    set(SampleKind::StraightAlpha, {2, 1, 0, 3});
  } else if ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
             (l.samples == 1 || l.samples == 2)) {
    l.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    l.greyAlpha = l.samples == 2 && extra && extraCount == 1 &&
                  (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    l.associated = l.greyAlpha && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    if (l.greyAlpha) {
      set(SampleKind::Grey, {0, 3});
    } else {
      set(SampleKind::Grey, {0});
    }
  } else if (photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK && l.samples >= 4 &&
             (l.bits == 8 || l.bits == 16) && !l.floating) {
    set(SampleKind::Cmyk, {0, 1, 2, 3});
  }
  return l;
}

// Layouts the RGBA interface refuses or gets wrong: straight alpha (it would
// premultiply), floating-point or odd-sized grey, 16-bit CMYK.
bool NeedsOwnRead(const SampleLayout& l) {
  switch (l.kind) {
    case SampleKind::StraightAlpha: return true;
    case SampleKind::Grey: return l.floating || (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8 && l.bits != 16);
    case SampleKind::Cmyk: return l.bits == 16;
    case SampleKind::None: return false;
  }
  return false;
}

float HalfToFloat(std::uint16_t h) {
  const int exponent = h >> 10 & 0x1F, mantissa = h & 0x3FF;
  const float sign = (h & 0x8000) ? -1.0f : 1.0f;
  if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
  if (exponent == 31) return mantissa ? std::numeric_limits<float>::quiet_NaN() : sign * std::numeric_limits<float>::infinity();
  return sign * std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
}

// A sample given as a fraction of full scale, clamped to 0..1 and rounded
// onto 0..top.
template <std::uint32_t top>
std::uint32_t FromUnit(double v) {
  if (!(v > 0)) return 0;  // also NaN
  return v >= 1 ? top : static_cast<std::uint32_t>(v * top + 0.5);
}

// Sample `index` of a decoded row scaled onto 0..top (255 or 65535) with
// rounding: fewer bits widened, more rounded, floating point clamped to 0..1.
// Whole-byte samples arrive in the machine's byte order (the library swaps
// them); others are a bit stream, most significant bit first.
template <std::uint32_t top>
std::uint32_t ScaledSample(const std::uint8_t* row, std::size_t index, const SampleLayout& l) {
  const std::uint16_t bits = l.bits;
  const std::uint8_t* p = row + index * (bits / 8);
  if (l.floating) {
    if (bits == 16) {
      std::uint16_t h;
      std::memcpy(&h, p, 2);
      return FromUnit<top>(HalfToFloat(h));
    }
    if (bits == 32) {
      float f;
      std::memcpy(&f, p, 4);
      return FromUnit<top>(f);
    }
    double d;
    std::memcpy(&d, p, 8);
    return FromUnit<top>(d);
  }
  std::uint64_t v = 0;
  if (bits == 8) {
    if constexpr (top == 255) return p[0];
    v = p[0];
  } else if (bits == 16) {
    std::uint16_t u;
    std::memcpy(&u, p, 2);
    if constexpr (top == 65535) return u;
    v = u;
  } else if (bits == 32) {
    std::uint32_t u;
    std::memcpy(&u, p, 4);
    v = u;
  } else if (bits == 24) {
    v = std::endian::native == std::endian::little ? (p[0] | p[1] << 8 | std::uint32_t{p[2]} << 16)
                                                    : (std::uint32_t{p[0]} << 16 | p[1] << 8 | p[2]);
  } else {
    const std::uint64_t first = index * bits;
    const std::uint8_t* b = row + first / 8;
    const unsigned skip = static_cast<unsigned>(first % 8), span = (skip + bits + 7) / 8;
    for (unsigned i = 0; i < span; ++i) v = v << 8 | b[i];
    v = v >> (span * 8 - skip - bits) & ((std::uint64_t{1} << bits) - 1);
  }
  const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
  return static_cast<std::uint32_t>((v * top + max / 2) / max);
}

std::uint8_t SampleAt(const std::uint8_t* row, std::size_t index, const SampleLayout& l) {
  return static_cast<std::uint8_t>(ScaledSample<255>(row, index, l));
}

// Every strip or tile of the picture decoded in turn: `take(plane, y, x,
// columns, row)` gets each block row, `row` holding `columns` pixels (one
// sample each when the planes are separate). With `context`, the source
// below strips read in order goes back to the system as the walk goes.
template <typename TakeRow>
bool WalkBlocks(TIFF* tiff, const SampleLayout& l, std::uint32_t planes, std::uint32_t width, std::uint32_t height,
                TakeRow&& take, const DecoderContext* context = nullptr) {
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  const bool separate = planar == PLANARCONFIG_SEPARATE;
  const bool tiled = TIFFIsTiled(tiff) != 0;
  std::uint32_t blockWidth = width, blockHeight = 0;
  if (tiled) {
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blockWidth) || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blockHeight))
      return false;
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &blockHeight);
    blockHeight = std::min(blockHeight, height);
  }
  if (blockWidth == 0 || blockHeight == 0) return false;
  const tmsize_t blockSize = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
  const tmsize_t rowBytes = tiled ? TIFFTileRowSize(tiff) : TIFFScanlineSize(tiff);
  const std::uint32_t perPixel = separate ? 1 : l.samples;  // samples of a pixel in a block row
  // Tiles far larger than the picture are no reason to allocate gigabytes.
  const std::uint64_t pictureBytes = std::uint64_t{width} * height * l.samples * ((l.bits + 7) / 8);
  if (blockSize <= 0 || rowBytes <= 0 || rowBytes * static_cast<tmsize_t>(blockHeight) > blockSize ||
      static_cast<std::uint64_t>(blockSize) > pictureBytes + (std::uint64_t{64} << 20))
    return false;
  const PixelBytes buffer = AllocatePixelBytes(static_cast<std::size_t>(blockSize));
  if (!buffer) return false;
  // Strips stored in their order (the usual layout) are let go as they are
  // read: what lies before the next one's start is done with. Checked once.
  const std::uint32_t strips = TIFFNumberOfStrips(tiff);
  std::uint64_t* offsets = nullptr;
  bool ordered = context && context->discardSource && !tiled && !separate &&
                 TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) && offsets;
  for (std::uint32_t s = 1; ordered && s < strips; ++s) ordered = offsets[s] > offsets[s - 1];
  constexpr std::uint64_t kReleaseStep = std::uint64_t{16} << 20;
  std::uint64_t released = 0;
  for (std::uint32_t plane = 0; plane < (separate ? planes : 1u); ++plane) {
    for (std::uint32_t y = 0; y < height; y += blockHeight) {
      for (std::uint32_t x = 0; x < width; x += blockWidth) {
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, static_cast<std::uint16_t>(plane)), buffer.get(), blockSize)
                                   : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y, static_cast<std::uint16_t>(plane)), buffer.get(), blockSize);
        const std::uint32_t rows = std::min(blockHeight, height - y), columns = std::min(blockWidth, width - x);
        const std::uint64_t lastRow = (std::uint64_t{columns} * perPixel * l.bits + 7) / 8;
        if (got < 0 || static_cast<std::uint64_t>(got) < static_cast<std::uint64_t>(rowBytes) * (rows - 1) + lastRow)
          return false;
        for (std::uint32_t r = 0; r < rows; ++r)
          take(separate ? static_cast<int>(plane) : -1, y + r, x, columns,
               buffer.get() + static_cast<std::size_t>(r) * static_cast<std::size_t>(rowBytes));
        // In steps of some megabytes: each step is a call to the system.
        if (const std::uint32_t next = y / blockHeight + 1; ordered && next < strips && offsets[next] >= released + kReleaseStep) {
          released = offsets[next];
          context->DoneWithSourceBefore(static_cast<std::size_t>(released));
        }
      }
    }
  }
  return true;
}

// Every strip or tile decoded and its samples put into pixel bytes.
bool ReadSamples(TIFF* tiff, const SampleLayout& l, std::uint8_t* pixels, int pitch, std::uint32_t width,
                 std::uint32_t height) {
  const bool walked = WalkBlocks(tiff, l, l.used, width, height,
                                 [&](int plane, std::uint32_t y, std::uint32_t x, std::uint32_t columns, const std::uint8_t* s) {
    // Stored row 0 is the top: the last memory row.
    std::uint8_t* d = pixels + static_cast<std::ptrdiff_t>(height - 1 - y) * pitch + std::size_t{x} * 4;
    for (std::uint32_t c = 0; c < columns; ++c, d += 4) {
      if (plane >= 0) {
        d[l.targets[plane]] = SampleAt(s, c, l);
      } else {
        for (std::uint32_t k = 0; k < l.used; ++k) d[l.targets[k]] = SampleAt(s, std::size_t{c} * l.samples + k, l);
      }
    }
  });
  if (!walked) return false;
  // The bytes now hold scaled samples; make them blue, green, red, alpha.
  const std::size_t count = std::size_t{width} * height;
  for (std::size_t i = 0; i < count && l.kind != SampleKind::StraightAlpha; ++i) {
    std::uint8_t* p = pixels + i * 4;
    if (l.kind == SampleKind::Grey) {
      unsigned g = l.minIsWhite ? 255u - p[0] : p[0];
      const unsigned a = l.greyAlpha ? p[3] : 255u;
      if (l.associated && a != 0 && a != 255) g = std::min(255u, (g * 255 + a / 2) / a);
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(g);
      p[3] = static_cast<std::uint8_t>(a);
    } else {
      // Cyan, magenta, yellow and black each take their share of the light.
      const unsigned white = 255u - p[3];
      const std::uint8_t c = p[0], m = p[1], yellow = p[2];
      p[0] = static_cast<std::uint8_t>(((255u - yellow) * white + 127) / 255);
      p[1] = static_cast<std::uint8_t>(((255u - m) * white + 127) / 255);
      p[2] = static_cast<std::uint8_t>(((255u - c) * white + 127) / 255);
      p[3] = 255;
    }
  }
  return true;
}

// ---- Deep samples: more than 8 bits a channel (or 8-bit grey), kept at 16

// Unsigned samples of 9 to 32 bits and floating-point ones, as grey, grey +
// alpha, RGB or RGBA; channels 0 for any other layout (CMYK, YCbCr, Lab,
// palettes), which goes the 8-bit way. Extra samples are read as libtiff's
// RGBA interface reads them, so both paths agree on what is alpha.
struct DeepLayout {
  SampleLayout samples;  // targets: the channel of samples 0..3
  int channels = 0;
  int bits = 16;  // significant: the source's own below 16
  bool associated = false;
  bool minIsWhite = false;
};

// With `greyOfEight`, 8-bit grey (and grey + alpha) comes this way too, to
// stay grey; 8-bit colour never does.
DeepLayout DeepLayoutOf(TIFF* tiff, bool greyOfEight) {
  DeepLayout d;
  SampleLayout& l = d.samples;
  std::uint16_t photometric = 0, format = SAMPLEFORMAT_UINT, extraCount = 0;
  std::uint16_t* extra = nullptr;
  if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &l.samples) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &l.bits) ||
      !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
    return d;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  if (!TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra)) extra = nullptr;
  l.floating = format == SAMPLEFORMAT_IEEEFP;
  const bool eight = greyOfEight && !l.floating && l.bits == 8 && l.samples <= 2 &&
                     (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
  if (l.floating ? l.bits != 16 && l.bits != 32 && l.bits != 64
                 : (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) || (l.bits <= 8 && !eight) ||
                       l.bits > 32)
    return d;
  const bool extraIsAlpha = extra && extraCount >= 1 &&
                            (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
  if (photometric == PHOTOMETRIC_RGB && l.samples >= 3) {
    // An unnamed extra sample is alpha, premultiplied, as libtiff takes it;
    // so is a fourth sample with no word on it at all.
    const bool untold = !extra || extraCount == 0;
    const bool alpha = l.samples >= 4 && (extraIsAlpha || (untold ? l.samples == 4 : extra[0] == EXTRASAMPLE_UNSPECIFIED));
    d.associated = alpha && !(extraIsAlpha && extra[0] == EXTRASAMPLE_UNASSALPHA);
    d.channels = alpha ? 4 : 3;
  } else if ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
             (l.samples == 1 || l.samples == 2)) {
    d.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    const bool alpha = l.samples == 2 && extraIsAlpha;
    d.associated = alpha && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    d.channels = alpha ? 2 : 1;
  } else {
    return d;
  }
  l.kind = SampleKind::None;
  for (int c = 0; c < d.channels; ++c) l.targets[l.used++] = c;
  d.bits = l.floating || l.bits >= 16 ? 16 : l.bits;
  return d;
}

std::uint16_t DeepSampleAt(const std::uint8_t* row, std::size_t index, const SampleLayout& l) {
  return static_cast<std::uint16_t>(ScaledSample<65535>(row, index, l));
}

// The samples into the deep picture, then white-is-zero turned round and
// premultiplied alpha made straight.
bool ReadDeepSamples(TIFF* tiff, const DeepLayout& d, DeepPicture& picture, const DecoderContext& context) {
  const SampleLayout& l = d.samples;
  const int n = picture.channels;
  const bool walked = WalkBlocks(tiff, l, l.used, static_cast<std::uint32_t>(picture.width),
                                 static_cast<std::uint32_t>(picture.height),
                                 [&](int plane, std::uint32_t y, std::uint32_t x, std::uint32_t columns, const std::uint8_t* s) {
    std::uint16_t* out = picture.Row(static_cast<int>(y)) + std::int64_t{x} * n;
    for (std::uint32_t c = 0; c < columns; ++c, out += n) {
      if (plane >= 0) {
        out[plane] = DeepSampleAt(s, c, l);
      } else {
        for (int k = 0; k < n; ++k) out[k] = DeepSampleAt(s, std::size_t{c} * l.samples + static_cast<unsigned>(k), l);
      }
    }
  }, &context);
  if (!walked) return false;
  if (!d.minIsWhite && !d.associated) return true;
  const int colours = n == 2 || n == 4 ? n - 1 : n;
  for (int y = 0; y < picture.height; ++y) {
    std::uint16_t* p = picture.Row(y);
    for (int x = 0; x < picture.width; ++x, p += n) {
      if (d.minIsWhite) p[0] = static_cast<std::uint16_t>(65535 - p[0]);
      const std::uint32_t a = p[n - 1];
      if (d.associated && a != 0 && a != 65535)
        for (int k = 0; k < colours; ++k) p[k] = static_cast<std::uint16_t>(std::min<std::uint32_t>(65535, (p[k] * 65535u + a / 2) / a));
    }
  }
  return true;
}

int Check(DecoderContext& context) {
  const ByteView source = context.Source();
  if (source.size() < 8) return 0;
  std::unique_ptr<TiffState> state(new (std::nothrow) TiffState);
  if (!state) return 0;
  state->file.bytes = source.data();
  state->file.length = source.size();
  libraryMessage[0] = 0;
  state->tiff = TIFFClientOpen("memory", "r", &state->file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                               MapProc, UnmapProc);
  if (!state->tiff) {
    // Bytes that start like a TIFF deserve a reason; others are simply not ours.
    if (HasTiffSignature(source)) SetFailure(FailureKind::Corrupt, "TIFF: " + LibraryMessage("unreadable directory"));
    return 0;
  }
  // Every directory is a page; libtiff's count stops at a directory chain
  // that loops back.
  const tdir_t pages = TIFFNumberOfDirectories(state->tiff);
  context.pageCount = static_cast<std::int32_t>(std::clamp<tdir_t>(pages, 1, std::numeric_limits<std::int32_t>::max()));
  const int page = context.pages.page;
  if (page < 0 || static_cast<std::uint64_t>(page) >= std::uint64_t{pages}) {
    SetFailure(FailureKind::Unsupported, "TIFF has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                                             "; page " + std::to_string(page + 1) + " was asked for");
    return 0;
  }
  if (page > 0 && !TIFFSetDirectory(state->tiff, static_cast<tdir_t>(page))) {
    SetFailure(FailureKind::Corrupt, "TIFF page " + std::to_string(page + 1) + ": " + LibraryMessage("unreadable directory"));
    return 0;
  }
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 1;
  TIFFGetFieldDefaulted(state->tiff, TIFFTAG_COMPRESSION, &compression);
  if (compression == kOldJpeg || compression == kOldDeflate) return 0;
  if (!TIFFGetField(state->tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(state->tiff, TIFFTAG_IMAGELENGTH, &height)) {
    SetFailure(FailureKind::Corrupt, "TIFF without picture size");
    return 0;
  }
  // Checked here, before the whole picture is asked for.
  if (!PictureAllowed(width, height)) return 0;
  TIFFGetFieldDefaulted(state->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(state->tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  std::uint16_t photometric = 0;
  // libtiff's colour maps index 8 bits at most.
  if (TIFFGetField(state->tiff, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_PALETTE && bits > 8) {
    SetFailure(FailureKind::Unsupported, "TIFF palette of " + std::to_string(bits) + " bits a sample");
    return 0;
  }
  if (!ReadFacts(state->tiff, context.facts)) {
    SetFailure(FailureKind::Corrupt, "TIFF directory cannot be read again after its EXIF");
    return 0;
  }
  context.width = static_cast<std::int32_t>(width);
  context.height = static_cast<std::int32_t>(height);
  context.depth = 32;
  context.originalDepth = samples * bits;
  const DeepLayout deep = DeepLayoutOf(state->tiff, context.deepWanted);
  if (deep.channels > 0) {
    context.facts.sourceBits = deep.bits;
    if (context.deepWanted) {
      context.deepChannels = deep.channels;
      context.deepBits = deep.bits;
    }
  } else if (bits > 8) {
    context.facts.sourceBits = std::min<int>(bits, 16);
  }
  context.state = std::move(state);
  return 1;
}

int DecodeDeep(DecoderContext& context, DeepPicture& picture) {
  const auto* state = context.State<TiffState>();
  if (!state) return 0;
  const DeepLayout layout = DeepLayoutOf(state->tiff, true);
  if (layout.channels != picture.channels) return 0;
  libraryMessage[0] = 0;
  if (ReadDeepSamples(state->tiff, layout, picture, context)) return 1;
  SetFailure(FailureKind::Corrupt, "TIFF image data cannot be read: " + LibraryMessage("short strip or tile"));
  return 0;
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  const auto* state = context.State<TiffState>();
  if (!state || pitch != context.width * 4) return 0;
  // 32-bit pixel memory has exactly the raster's layout, bottom row first.
  char message[1024] = {};
  const SampleLayout layout = LayoutOf(state->tiff);
  const bool rgbaOk = TIFFRGBAImageOK(state->tiff, message) != 0;
  const bool own = NeedsOwnRead(layout) || (layout.kind != SampleKind::None && !rgbaOk);
  if (!own && !rgbaOk) {
    SetFailure(FailureKind::Unsupported, std::string("TIFF: ") + message);
    return 0;
  }
  if (own) {
    libraryMessage[0] = 0;
    if (ReadSamples(state->tiff, layout, pixels, pitch, static_cast<std::uint32_t>(context.width),
                    static_cast<std::uint32_t>(context.height)))
      return 1;
    SetFailure(FailureKind::Corrupt, "TIFF image data cannot be read: " + LibraryMessage("short strip or tile"));
    return 0;
  }
  auto* raster = reinterpret_cast<std::uint32_t*>(pixels);
  libraryMessage[0] = 0;
  if (!ReadRgbaStored(state->tiff, raster, static_cast<std::uint32_t>(context.width),
                      static_cast<std::uint32_t>(context.height), message)) {
    SetFailure(FailureKind::Corrupt, "TIFF image data cannot be read: " + LibraryMessage("library error"));
    return 0;
  }
  const std::size_t count = static_cast<std::size_t>(context.width) * static_cast<std::size_t>(context.height);
  // libtiff hands alpha over premultiplied; an Image holds it straight.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t abgr = raster[i];
    const unsigned a = TIFFGetA(abgr);
    unsigned r = TIFFGetR(abgr), g = TIFFGetG(abgr), b = TIFFGetB(abgr);
    if (a != 255 && a != 0) {
      r = std::min(255u, (r * 255 + a / 2) / a);
      g = std::min(255u, (g * 255 + a / 2) / a);
      b = std::min(255u, (b * 255 + a / 2) / a);
    }
    std::uint8_t* p = pixels + i * 4;
    p[0] = static_cast<std::uint8_t>(b);
    p[1] = static_cast<std::uint8_t>(g);
    p[2] = static_cast<std::uint8_t>(r);
    p[3] = static_cast<std::uint8_t>(a);
  }
  return 1;
}

}  // namespace

bool HasTiffSignature(ByteView b) {
  return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)));
}

void RegisterTiffReader() {
  static bool registered = false;
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(OnLibraryError);
  RegisterDecoderOnce(registered, {Check, Decode, ReleaseReaderState, kIdTiff, DecodeDeep});
}

}  // namespace rastello
