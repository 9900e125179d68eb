#include "core/builtin/tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/codec.h"
#include "core/failure.h"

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

// Classic ("II*\0", "MM\0*") and big TIFF (43) byte orders and versions.
bool HasTiffSignature(ByteView b) {
  return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)));
}

struct MemoryFile {
  const std::uint8_t* bytes = nullptr;
  std::uint64_t length = 0;
  std::uint64_t position = 0;
};

struct TiffState {
  MemoryFile file;
  TIFF* tiff = nullptr;
};

tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t count) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (count <= 0 || file->position >= file->length) return 0;
  std::uint64_t n = static_cast<std::uint64_t>(count);
  if (n > file->length - file->position) n = file->length - file->position;
  std::memcpy(out, file->bytes + file->position, static_cast<std::size_t>(n));
  file->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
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

toff_t SizeProc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->length; }

// The bytes are already in memory: libtiff may read strips in place.
int MapProc(thandle_t handle, void** base, toff_t* size) {
  auto* file = static_cast<MemoryFile*>(handle);
  *base = const_cast<std::uint8_t*>(file->bytes);
  *size = file->length;
  return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

void Destroy(TiffState* state) {
  if (!state) return;
  if (state->tiff) TIFFClose(state->tiff);
  delete state;
}

// Orientation, profile and XMP from their tags. The EXIF of a TIFF is a
// sub-directory of the file, not a block that could be carried over.
void ReadFacts(TIFF* tiff, PictureFacts& facts) {
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation)) facts.orientation = SaneOrientation(orientation);
  std::uint32_t count = 0;
  const void* data = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &data) && data)
    SetIccProfile(facts, ByteView(static_cast<const std::uint8_t*>(data), count));
  count = 0;
  data = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &count, &data) && data) {
    const auto* xmp = static_cast<const std::uint8_t*>(data);
    facts.xmp.assign(xmp, xmp + count);
  }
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

// 8-bit RGB with unassociated alpha as its first extra sample: read the
// decoded samples themselves. The RGBA interface would premultiply them,
// and dividing back cannot restore the colours of nearly clear pixels.
bool HasStraightAlpha(TIFF* tiff) {
  std::uint16_t samples = 0, bits = 0, photometric = 0, extraCount = 0;
  std::uint16_t* extra = nullptr;
  if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) ||
      !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra))
    return false;
  return samples >= 4 && bits == 8 && photometric == PHOTOMETRIC_RGB && extraCount >= 1 && extra &&
         extra[0] == EXTRASAMPLE_UNASSALPHA && extraCount == samples - 3;
}

// Where one decoded block (a strip or a tile) of one plane goes.
struct Block {
  std::uint32_t x, y, width, height;  // in the picture, clipped to it
  std::uint32_t plane;                // the sample, or 0 for contiguous data
  tmsize_t rowBytes;                  // bytes per row in the block's buffer
};

bool ReadStraightAlpha(TIFF* tiff, std::uint8_t* pixels, int pitch, std::uint32_t width, std::uint32_t height) {
  std::uint16_t samples = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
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
  const std::uint32_t step = separate ? 1 : samples;  // bytes between a pixel's samples in a block row
  const tmsize_t rowBytes = static_cast<tmsize_t>(blockWidth) * step;
  if (blockSize <= 0 || rowBytes * static_cast<tmsize_t>(blockHeight) > blockSize) return false;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(blockSize)]);
  if (!buffer) return false;
  // Blue, green, red, alpha in pixel memory from samples 2, 1, 0, 3.
  constexpr int kTarget[4] = {2, 1, 0, 3};
  for (std::uint32_t plane = 0; plane < (separate ? 4u : 1u); ++plane) {
    for (std::uint32_t y = 0; y < height; y += blockHeight) {
      for (std::uint32_t x = 0; x < width; x += blockWidth) {
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, static_cast<std::uint16_t>(plane)), buffer.get(), blockSize)
                                   : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y, static_cast<std::uint16_t>(plane)), buffer.get(), blockSize);
        const std::uint32_t rows = std::min(blockHeight, height - y), columns = std::min(blockWidth, width - x);
        if (got < 0 || got < rowBytes * static_cast<tmsize_t>(rows - 1) + static_cast<tmsize_t>(columns) * step)
          return false;
        for (std::uint32_t r = 0; r < rows; ++r) {
          const std::uint8_t* s = buffer.get() + static_cast<std::size_t>(r) * static_cast<std::size_t>(rowBytes);
          // Stored row 0 is the top: the last memory row.
          std::uint8_t* d = pixels + static_cast<std::ptrdiff_t>(height - 1 - (y + r)) * pitch + std::size_t{x} * 4;
          for (std::uint32_t c = 0; c < columns; ++c, s += step, d += 4) {
            if (separate) {
              d[kTarget[plane]] = s[0];
            } else {
              d[0] = s[2];
              d[1] = s[1];
              d[2] = s[0];
              d[3] = s[3];
            }
          }
        }
      }
    }
  }
  return true;
}

