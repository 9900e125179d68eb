#include "app/thumbnails.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRunnable>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/qt_image.h"
#include "core/colour_profile.h"
#include "core/deep_picture.h"
#include "core/exif.h"
#include "core/failure.h"
#include "core/file_io.h"
#include "core/image.h"
#include "core/resize.h"
#include "formats/formats.h"
#include "readers/jpeg.h"
#include "readers/jpeg_facts.h"
#include "readers/load_picture.h"

namespace rastello {
namespace {

// Whole-picture decodes may need hundreds of megabytes each: one at a time.
QSemaphore& FullDecodes() {
  static QSemaphore gate(1);
  return gate;
}

constexpr std::int64_t kHeavyPixels = 25'000'000;

QString LastReason() {
  QString reason = QString::fromStdString(DescribeLastFailure());
  ClearFailure();
  return reason;
}

std::pair<int, int> Fitted(int width, int height, int side) {
  const double scale = std::min(1.0, static_cast<double>(side) / std::max({width, height, 1}));
  return {std::max(1, static_cast<int>(std::lround(width * scale))), std::max(1, static_cast<int>(std::lround(height * scale)))};
}

// EXIF's orientation applied, as the outputs are turned.
QImage Upright(const QImage& picture, int orientation) {
  QTransform turn;
  switch (orientation) {
    case 2: turn.scale(-1, 1); break;
    case 3: turn.rotate(180); break;
    case 4: turn.scale(1, -1); break;
    case 5: turn.scale(-1, 1).rotate(90); break;
    case 6: turn.rotate(90); break;
    case 7: turn.scale(1, -1).rotate(90); break;
    case 8: turn.rotate(270); break;
    default: return picture;
  }
  return picture.transformed(turn);
}

// A small bitmap in sRGB (its profile applied), upright, at most side × side.
QImage Shown(std::shared_ptr<Bitmap> bitmap, const PictureFacts& facts, int side) {
  if (!facts.iccProfile.empty()) {
    switch (InspectProfile(facts.iccProfile)) {
      case ProfileKind::Rgb: ConvertToSrgb(*bitmap, facts.iccProfile); break;
      case ProfileKind::Grey: ConvertGreyToSrgb(*bitmap, facts.iccProfile); break;
      default: break;
    }
  }
  Image image;
  image.width = static_cast<std::int16_t>(bitmap->width);
  image.height = static_cast<std::int16_t>(bitmap->height);
  image.depth = static_cast<std::int8_t>(bitmap->depth);
  image.bitmap = std::move(bitmap);
  QImage picture = ImageToQImage(image);
  if (picture.width() > side || picture.height() > side)
    picture = picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return Upright(picture, facts.orientation);
}

bool AllGrey(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x)
      if (qRed(row[x]) != qGreen(row[x]) || qGreen(row[x]) != qBlue(row[x])) return false;
  }
  return true;
}

void TakeMetadata(const PictureFacts& source, FileFacts& facts) {
  facts.hasProfile = !source.iccProfile.empty();
  if (facts.hasProfile) facts.profile = QString::fromStdString(ProfileDescription(source.iccProfile)).trimmed();
  facts.orientation = source.orientation;
  facts.exif = !source.exif.empty();
  facts.xmp = !source.xmp.empty();
  facts.gps = facts.exif && ExifHasGps(source.exif);
}

QString FormatName(const std::string& path, bool camera) {
  const std::string extension = PictureExtension(path);
  const FormatDescriptor* byName = nullptr;
  for (const FormatDescriptor* format : Formats())
    for (const SourceExtension& e : format->extensions)
      if (e.extension == extension && !byName) byName = format;
  if (camera && byName) return QString::fromUtf8(byName->group.data(), static_cast<qsizetype>(byName->group.size()));
  QFile file(QString::fromStdString(path));
  QByteArray head;
  if (file.open(QIODevice::ReadOnly)) head = file.read(4096);
  const FormatDescriptor* byContent =
      FormatOfContent(ByteView(reinterpret_cast<const std::uint8_t*>(head.constData()), static_cast<std::size_t>(head.size())));
  const FormatDescriptor* format = byContent ? byContent : byName;
  return format ? QString::fromUtf8(format->group.data(), static_cast<qsizetype>(format->group.size())) : QString();
}

