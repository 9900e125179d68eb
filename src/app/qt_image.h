#pragma once
// Pictures of the image table as Qt images, for showing them.
#include <QImage>
#include <cstdint>

namespace rastello {

class ImageTable;
struct Image;

// A copy of the picture (24-bit, 32-bit with straight alpha, or an icon);
// a null QImage for a missing picture.
QImage ImageToQImage(const Image& image);
QImage TableImage(const ImageTable& table, std::int64_t number);

}  // namespace rastello
