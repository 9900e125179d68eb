#pragma once
// Resampling a picture to another size: a separable Lanczos-3 filter, with
// alpha premultiplied while filtering so that transparent pixels leave no
// dark fringes on the edges of what is visible.
#include <memory>

#include "core/image.h"

namespace rastello {

// A new bitmap of width x height and the source's depth, or null (with the
// failure recorded) when the size is out of range or memory runs out.
std::unique_ptr<Bitmap> ResizeBitmap(const Bitmap& source, int width, int height);

struct DeepPicture;
// The same filter on 16-bit samples, in float, alpha premultiplied.
std::unique_ptr<DeepPicture> ResizeDeep(const DeepPicture& source, int width, int height);

}  // namespace rastello