// JPEG files: the embedded thumbnail when it shows the whole picture large
// enough, else a decode at 1/8 (or 1/4, 1/2) of the size.
bool JpegThumbnail(ByteView file, int side, Thumbnail& result) {
  const ScaledJpeg header = DecodeJpegScaled(file, 0);
  if (header.fullWidth <= 0 || header.fullHeight <= 0) return false;
  // A progressive picture keeps all its coefficients while it is read: a
  // large one waits its turn with the whole-picture decodes.
  const bool heavy = header.progressive && std::int64_t{header.fullWidth} * header.fullHeight > kHeavyPixels;
  if (heavy) FullDecodes().acquire();
  const auto release = qScopeGuard([heavy] {
    if (heavy) FullDecodes().release();
  });
  PictureFacts source;
  ReadJpegFacts(file, source);
  FileFacts& facts = result.facts;
  facts.read = true;
  facts.format = QStringLiteral("JPEG");
  facts.jpegMode = header.progressive ? 2 : 1;
  facts.width = header.fullWidth;
  facts.height = header.fullHeight;
  facts.bits = 8;
  facts.channels = header.components;
  facts.cmyk = header.components == 4;
  TakeMetadata(source, facts);
  // A thumbnail of another shape has bars, or shows a crop: not used.
  const std::vector<std::uint8_t> embedded = source.exif.empty() ? std::vector<std::uint8_t>() : ExifThumbnail(source.exif);
  if (!embedded.empty()) {
    ScaledJpeg small = DecodeJpegScaled(embedded, side);
    if (small.bitmap && std::max(small.bitmap->width, small.bitmap->height) >= std::min(side, std::max(facts.width, facts.height)) &&
        std::abs(static_cast<double>(small.bitmap->width) / small.bitmap->height -
                 static_cast<double>(facts.width) / facts.height) < 0.02 * facts.width / facts.height) {
      PictureFacts shown;
      shown.orientation = source.orientation;  // the thumbnail is stored as the picture is
      result.picture = Shown(std::move(small.bitmap), shown, side);
      result.route = QStringLiteral("exif");
      return true;
    }
    ClearFailure();
  }
  ScaledJpeg scaled = DecodeJpegScaled(file, side);
  if (!scaled.bitmap) return false;
  result.picture = Shown(std::move(scaled.bitmap), source, side);
  result.route = QStringLiteral("scaled");
  return true;
}

}  // namespace

Thumbnail MakeThumbnail(const std::string& path, int side, std::int64_t pixelLimit) {
  Thumbnail result;
  {
    // JPEG by its signature, whatever the name says.
    QFile file(QString::fromStdString(path));
    char mark[3] = {};
    if (file.open(QIODevice::ReadOnly) && file.read(mark, 3) == 3 && static_cast<unsigned char>(mark[0]) == 0xFF &&
        static_cast<unsigned char>(mark[1]) == 0xD8 && static_cast<unsigned char>(mark[2]) == 0xFF) {
      file.close();
      if (std::optional<SourceFile> bytes = SourceFile::Read(path)) {
        if (JpegThumbnail(ByteView(bytes->data(), bytes->size()), side, result)) return result;
        result = Thumbnail();
      }
      ClearFailure();
    }
  }
  // Everything else is read whole, one at a time and within the limit, and
  // shrunk before anything else is done to it. A camera raw file gives its
  // preview where that is large enough.
  FullDecodes().acquire();
  const QSemaphoreReleaser release(FullDecodes());
  const PixelLimitScope limit(pixelLimit);
  int rawWidth = 0, rawHeight = 0;
  const PreviewScope preview(true, [&](int width, int height) {
    rawWidth = width;
    rawHeight = height;
    return Fitted(width, height, side);
  });
  ImageTable table;
  const bool loaded = LoadPicture(table, path) != 0;
  const std::shared_ptr<Image> image = loaded ? table.Edit(kWorkingImage) : nullptr;
  if (!image || (!image->bitmap && !image->icon && !image->deep)) {
    result.facts.failure = loaded ? QStringLiteral("no picture") : LastReason();
    ClearFailure();
    return result;
  }
  FileFacts& facts = result.facts;
  facts.read = true;
  facts.width = image->width;
  facts.height = image->height;
  facts.frames = std::max(1, static_cast<int>(image->frameCount));
  facts.pages = std::max(1, static_cast<int>(image->pageCount));
  TakeMetadata(image->facts, facts);
  const bool camera = rawWidth > 0 && image->decoderId == kIdJpeg;
  if (camera) {
    // The preview stands in for the picture: say the picture's size, as stored.
    const bool across = image->facts.orientation >= 5;
    facts.width = across ? rawHeight : rawWidth;
    facts.height = across ? rawWidth : rawHeight;
    facts.channels = 3;
    facts.bits = image->facts.sourceBits > 8 ? image->facts.sourceBits : 16;
    result.route = QStringLiteral("preview");
  } else {
    result.route = QStringLiteral("full");
  }
  facts.format = FormatName(path, camera || rawWidth > 0);
  if (image->deep) {
    facts.channels = image->deep->channels;
    facts.bits = image->facts.sourceBits;
    result.picture = TableImage(table, kWorkingImage);
    if (result.picture.width() > side || result.picture.height() > side)
      result.picture = result.picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    result.picture = Upright(result.picture, image->facts.orientation);
  } else if (image->bitmap) {
    const auto [width, height] = Fitted(image->bitmap->width, image->bitmap->height, side);
    std::shared_ptr<Bitmap> small = ResizeBitmap(*image->bitmap, width, height);
    if (!small) {
      result.facts = FileFacts();
      result.facts.failure = LastReason();
      return result;
    }
    image->bitmap.reset();  // the large one goes before the small one is worked on
    result.picture = Shown(std::move(small), image->facts, side);
    if (!camera) {
      const int depth = image->originalDepth;
      facts.channels = depth >= 32 ? 4 : depth >= 24 ? 3 : 1;
      facts.bits = depth >= 24 ? image->facts.sourceBits : depth;
      facts.palette = depth <= 8 && !AllGrey(result.picture);
      if (depth <= 8 && !facts.palette && facts.bits == 0) facts.bits = 8;
    }
  } else {
    result.picture = TableImage(table, kWorkingImage);
    if (result.picture.width() > side || result.picture.height() > side)
      result.picture = result.picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    facts.channels = 4;
    facts.bits = 8;
  }
  ClearFailure();
  return result;
}

