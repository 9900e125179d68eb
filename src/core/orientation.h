#pragma once
// Turning a picture upright from its stored orientation.
#include <memory>

#include "core/image.h"

namespace rastello {

// The picture as it is shown for an EXIF orientation (1..8): 2 mirrored,
// 3 turned half way, 4 upside down mirrored, 5 transposed, 6 turned a
// quarter clockwise, 7 transverse, 8 turned a quarter anticlockwise.
// 5..8 swap width and height. Null when memory runs out; orientation 1 (or
// an unknown value) answers a copy.
std::unique_ptr<Bitmap> OrientBitmap(const Bitmap& source, int orientation);

struct DeepPicture;
// The same for a deep picture.
std::unique_ptr<DeepPicture> OrientDeep(const DeepPicture& source, int orientation);

// Turns every frame of the image and sets its orientation fact to 1.
// False (image unchanged) when memory runs out.
bool TurnUpright(Image& image);

}  // namespace rastello
