#pragma once
// Laying one picture over another as light mixes: both brought to linear
// light through tables, the overlay's alpha premultiplied, the result
// brought back to sRGB. 8-bit bitmaps and deep pictures alike.
#include <cstdint>

#include "core/image.h"

namespace rastello {

struct DeepPicture;

// sRGB samples to linear light (0..1), and back: the tables the blending
// uses, for the tests to check against. The way back rounds to the nearest
// level.
float LinearOf8(std::uint8_t sample);
float LinearOf16(std::uint16_t sample);
std::uint8_t Srgb8Of(float linear);
std::uint16_t Srgb16Of(float linear);

// Draws `overlay` (32-bit, straight alpha) over `target` with its top left
// corner at (x, y), rows counted from the top, its alpha times `opacity`
// (0..1); what falls outside the target is left out. A target with alpha
// keeps it as "over" makes it; a target without stays opaque. A grey deep
// target takes the overlay's luminance: widen it first to keep colour.
void DrawOver(Bitmap& target, const Bitmap& overlay, int x, int y, double opacity);
void DrawOver(DeepPicture& target, const Bitmap& overlay, int x, int y, double opacity);

// Whether the overlay has colour a grey target could not show.
bool HasColour(const Bitmap& overlay);

}  // namespace rastello
