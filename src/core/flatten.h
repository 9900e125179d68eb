#pragma once
// Flattening a picture with alpha onto a background colour, for outputs
// that keep no alpha.
#include <cstdint>
#include <memory>

#include "core/image.h"

namespace rastello {

// One row of 32-bit pixels onto `background` (Rgb()), as 24-bit pixels.
void FlattenRow(const std::uint8_t* bgra, int width, std::int32_t background, std::uint8_t* bgr);

// A 24-bit copy of a 32-bit bitmap flattened onto `background`, or null
// (with the failure recorded) when memory runs out.
std::unique_ptr<Bitmap> FlattenBitmap(const Bitmap& source, std::int32_t background);

struct DeepPicture;
// A deep picture without its alpha, flattened onto `background` (Rgb(),
// each level widened to 16 bits); grey stays grey when the background is
// grey. Null (with the failure recorded) when memory runs out.
std::unique_ptr<DeepPicture> FlattenDeep(const DeepPicture& source, std::int32_t background);

}  // namespace rastello
