#include "writers/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/colour_reducer.h"
#include "core/failure.h"
#include "core/image.h"
#include "writers/packed_rows.h"

namespace rastello {
namespace {

int WriteToSink(GifFileType* gif, const GifByteType* data, int length) {
  auto* sink = static_cast<ByteSink*>(gif->UserData);
  return length >= 0 && sink->Write(data, static_cast<std::size_t>(length)) ? length : 0;
}

bool GifFailed(const char* step, int error) {
  // A refused write has its own reason (a full disk) already.
  if (error == E_GIF_ERR_WRITE_FAILED && LastFailure().kind != FailureKind::None) return false;
  const char* text = GifErrorString(error);
  SetFailure(FailureKind::Io, std::string("GIF ") + step + ": " + (text ? text : "library error"));
  return false;
}

struct MapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Pixels of alpha below this are the transparent entry; the rest are opaque.
constexpr int kTransparentBelow = 128;

// Whether any pixel is transparent, and whether any is less than opaque.
struct AlphaUse {
  bool transparent = false;
  bool partial = false;
};

AlphaUse AlphaUseOf(const PixelView& pixels) {
  AlphaUse use;
  if (pixels.bytesPerPixel != 4) return use;
  for (int row = 0; row < pixels.height && !use.transparent; ++row) {
    const std::uint8_t* p = pixels.MemoryRow(row);
    for (int x = 0; x < pixels.width; ++x) {
      use.partial |= p[4 * x + 3] != 255;
      use.transparent |= p[4 * x + 3] < kTransparentBelow;
    }
  }
  return use;
}

// One index per pixel of a packed row.
void Unpack(const std::uint8_t* packed, int width, int depth, std::uint8_t* out) {
  if (depth == 8) {
    std::memcpy(out, packed, static_cast<std::size_t>(width));
    return;
  }
  const int perByte = 8 / depth, mask = (1 << depth) - 1;
  for (int x = 0; x < width; ++x)
    out[x] = static_cast<std::uint8_t>(packed[x / perByte] >> (8 - depth * (x % perByte + 1)) & mask);
}

}  // namespace

GifStream::~GifStream() {
  if (gif_) {
    int error = 0;
    // The trailer goes to a sink the caller drops anyway.
    EGifCloseFile(gif_, &error);
  }
}

bool GifStream::Open(ByteSink& sink, int width, int height, int loops, bool clearsAfterEachFrame) {
  if (width < 1 || height < 1 || width > 65535 || height > 65535) {
    SetFailure(FailureKind::Unsupported, "GIF of " + std::to_string(width) + "x" + std::to_string(height));
    return false;
  }
  int error = 0;
  gif_ = EGifOpen(&sink, WriteToSink, &error);
  if (!gif_) return GifFailed("start", error);
  width_ = width;
  height_ = height;
  clears_ = clearsAfterEachFrame;
  // 89a always: transparency and frame delays need its extensions.
  EGifSetGifVersion(gif_, true);
  if (EGifPutScreenDesc(gif_, width, height, 8, clears_ ? 255 : 0, nullptr) == GIF_ERROR) return GifFailed("screen", gif_->Error);
  if (loops >= 0) {
    static const GifByteType kName[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const int count = std::min(loops, 65535);
    GifByteType repeat[] = {1, static_cast<GifByteType>(count & 0xFF), static_cast<GifByteType>(count >> 8)};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof kName, kName) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof repeat, repeat) == GIF_ERROR || EGifPutExtensionTrailer(gif_) == GIF_ERROR)
      return GifFailed("loop count", gif_->Error);
  }
  return true;
}

