#include "writers/pnm.h"

#include <algorithm>
#include <new>

#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/red_blue.h"
#include "core/safe_output.h"

namespace rastello {
namespace {

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// Deep samples: maxval 65535, or 2^bits - 1 for a source of fewer
// significant bits (255, a byte a sample, for 8) (each sample rounded to that scale), big-endian. Colour
// goes to grey by the same weights as 8-bit pixels, grey to colour
// repeated; alpha is left out.
int WriteDeepPnm(const DeepPicture& deep, const std::string& path, bool grey) {
  SafeOutputFile out;
  if (!out.Open(path)) return 0;
  const bool narrow = deep.View().EightBit();
  const int bits = narrow ? 8 : deep.significantBits > 8 && deep.significantBits < 16 ? deep.significantBits : 16;
  const std::uint32_t maxval = (std::uint32_t{1} << bits) - 1;
  const std::string header = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(deep.width) + "\n" +
                             std::to_string(deep.height) + "\n" + std::to_string(maxval) + "\n";
  if (!out.Write(header)) return 0;
  const int outChannels = grey ? 1 : 3;
  const std::size_t rowBytes =
      static_cast<std::size_t>(deep.width) * static_cast<std::size_t>(outChannels) * (narrow ? 1 : 2);
  const int rowsPerPiece = static_cast<int>(std::clamp<std::size_t>(kPieceBytes / rowBytes, 1, static_cast<std::size_t>(deep.height)));
  std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[rowBytes * static_cast<std::size_t>(rowsPerPiece)]);
  if (!piece) {
    SetFailure(FailureKind::OutOfMemory, "PNM row buffer");
    return 0;
  }
  const int n = deep.channels;
  const auto put = [&](std::uint8_t*& d, std::uint32_t v) {
    if (maxval != 65535) v = (v * maxval + 32767) / 65535;
    if (narrow) {
      *d++ = static_cast<std::uint8_t>(v);
      return;
    }
    *d++ = static_cast<std::uint8_t>(v >> 8);
    *d++ = static_cast<std::uint8_t>(v);
  };
  for (int first = 0; first < deep.height; first += rowsPerPiece) {
    const int rows = std::min(rowsPerPiece, deep.height - first);
    std::uint8_t* d = piece.get();
    for (int y = first; y < first + rows; ++y) {
      const std::uint16_t* s = deep.Row(y);
      if (narrow && n <= 2) {
        // 8-bit grey, repeated into colour for PPM.
        if (outChannels == 1) {
          for (int x = 0; x < deep.width; ++x, s += n) *d++ = ReduceSample(s[0]);
        } else {
          for (int x = 0; x < deep.width; ++x, s += n, d += 3) d[0] = d[1] = d[2] = ReduceSample(s[0]);
        }
        continue;
      }
      for (int x = 0; x < deep.width; ++x, s += n) {
        if (n <= 2) {
          for (int c = 0; c < outChannels; ++c) put(d, s[0]);
        } else if (grey) {
          put(d, DeepGreyOf(s[0], s[1], s[2]));
        } else {
          put(d, s[0]);
          put(d, s[1]);
          put(d, s[2]);
        }
      }
    }
    if (!out.Write(piece.get(), rowBytes * static_cast<std::size_t>(rows))) return 0;
  }
  return out.Commit() ? 1 : 0;
}

}  // namespace

int WritePnm(ImageTable& table, const std::string& path, int grey) {
  ClearFailure();
  std::shared_ptr<const Image> image = table.Find(1);
  if (image && image->deep) return WriteDeepPnm(*image->deep, path, grey != 0);
  if (!image || !image->bitmap || (image->depth != 24 && image->depth != 32)) {
    SetFailure(FailureKind::Io, "no picture to save");
    return 0;
  }
  SafeOutputFile out;
  if (!out.Open(path)) return 0;
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  if (!dc) return 0;

  const int width = dc->Width(), height = dc->Height(), pitch = dc->Pitch();
  const int bytesPerPixel = dc->PixelFormat() / 8;
  const std::string header = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(width) + "\n" +
                             std::to_string(height) + "\n255\n";
  if (!out.Write(header)) return 0;
  // Whole rows go out in pieces of about a megabyte: no copy of the raster.
  const std::size_t rowBytes = static_cast<std::size_t>(width) * (grey ? 1u : 3u);
  const int rowsPerPiece = static_cast<int>(std::clamp<std::size_t>(kPieceBytes / rowBytes, 1, static_cast<std::size_t>(height)));
  std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[rowBytes * static_cast<std::size_t>(rowsPerPiece)]);
  if (!piece) {
    SetFailure(FailureKind::OutOfMemory, "PNM row buffer");
    return 0;
  }
  for (int first = 0; first < height; first += rowsPerPiece) {
    const int rows = std::min(rowsPerPiece, height - first);
    std::uint8_t* d = piece.get();
    for (int i = first; i < first + rows; ++i) {
      const std::uint8_t* s = dc->Address() + static_cast<std::int64_t>(height - 1 - i) * pitch;
      if (grey) {
        for (int x = 0; x < width; ++x, s += bytesPerPixel) *d++ = GreyOf(s[2], s[1], s[0]);
      } else if (bytesPerPixel == 3) {
        SwapRedBlue24(s, d, static_cast<std::size_t>(width));
        d += rowBytes;
      } else {
        for (int x = 0; x < width; ++x, s += bytesPerPixel) {
          *d++ = s[2];
          *d++ = s[1];
          *d++ = s[0];
        }
      }
    }
    if (!out.Write(piece.get(), rowBytes * static_cast<std::size_t>(rows))) return 0;
  }
  return out.Commit() ? 1 : 0;
}

}  // namespace rastello
