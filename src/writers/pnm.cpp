#include "writers/pnm.h"

#include <algorithm>
#include <new>

#include "core/failure.h"
#include "core/red_blue.h"
#include "core/safe_output.h"

namespace rastello {
namespace {

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

}  // namespace

int WritePnm(ImageTable& table, const std::string& path, int grey) {
  ClearFailure();
  std::shared_ptr<const Image> image = table.Find(1);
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