bool GifStream::AddFrame(const PixelView& pixels, const EncodeSettings& settings, int delayMs) {
  const int depth = settings.depth;
  if (!gif_) {
    SetFailure(FailureKind::Io, "GIF stream not open");
    return false;
  }
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) {
    SetFailure(FailureKind::Unsupported, "GIF depth " + std::to_string(depth));
    return false;
  }
  if (!WritableRows("GIF", pixels, pixels.bytesPerPixel)) return false;
  if (pixels.width != width_ || pixels.height != height_) {
    SetFailure(FailureKind::Unsupported, "GIF frame of " + std::to_string(pixels.width) + "x" +
                                             std::to_string(pixels.height) + " on a screen of " +
                                             std::to_string(width_) + "x" + std::to_string(height_));
    return false;
  }
  const int width = pixels.width, height = pixels.height;
  const AlphaUse alpha = AlphaUseOf(pixels);
  const bool transparent = alpha.transparent;
  // With alpha the reducer learns from a copy whose alpha is all or
  // nothing, so the transparent pixels gather in one entry and the rest
  // take no half-transparent colours.
  std::unique_ptr<std::uint8_t[]> binary;
  PixelView source = pixels;
  if (alpha.partial) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    binary.reset(new (std::nothrow) std::uint8_t[rowBytes * static_cast<std::size_t>(height)]);
    if (!binary) {
      SetFailure(FailureKind::OutOfMemory, "GIF alpha copy");
      return false;
    }
    for (int row = 0; row < height; ++row) {
      const std::uint8_t* s = pixels.MemoryRow(row);
      std::uint8_t* d = binary.get() + rowBytes * static_cast<std::size_t>(row);
      for (int x = 0; x < width; ++x, s += 4, d += 4) {
        const bool clear = s[3] < kTransparentBelow;
        d[0] = clear ? 0 : s[0];
        d[1] = clear ? 0 : s[1];
        d[2] = clear ? 0 : s[2];
        d[3] = clear ? 0 : 255;
      }
    }
    source.data = binary.get();
    source.pitch = static_cast<int>(rowBytes);
  }
  std::unique_ptr<ColourReducer> reducer =
      CreateColourReducer(source.data, width, height, source.bytesPerPixel * 8, source.pitch, depth,
                          ReducerFlags(settings));
  if (!reducer) return false;
  // Rows are written top first, so errors go towards the rows still to come.
  reducer->spreadToLowerRows = source.bottomUp;
  const int count = 1 << depth;
  const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> indices;
  int transparentIndex = -1;
  try {
    indices.resize(transparent ? pixelCount : static_cast<std::size_t>(width));
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "GIF index rows");
    return false;
  }
  if (transparent) {
    // Every row first: the transparent entry is the one the opaque pixels
    // use least, and they leave it for their nearest other entry.
    std::vector<std::uint64_t> used(static_cast<std::size_t>(count), 0);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* out = indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      Unpack(ReduceRow(*reducer, source.bottomUp ? height - 1 - y : y), width, depth, out);
      const std::uint8_t* s = pixels.TopRow(y);
      for (int x = 0; x < width; ++x)
        if (s[4 * x + 3] >= kTransparentBelow) ++used[out[x]];
    }
    transparentIndex = 0;
    for (int i = 1; i < count; ++i)
      if (used[static_cast<std::size_t>(i)] <= used[static_cast<std::size_t>(transparentIndex)]) transparentIndex = i;
    for (int y = 0; y < height; ++y) {
      std::uint8_t* out = indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      const std::uint8_t* s = pixels.TopRow(y);
      for (int x = 0; x < width; ++x, s += 4) {
        if (s[3] < kTransparentBelow) {
          out[x] = static_cast<std::uint8_t>(transparentIndex);
        } else if (out[x] == transparentIndex) {
          int best = -1;
          std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
          for (int i = 0; i < count; ++i) {
            if (i == transparentIndex) continue;
            const PaletteEntry& e = reducer->palette[static_cast<std::size_t>(i)];
            const std::int64_t db = e[0] - s[0], dg = e[1] - s[1], dr = e[2] - s[2];
            const std::int64_t distance = db * db + dg * dg + dr * dr;
            if (distance < bestDistance) bestDistance = distance, best = i;
          }
          out[x] = static_cast<std::uint8_t>(best);
        }
      }
    }
  }
  std::unique_ptr<ColorMapObject, MapDeleter> map(GifMakeMapObject(count, nullptr));
  if (!map) {
    SetFailure(FailureKind::OutOfMemory, "GIF colour map");
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const PaletteEntry& e = reducer->palette[static_cast<std::size_t>(i)];
    const bool clear = i == transparentIndex;
    map->Colors[i] = GifColorType{static_cast<GifByteType>(clear ? 0 : e[2]), static_cast<GifByteType>(clear ? 0 : e[1]),
                                  static_cast<GifByteType>(clear ? 0 : e[0])};
  }
  if (transparentIndex >= 0 || delayMs > 0 || clears_) {
    GraphicsControlBlock control{};
    control.DisposalMode = clears_ ? DISPOSE_BACKGROUND : DISPOSAL_UNSPECIFIED;
    control.DelayTime = delayMs > 0 ? (delayMs + 5) / 10 : 0;
    control.TransparentColor = transparentIndex >= 0 ? transparentIndex : NO_TRANSPARENT_COLOR;
    GifByteType block[4];
    const std::size_t length = EGifGCBToExtension(&control, block);
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), block) == GIF_ERROR)
      return GifFailed("control block", gif_->Error);
  }
  if (EGifPutImageDesc(gif_, 0, 0, width, height, false, map.get()) == GIF_ERROR)
    return GifFailed("frame", gif_->Error);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* line = indices.data();
    if (transparent)
      line += static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    else
      Unpack(ReduceRow(*reducer, source.bottomUp ? height - 1 - y : y), width, depth, line);
    if (EGifPutLine(gif_, line, width) == GIF_ERROR) return GifFailed("rows", gif_->Error);
  }
  return true;
}

