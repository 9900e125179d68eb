#pragma once
// The last two edits before the flattening: a watermark laid over the
// picture, and sharpening. The watermark file is read once for a run
// (LoadRunWatermark), and scaled for each picture to the size asked.
#include <memory>
#include <string>

#include "convert/edits.h"
#include "convert/job_options.h"
#include "core/image.h"

namespace rastello {

struct Watermark {
  std::shared_ptr<const Bitmap> pixels;  // 32-bit, straight alpha, upright, in sRGB
  bool colour = false;                   // not only greys
};

// Reads a picture file as a watermark: its first frame turned upright and
// its colours brought to sRGB, alpha kept. Null with the reader's reason.
std::shared_ptr<const Watermark> LoadWatermark(const std::string& path, std::string* reason);

// Reads the watermark `options.edits` names into options.watermark, unless
// there is none or it is read already. False with a reason for the user
// ("cannot read the watermark 'logo.png': ...").
bool LoadRunWatermark(JobOptions& options, std::string* reason);

// Where the watermark goes on a width x height picture: its scaled size,
// and the first copy's top left corner; with tiling, copies follow every
// `stepX` / `stepY` pixels across and down (`columns` x `rows` of them).
struct WatermarkLayout {
  int width = 1, height = 1;
  int x = 0, y = 0;
  int stepX = 1, stepY = 1;
  int columns = 1, rows = 1;
};
// The watermark (markWidth x markHeight) fitted inside a square of
// plan.watermarkSize % of the picture's shorter side, then within the
// margins (a watermark larger than the picture is scaled down to it; the
// margins go where not even one pixel would be left); placed by
// plan.watermarkGravity (the content-led gravities centre). Tiles start half
// a margin from the top left corner, a margin apart.
WatermarkLayout LayoutWatermark(const EditSpec& plan, int markWidth, int markHeight, int width, int height);

// The steps on image number 1's pixels (8-bit or deep); false with
// `reason` when memory runs out.
bool LayWatermark(Image& image, const EditSpec& plan, const Watermark& mark, std::string* reason);
bool SharpenImage(Image& image, const EditSpec& plan, std::string* reason);

}  // namespace rastello
