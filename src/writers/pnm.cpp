#include "writers/pnm.h"

#include <new>

#include "core/failure.h"
#include "core/safe_output.h"

namespace rastello {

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
  const std::size_t rasterBytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * (grey ? 1u : 3u);
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[header.size() + rasterBytes]);
  if (!block) {
    SetFailure(FailureKind::OutOfMemory, "PNM output block");
    return 0;
  }
  std::copy(header.begin(), header.end(), block.get());
  std::uint8_t* d = block.get() + header.size();
  for (int i = 0; i < height; ++i) {
    const std::uint8_t* s = dc->Address() + static_cast<std::int64_t>(height - 1 - i) * pitch;
    if (grey) {
      for (int x = 0; x < width; ++x, s += bytesPerPixel) *d++ = GreyOf(s[2], s[1], s[0]);
    } else {
      for (int x = 0; x < width; ++x, s += bytesPerPixel) {
        *d++ = s[2];
        *d++ = s[1];
        *d++ = s[0];
      }
    }
  }
  return out.Write(block.get(), header.size() + rasterBytes) && out.Commit() ? 1 : 0;
}

}  // namespace rastello
