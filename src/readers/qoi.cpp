#include "readers/qoi.h"

#include <algorithm>
#include <cstring>

#include "core/failure.h"
#include "core/qoi_ops.h"

namespace rastello {
namespace {

using namespace qoi;

// Every chunk starts below chunkEnd, and the 8 bytes of the end marker lie
// behind chunkEnd, so the longest chunk (5 bytes) never reads past the data.
// Answers the number of pixels decoded: all of them, or where the chunk data
// ran out. A last chunk reaching into the end marker counts as running out.
template <int Bpp>
std::int64_t DecodeChunks(const std::uint8_t* data, std::size_t chunkEnd, std::uint8_t* pixels, int width,
                          int height, int pitch, bool bottomUp) {
  std::uint32_t index[64] = {};
  std::uint32_t px = kStartPixel;
  std::size_t p = kHeaderSize;
  int run = 0;
  for (int y = 0; y < height; ++y) {
    const std::int64_t memoryRow = bottomUp ? height - 1 - y : y;
    std::uint8_t* d = pixels + memoryRow * pitch;
    int x = 0;
    while (x < width) {
      if (run > 0) {
        const int k = std::min(run, width - x);
        for (int i = 0; i < k; ++i, d += Bpp) StorePixel<Bpp>(d, px);
        x += k;
        run -= k;
        continue;
      }
      if (p >= chunkEnd) return static_cast<std::int64_t>(y) * width + x;
      const std::uint8_t op = data[p++];
      if (op == kOpRgb) {
        px = (px & 0xFF000000u) | Pack(data[p], data[p + 1], data[p + 2], 0);
        p += 3;
      } else if (op == kOpRgba) {
        px = Pack(data[p], data[p + 1], data[p + 2], data[p + 3]);
        p += 4;
      } else if ((op & 0xC0) == kOpIndex) {
        px = index[op];
      } else if ((op & 0xC0) == kOpDiff) {
        px = Pack(Red(px) + ((op >> 4) & 3) - 2, Green(px) + ((op >> 2) & 3) - 2, Blue(px) + (op & 3) - 2,
                  Alpha(px));
      } else if ((op & 0xC0) == kOpLuma) {
        const std::uint8_t second = data[p++];
        const int dg = (op & 0x3F) - 32;
        px = Pack(Red(px) + dg - 8 + (second >> 4), Green(px) + dg, Blue(px) + dg - 8 + (second & 0x0F),
                  Alpha(px));
      } else {
        run = op & 0x3F;
      }
      index[Hash(px)] = px;
      StorePixel<Bpp>(d, px);
      d += Bpp;
      ++x;
    }
  }
  if (p > chunkEnd) return static_cast<std::int64_t>(width) * height - 1;
  return static_cast<std::int64_t>(width) * height;
}

}  // namespace

int QoiCheck(DecoderContext& context) {
  const ByteView source = context.Source();
  if (source.size() < kHeaderSize || std::memcmp(source.data(), "qoif", 4) != 0) return 0;
  ByteReader header(source);
  header.Skip(4);
  const std::uint32_t width = header.U32be();
  const std::uint32_t height = header.U32be();
  const int channels = header.U8();
  if (width == 0 || height == 0) {
    SetFailure(FailureKind::Corrupt, "QOI size " + std::to_string(width) + " x " + std::to_string(height));
    return 0;
  }
  if (channels != 3 && channels != 4) {
    SetFailure(FailureKind::Unsupported, "unsupported QOI: " + std::to_string(channels) + " channels");
    return 0;
  }
  if (width > static_cast<std::uint32_t>(kMaxImageSide) || height > static_cast<std::uint32_t>(kMaxImageSide)) {
    SetFailure(FailureKind::TooLarge, "QOI size " + std::to_string(width) + " x " + std::to_string(height));
    return 0;
  }
  context.width = static_cast<std::int32_t>(width);
  context.height = static_cast<std::int32_t>(height);
  context.depth = channels * 8;
  context.originalDepth = context.depth;
  return 1;
}

int QoiDecode(DecoderContext& context, std::uint8_t* pixels, int pitch, int flags) {
  const ByteView source = context.Source();
  if (!pixels || source.size() < kHeaderSize || context.width < 1 || context.height < 1) return 0;
  // A file cut anywhere loses its end marker; one cut at a chunk border
  // with a marker pasted on still runs out of chunks below.
  if (source.size() < kHeaderSize + kEndMarkerSize ||
      std::memcmp(source.data() + source.size() - kEndMarkerSize, kEndMarker, kEndMarkerSize) != 0) {
    SetFailure(FailureKind::Truncated, "QOI data without its end marker");
    return 0;
  }
  const std::size_t chunkEnd = source.size() - kEndMarkerSize;
  const bool bottomUp = (flags & kRowsBottomUp) != 0;
  std::int64_t decoded = 0;
  if (context.depth == 32) {
    decoded = DecodeChunks<4>(source.data(), chunkEnd, pixels, context.width, context.height, pitch, bottomUp);
  } else if (context.depth == 24) {
    decoded = DecodeChunks<3>(source.data(), chunkEnd, pixels, context.width, context.height, pitch, bottomUp);
  } else {
    return 0;
  }
  const std::int64_t total = static_cast<std::int64_t>(context.width) * context.height;
  if (decoded < total) {
    SetFailure(FailureKind::Truncated,
               "QOI data ends after " + std::to_string(decoded) + " of " + std::to_string(total) + " pixels");
    return 0;
  }
  return 1;
}

void QoiCleanup(DecoderContext&) {}

void RegisterQoiReader() {
  static bool registered = false;
  RegisterDecoderOnce(registered, {QoiCheck, QoiDecode, QoiCleanup, kIdQoi});
}

}  // namespace rastello