ThumbnailLoader::ThumbnailLoader(int side, QObject* parent)
    : QObject(parent), side_(side), maker_(MakeThumbnail) {
  // Few threads, below the window's and the run's: thumbnails are a nicety.
  pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 3));
  pool_.setThreadPriority(QThread::LowPriority);
  pool_.setExpiryTimeout(5000);
}

ThumbnailLoader::~ThumbnailLoader() {
  CancelAll();
  pool_.clear();
  pool_.waitForDone();
}

ThumbnailLoader::Stamp ThumbnailLoader::StampOf(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return {};
  return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

const Thumbnail* ThumbnailLoader::Cached(const QString& path) const {
  const auto found = cache_.constFind(path);
  return found == cache_.constEnd() ? nullptr : &found->thumbnail;
}

const Thumbnail* ThumbnailLoader::Request(const QString& path) {
  const Stamp stamp = StampOf(path);
  if (const auto found = cache_.constFind(path); found != cache_.constEnd() && found->stamp == stamp) {
    ++hits_;
    return &found->thumbnail;
  }
  if (const auto waiting = pending_.constFind(path); waiting != pending_.constEnd() && waiting->stamp == stamp)
    return nullptr;
  Cancel(path);
  auto token = std::make_shared<std::atomic<bool>>(false);
  pending_.insert(path, Work{stamp, token});
  const std::string file = path.toUtf8().toStdString();
  pool_.start([this, path, file, token, stamp, maker = maker_, side = side_, limit = pixelLimit_] {
    if (token->load()) return;
    Thumbnail made = maker(file, side, limit);
    if (token->load()) return;
    // Delivered on the window's thread; dropped with this object if it is gone.
    QMetaObject::invokeMethod(
        this, [this, path, token, stamp, made = std::move(made)]() mutable { Deliver(path, token, stamp, std::move(made)); },
        Qt::QueuedConnection);
  });
  return nullptr;
}

void ThumbnailLoader::Deliver(const QString& path, const std::shared_ptr<std::atomic<bool>>& token, const Stamp& stamp,
                              Thumbnail thumbnail) {
  const auto waiting = pending_.find(path);
  if (waiting == pending_.end() || waiting->cancelled != token) return;  // cancelled, or asked for again since
  pending_.erase(waiting);
  cache_.insert(path, Entry{stamp, std::move(thumbnail)});
  ++made_;
  emit ready(path);
}

void ThumbnailLoader::Cancel(const QString& path) {
  const auto waiting = pending_.find(path);
  if (waiting == pending_.end()) return;
  waiting->cancelled->store(true);
  pending_.erase(waiting);
}

void ThumbnailLoader::CancelAll() {
  for (const Work& work : pending_) work.cancelled->store(true);
  pending_.clear();
}

}  // namespace rastello