int Check(DecoderContext& context) {
  const ByteView source = context.Source();
  if (source.size() < 8) return 0;
  auto* state = new (std::nothrow) TiffState;
  if (!state) return 0;
  state->file.bytes = source.data();
  state->file.length = source.size();
  libraryMessage[0] = 0;
  state->tiff = TIFFClientOpen("memory", "r", &state->file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                               MapProc, UnmapProc);
  if (!state->tiff) {
    // Bytes that start like a TIFF deserve a reason; others are simply not ours.
    if (HasTiffSignature(source)) SetFailure(FailureKind::Corrupt, "TIFF: " + LibraryMessage("unreadable directory"));
    Destroy(state);
    return 0;
  }
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 1;
  TIFFGetFieldDefaulted(state->tiff, TIFFTAG_COMPRESSION, &compression);
  if (compression == kOldJpeg || compression == kOldDeflate) {
    Destroy(state);
    return 0;
  }
  if (!TIFFGetField(state->tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(state->tiff, TIFFTAG_IMAGELENGTH, &height)) {
    SetFailure(FailureKind::Corrupt, "TIFF without picture size");
    Destroy(state);
    return 0;
  }
  // Checked here, before the whole picture is asked for.
  if (width < 1 || height < 1 || width > static_cast<std::uint32_t>(kMaxImageSide) ||
      height > static_cast<std::uint32_t>(kMaxImageSide)) {
    SetFailure(FailureKind::TooLarge, "TIFF of " + std::to_string(width) + " x " + std::to_string(height));
    Destroy(state);
    return 0;
  }
  TIFFGetFieldDefaulted(state->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(state->tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  ReadFacts(state->tiff, context.facts);
  context.width = static_cast<std::int32_t>(width);
  context.height = static_cast<std::int32_t>(height);
  context.depth = 32;
  context.originalDepth = samples * bits;
  context.privateState[0] = state;
  return 1;
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  auto* state = static_cast<TiffState*>(context.privateState[0]);
  if (!state || pitch != context.width * 4) return 0;
  // 32-bit pixel memory has exactly the raster's layout, bottom row first.
  char message[1024] = {};
  if (!TIFFRGBAImageOK(state->tiff, message)) {
    SetFailure(FailureKind::Unsupported, std::string("TIFF: ") + message);
    return 0;
  }
  if (HasStraightAlpha(state->tiff)) {
    libraryMessage[0] = 0;
    if (ReadStraightAlpha(state->tiff, pixels, pitch, static_cast<std::uint32_t>(context.width),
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

void Cleanup(DecoderContext& context) {
  Destroy(static_cast<TiffState*>(context.privateState[0]));
  context.privateState[0] = nullptr;
}

}  // namespace

void RegisterTiffReader() {
  static bool registered = false;
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(OnLibraryError);
  RegisterDecoderOnce(registered, {Check, Decode, Cleanup, kIdTiff});
}

}  // namespace rastello
