#include "app/edits_preview.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/qt_image.h"
#include "convert/prepare_picture.h"
#include "core/failure.h"
#include "core/image.h"
#include "core/resize.h"
#include "readers/load_picture.h"

namespace rastello {
namespace {

// The work's largest side at full size: the source, or what resize and
// pad make of it.
double LargestSide(const JobOptions& job, int width, int height) {
  double largest = std::max(width, height);
  const ResizeSpec& r = job.resize;
  if (r.mode == ResizeMode::Percent) largest = std::max(largest, largest * r.percent / 100);
  if (r.mode != ResizeMode::Off && r.mode != ResizeMode::Percent) largest = std::max({largest, double(r.width), double(r.height)});
  const EditSpec& e = job.edits;
  if (e.pad) largest = std::max({largest, double(e.pad->first), double(e.pad->second)});
  if (e.padRatio.IsSet()) {
    const double stretch = std::max(double(e.padRatio.across) / e.padRatio.down, double(e.padRatio.down) / e.padRatio.across);
    largest = std::min(largest * stretch, double(kMaxImageSide));
  }
  return largest;
}

int Shrunk(double length, double scale) { return std::max(1, static_cast<int>(std::lround(length * scale))); }

// The job's pixel lengths at the decode's scale; percentages and ratios stay.
JobOptions ScaledJob(JobOptions job, double scale) {
  EditSpec& e = job.edits;
  if (e.crop) {
    for (CropLength* side : {&e.crop->width, &e.crop->height})
      if (!side->percent) side->value = Shrunk(side->value, scale);
    for (CropLength* offset : {&e.crop->x, &e.crop->y})
      if (!offset->percent) offset->value = std::lround(offset->value * scale);
  }
  if (e.pad) e.pad = std::pair{Shrunk(e.pad->first, scale), Shrunk(e.pad->second, scale)};
  // The watermark's size is a share of the picture; its margin and the
  // sharpening's radius are pixels (the radius no finer than it may be).
  e.watermarkMargin = static_cast<int>(std::lround(e.watermarkMargin * scale));
  e.sharpenRadius = std::max(0.2, e.sharpenRadius * scale);
  ResizeSpec& r = job.resize;
  if (r.width > 0) r.width = Shrunk(r.width, scale);
  if (r.height > 0) r.height = Shrunk(r.height, scale);
  return job;
}

QString Reason(const std::string& reason) { return QString::fromStdString(reason); }

}  // namespace

QImage RenderEditsPreview(const std::string& path, const JobOptions& job, int side, std::string* reason) {
  constexpr int kWorkSide = 480;
  ImageTable table;
  if (!LoadPicture(table, path)) {
    if (reason) *reason = DescribeLastFailure();
    ClearFailure();
    return QImage();
  }
  // Upright and in sRGB, 8 bits a channel, alpha kept.
  JobOptions upright;
  upright.format = OutputFormat::Png;
  upright.depth = 32;
  upright.bits = 8;
  upright.autoOrient = job.autoOrient;
  if (!PrepareWorkingImage(table, upright, path, reason)) return QImage();
  const std::shared_ptr<Image> image = table.Edit(kWorkingImage);
  if (!image || !image->bitmap) {
    if (reason) *reason = "no picture";
    return QImage();
  }
  const int width = image->bitmap->width, height = image->bitmap->height;
  const double scale = std::min(1.0, kWorkSide / LargestSide(job, width, height));
  if (scale < 1.0) {
    std::shared_ptr<Bitmap> small = ResizeBitmap(*image->bitmap, Shrunk(width, scale), Shrunk(height, scale));
    if (!small) {
      if (reason) *reason = DescribeLastFailure();
      ClearFailure();
      return QImage();
    }
    image->width = static_cast<std::int16_t>(small->width);
    image->height = static_cast<std::int16_t>(small->height);
    image->bitmap = std::move(small);
    image->frameCount = 1;
    image->animation.reset();
  }
  // The edits as the output has them: a pad is transparent only where it keeps alpha.
  const bool alpha = OutputKeepsAlpha(job);
  JobOptions edit = ScaledJob(job, scale);
  edit.format = OutputFormat::Png;
  edit.depth = alpha ? 32 : 24;
  edit.bits = 8;
  edit.autoOrient = false;
  edit.keepProfile = edit.keepMetadata = false;
  if (!PrepareWorkingImage(table, edit, path, reason)) return QImage();
  QImage shown = TableImage(table, kWorkingImage);
  if (shown.isNull()) {
    if (reason) *reason = "no picture";
    return shown;
  }
  if (!alpha && shown.hasAlphaChannel()) {
    // Flattened as the writers do, onto white without a background.
    const std::int32_t c = job.background.value_or(0xFFFFFF);
    QImage flat(shown.size(), QImage::Format_RGB32);
    flat.fill(QColor(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF));
    QPainter painter(&flat);
    painter.drawImage(0, 0, shown);
    painter.end();
    shown = flat;
  }
  if (shown.width() > side || shown.height() > side)
    shown = shown.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return shown;
}

EditsPreviewer::EditsPreviewer(int side, std::function<void(const QImage&, const QString&)> ready, QObject* parent)
    : QObject(parent), side_(side), ready_(std::move(ready)), worker_(std::make_unique<NewestRequestWorker>()) {}

void EditsPreviewer::Request(const QString& path, const JobOptions& job) {
  worker_->Request([this, path = path.toStdString(), job]() -> NewestRequestWorker::Delivery {
    std::string reason;
    const QImage picture = RenderEditsPreview(path, job, side_, &reason);
    return [this, picture, text = Reason(reason)] { ready_(picture, text); };
  });
}

}  // namespace rastello
