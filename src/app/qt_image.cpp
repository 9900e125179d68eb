#include "app/qt_image.h"


#include "core/image.h"

namespace rastello {

QImage ImageToQImage(const Image& image) {
  if (image.bitmap && image.bitmap->data) {
    const Bitmap& bitmap = *image.bitmap;
    const bool alpha = bitmap.depth == 32;
    QImage result(bitmap.width, bitmap.height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (result.isNull()) return result;
    const int step = alpha ? 4 : 3;
    for (int y = 0; y < bitmap.height; ++y) {
      // Rows are bottom-up in pixel memory.
      const std::uint8_t* source = bitmap.Row(bitmap.height - 1 - y);
      auto* target = reinterpret_cast<QRgb*>(result.scanLine(y));
      for (int x = 0; x < bitmap.width; ++x) {
        const std::uint8_t* pixel = source + static_cast<std::ptrdiff_t>(x) * step;
        target[x] = qRgba(pixel[2], pixel[1], pixel[0], alpha ? pixel[3] : 255);
      }
    }
    return result;
  }
  if (image.icon && image.icon->width > 0 && image.icon->height > 0) {
    const IconPicture& icon = *image.icon;
    const std::size_t rowBytes = static_cast<std::size_t>(icon.width) * 4;
    if (icon.Bgra().size() < rowBytes * static_cast<std::size_t>(icon.height)) return QImage();
    QImage result(icon.width, icon.height, QImage::Format_ARGB32);
    if (result.isNull()) return result;
    for (int y = 0; y < icon.height; ++y) {
      const std::uint8_t* source = icon.Bgra().data() + rowBytes * static_cast<std::size_t>(y);
      auto* target = reinterpret_cast<QRgb*>(result.scanLine(y));
      for (int x = 0; x < icon.width; ++x) {
        const std::uint8_t* pixel = source + static_cast<std::ptrdiff_t>(x) * 4;
        target[x] = qRgba(pixel[2], pixel[1], pixel[0], pixel[3]);
      }
    }
    return result;
  }
  return QImage();
}

QImage TableImage(const ImageTable& table, std::int64_t number) {
  const std::shared_ptr<const Image> image = table.Find(number);
  return image ? ImageToQImage(*image) : QImage();
}

}  // namespace rastello
