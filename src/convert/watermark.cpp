#include "convert/watermark.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "convert/conversion_job.h"
#include "convert/prepare_picture.h"
#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/overlay.h"
#include "core/picture_edits.h"
#include "core/resize.h"
#include "core/sharpen.h"

namespace rastello {
namespace {

bool OutOfMemory(std::string* reason) {
  if (reason) *reason = DescribeLastFailure();
  return false;
}

// The largest size of a w x h picture's proportions inside boxW x boxH,
// at least one pixel a side.
std::pair<int, int> FitInside(int w, int h, double boxW, double boxH) {
  const double scale = std::min(boxW / w, boxH / h);
  return {static_cast<int>(std::clamp<long long>(std::llround(w * scale), 1, kMaxImageSide)),
          static_cast<int>(std::clamp<long long>(std::llround(h * scale), 1, kMaxImageSide))};
}


// The image's own pixels to change in place: shared pixels are copied.
bool OwnPixels(Image& image, std::string* reason) {
  if (image.deep && image.deep.use_count() > 1) {
    std::shared_ptr<DeepPicture> copy = CropDeep(*image.deep, {0, 0, image.deep->width, image.deep->height});
    if (!copy) return OutOfMemory(reason);
    image.deep = std::move(copy);
  } else if (!image.deep && image.bitmap.use_count() > 1) {
    std::shared_ptr<Bitmap> copy = CropBitmap(*image.bitmap, {0, 0, image.bitmap->width, image.bitmap->height});
    if (!copy) return OutOfMemory(reason);
    image.bitmap = std::move(copy);
  }
  return true;
}

// A grey deep picture as colour, for a watermark that has some.
std::unique_ptr<DeepPicture> ColourOf(const DeepPicture& grey) {
  const int channels = grey.HasAlpha() ? 4 : 3;
  std::unique_ptr<DeepPicture> out = CreateDeepPicture(grey.width, grey.height, channels, grey.significantBits);
  if (!out) return nullptr;
  for (int y = 0; y < grey.height; ++y) {
    const std::uint16_t* s = grey.Row(y);
    std::uint16_t* d = out->Row(y);
    for (int x = 0; x < grey.width; ++x, s += grey.channels, d += channels) {
      d[0] = d[1] = d[2] = s[0];
      if (channels == 4) d[3] = s[1];
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<const Watermark> LoadWatermark(const std::string& path, std::string* reason) {
  ImageTable table;
  const DeepSamplesScope eightBits(false);
  if (!LoadSource(table, path, reason)) return nullptr;
  JobOptions upright;
  upright.format = OutputFormat::Png;
  upright.depth = 32;
  upright.bits = 8;
  if (!PrepareWorkingImage(table, upright, path, reason)) return nullptr;
  const std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  if (!image || !image->bitmap) {
    if (reason) *reason = "it holds no picture";
    return nullptr;
  }
  const Bitmap& pixels = *image->bitmap;
  auto mark = std::make_shared<Watermark>();
  if (pixels.depth == 32) {
    mark->pixels = image->bitmap;
  } else {
    std::shared_ptr<Bitmap> opaque = PadBitmap(pixels, pixels.width, pixels.height, 0, 0, 0, true);
    if (!opaque) {
      if (reason) *reason = DescribeLastFailure();
      return nullptr;
    }
    mark->pixels = std::move(opaque);
  }
  mark->colour = HasColour(*mark->pixels);
  return mark;
}

bool LoadRunWatermark(JobOptions& options, std::string* reason) {
  const std::string& path = options.edits.watermark;
  if (path.empty() || options.watermark) return true;
  std::string why;
  options.watermark = LoadWatermark(path, &why);
  if (options.watermark) return true;
  if (reason) *reason = "cannot read the watermark '" + path + "': " + why;
  return false;
}

WatermarkLayout LayoutWatermark(const EditSpec& plan, int markWidth, int markHeight, int width, int height) {
  WatermarkLayout layout;
  if (markWidth < 1 || markHeight < 1 || width < 1 || height < 1) return layout;
  const double side = std::max(1.0, std::round(plan.watermarkSize * std::min(width, height) / 100));
  std::tie(layout.width, layout.height) = FitInside(markWidth, markHeight, side, side);
  const int margin = std::max(0, plan.watermarkMargin);
  if (plan.watermarkTile) {
    std::tie(layout.width, layout.height) =
        FitInside(layout.width, layout.height, std::min(layout.width, width), std::min(layout.height, height));
    layout.x = margin / 2 < width ? margin / 2 : 0;
    layout.y = margin / 2 < height ? margin / 2 : 0;
    layout.stepX = static_cast<int>(std::min<std::int64_t>(std::int64_t{layout.width} + margin, kMaxImageSide));
    layout.stepY = static_cast<int>(std::min<std::int64_t>(std::int64_t{layout.height} + margin, kMaxImageSide));
    layout.columns = static_cast<int>((std::int64_t{width} - layout.x + layout.stepX - 1) / layout.stepX);
    layout.rows = static_cast<int>((std::int64_t{height} - layout.y + layout.stepY - 1) / layout.stepY);
    return layout;
  }
  const std::int64_t roomX = std::int64_t{width} - 2 * std::int64_t{margin};
  const std::int64_t roomY = std::int64_t{height} - 2 * std::int64_t{margin};
  const double fitX = static_cast<double>(std::max<std::int64_t>(1, std::min<std::int64_t>(roomX, width)));
  const double fitY = static_cast<double>(std::max<std::int64_t>(1, std::min<std::int64_t>(roomY, height)));
  if (layout.width > fitX || layout.height > fitY)
    std::tie(layout.width, layout.height) = FitInside(layout.width, layout.height, fitX, fitY);
  const Gravity g = PlacesWatermark(plan.watermarkGravity) ? plan.watermarkGravity : Gravity::Centre;
  layout.x = roomX >= layout.width ? margin + GravityAcross(g, static_cast<int>(roomX - layout.width))
                                   : GravityAcross(g, width - layout.width);
  layout.y = roomY >= layout.height ? margin + GravityDown(g, static_cast<int>(roomY - layout.height))
                                    : GravityDown(g, height - layout.height);
  return layout;
}

bool LayWatermark(Image& image, const EditSpec& plan, const Watermark& mark, std::string* reason) {
  if ((!image.bitmap && !image.deep) || !mark.pixels || plan.watermarkOpacity <= 0) return true;
  if (!OwnPixels(image, reason)) return false;
  const int width = image.deep ? image.deep->width : image.bitmap->width;
  const int height = image.deep ? image.deep->height : image.bitmap->height;
  const Bitmap& source = *mark.pixels;
  const WatermarkLayout layout = LayoutWatermark(plan, source.width, source.height, width, height);
  std::shared_ptr<const Bitmap> scaled = mark.pixels;
  if (layout.width != source.width || layout.height != source.height) {
    scaled = ResizeBitmap(source, layout.width, layout.height);
    if (!scaled) return OutOfMemory(reason);
  }
  if (image.deep && image.deep->IsGrey() && mark.colour) {
    std::shared_ptr<DeepPicture> colour = ColourOf(*image.deep);
    if (!colour) return OutOfMemory(reason);
    image.deep = std::move(colour);
  }
  const double opacity = std::clamp(plan.watermarkOpacity, 0, 100) / 100.0;
  for (int row = 0; row < layout.rows; ++row)
    for (int column = 0; column < layout.columns; ++column) {
      const int x = static_cast<int>(std::min<std::int64_t>(layout.x + std::int64_t{column} * layout.stepX, width));
      const int y = static_cast<int>(std::min<std::int64_t>(layout.y + std::int64_t{row} * layout.stepY, height));
      if (image.deep)
        DrawOver(*image.deep, *scaled, x, y, opacity);
      else
        DrawOver(*image.bitmap, *scaled, x, y, opacity);
    }
  return true;
}

bool SharpenImage(Image& image, const EditSpec& plan, std::string* reason) {
  if ((!image.bitmap && !image.deep) || !plan.sharpen) return true;
  if (!OwnPixels(image, reason)) return false;
  const bool done = image.deep ? SharpenDeep(*image.deep, plan.sharpenAmount, plan.sharpenRadius)
                               : SharpenBitmap(*image.bitmap, plan.sharpenAmount, plan.sharpenRadius);
  return done || OutOfMemory(reason);
}

}  // namespace rastello
