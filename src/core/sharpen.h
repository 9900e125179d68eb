#pragma once
// An unsharp mask for pictures made smaller: each pixel moves away from
// the Gaussian blur of its neighbourhood by `amount` times the difference,
// measured on luminance and added alike to every colour channel (hues
// stay; no coloured fringes); alpha is left alone, and transparent pixels
// lend nothing to the blur. Flat areas, where the blur equals the pixel,
// do not change. One pass over the rows with a window of blurred rows.
#include "core/image.h"

namespace rastello {

struct DeepPicture;

// `radius` is the blur's standard deviation in pixels. False, with the
// failure recorded, when memory runs out (the picture is then unchanged).
bool SharpenBitmap(Bitmap& picture, double amount, double radius);
bool SharpenDeep(DeepPicture& picture, double amount, double radius);

}  // namespace rastello