bool GifStream::Finish() {
  int error = 0;
  GifFileType* gif = gif_;
  gif_ = nullptr;
  if (!gif) return false;
  return EGifCloseFile(gif, &error) == GIF_OK || GifFailed("end", error);
}

namespace {

int GifEncode(const EncodeRequest& request) {
  const PixelView& pixels = request.pixels;
  const int depth = request.settings.depth;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) {
    SetFailure(FailureKind::Unsupported, "GIF depth " + std::to_string(depth) + " (GIF keeps 1 to 8 bits)");
    return 0;
  }
  if (!WritableRows("GIF", pixels, pixels.bytesPerPixel)) return 0;
  if (!request.sink.Start()) return 0;
  GifStream stream;
  if (FrameFeed* feed = request.frames) {
    // Plays as the feed counts them (0 for ever, 1 once: no loop block);
    // the loop block counts the repeats after the first play.
    const int plays = feed->LoopCount();
    if (!stream.Open(request.sink, pixels.width, pixels.height, plays <= 0 ? 0 : plays == 1 ? -1 : plays - 1, true))
      return 0;
    if (!feed->Rewind()) return 0;
    AnimationFrame frame;
    while (feed->Next(frame))
      if (!stream.AddFrame(frame.pixels, request.settings, frame.delay)) return 0;
    return !feed->Failed() && stream.Finish() ? 1 : 0;
  }
  return stream.Open(request.sink, pixels.width, pixels.height) && stream.AddFrame(pixels, request.settings) &&
                 stream.Finish()
             ? 1
             : 0;
}

}  // namespace

int GifEncode24(const EncodeRequest& request) { return GifEncode(request); }
int GifEncode32(const EncodeRequest& request) { return GifEncode(request); }

void RegisterGifWriter() {
  static bool registered = false;
  ImageEncoder entry{.id = kIdGif, .encode24 = GifEncode24, .encode32 = GifEncode32};
  entry.alphaAtPaletteDepths = true;
  entry.animates = true;
  RegisterEncoderOnce(registered, entry);
}

}  // namespace rastello
