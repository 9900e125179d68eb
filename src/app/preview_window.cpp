#include "app/preview_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/failure_text.h"
#include "app/preview_worker.h"
#include "app/qt_image.h"
#include "app/requester.h"
#include "convert/conversion_job.h"
#include "convert/output_bytes.h"
#include "convert/prepare_picture.h"
#include "core/failure.h"
#include "core/file_io.h"
#include "core/file_time.h"
#include "core/image.h"
#include "core/native_path.h"
#include "readers/load_picture.h"

namespace rastello {
namespace {

constexpr int kSettleMs = 150;
constexpr double kLeastScale = 1.0 / 64, kMostScale = 32;

// The source as it looks: upright where asked, in sRGB, 8 bits a channel,
// within the run's pixel limit.
QImage DecodeSource(const std::string& path, const JobOptions& job, std::string* reason) {
  ImageTable table;
  if (!LoadSource(table, path, reason, job.maxPixels)) return QImage();
  JobOptions upright;
  upright.format = OutputFormat::Png;
  upright.depth = 32;
  upright.bits = 8;
  upright.autoOrient = job.autoOrient;
  if (!PrepareWorkingImage(table, upright, path, reason)) return QImage();
  return TableImage(table, kWorkingImage);
}

// The written bytes read back as a file of the output's type would be:
// from memory where a reader takes them so, else through a temporary file
// named with the format's extension.
QImage DecodeOutput(const std::vector<std::uint8_t>& bytes, OutputFormat format) {
  ImageTable table;
  ClearFailure();
  if (table.DecodeImageMemory(kWorkingImage, ByteView(bytes.data(), bytes.size())) != 0)
    return TableImage(table, kWorkingImage);
  ClearFailure();
  namespace fs = std::filesystem;
  static std::atomic<unsigned> serial{0};
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) return QImage();
  const fs::path path = folder / ("rastello-preview-" + std::to_string(QCoreApplication::applicationPid()) + "-" +
                                  std::to_string(serial++) + std::string(FormatInfo(format).extension));
  QImage shown;
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out) {
      ImageTable file;
      if (LoadPicture(file, Utf8FromPath(path)) != 0) shown = TableImage(file, kWorkingImage);
      ClearFailure();
    }
  }
  fs::remove(path, ec);
  return shown;
}

QImage CachedSource(const std::string& path, const JobOptions& job, PreviewSourceCache* cache, std::string* reason) {
  if (!cache) return DecodeSource(path, job, reason);
  const std::optional<std::filesystem::file_time_type> modified = FileModifiedTime(path);
  if (!modified || cache->path != path || cache->modified != modified || cache->autoOrient != job.autoOrient ||
      cache->maxPixels != job.maxPixels) {
    cache->reason.clear();
    cache->picture = DecodeSource(path, job, &cache->reason);
    cache->path = path;
    cache->modified = modified;
    cache->autoOrient = job.autoOrient;
    cache->maxPixels = job.maxPixels;
  }
  *reason = cache->reason;
  return cache->picture;
}

QString Bytes(std::int64_t bytes) {
  return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// A checkerboard under pictures with alpha, as image programs show it.
void PaintChecks(QPainter& painter, const QRectF& area) {
  constexpr int kCheck = 8;
  const QRect cells = area.toAlignedRect();
  painter.save();
  painter.setClipRect(area, Qt::IntersectClip);
  for (int y = cells.top(); y < cells.bottom(); y += kCheck)
    for (int x = cells.left(); x < cells.right(); x += kCheck)
      painter.fillRect(x, y, kCheck, kCheck,
                       ((x - cells.left()) / kCheck + (y - cells.top()) / kCheck) % 2 ? QColor(204, 204, 204)
                                                                                       : QColor(255, 255, 255));
  painter.restore();
}

}  // namespace

PreviewPictures RenderPreview(const std::string& path, const JobOptions& job, PreviewSourceCache* cache) {
  PreviewPictures result;
  result.sourceBytes = FileSize(path);
  std::string sourceReason;
  result.before = CachedSource(path, job, cache, &sourceReason);
  if (result.before.isNull()) {
    // Unreadable: the run's own reason says why.
    result.reason = sourceReason.empty() ? "the reader refused the file" : sourceReason;
    return result;
  }
  OutputBytes output = RenderOutputBytes(path, job);
  result.picture = output.picture;
  result.lossless = output.lossless;
  result.warning = std::move(output.warning);
  result.visualDistance = output.visualDistance;
  if (!output.made) {
    result.reason = std::move(output.reason);
    return result;
  }
  result.bytes = std::move(output.bytes);
  result.after = DecodeOutput(result.bytes, job.format);
  if (result.after.isNull()) result.reason = "the written bytes cannot be read back";
  return result;
}

// ---------------------------------------------------------------------------

SplitView::SplitView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setMinimumSize(160, 120);
  setFocusPolicy(Qt::WheelFocus);
}

void SplitView::SetPictures(const QImage& before, const QImage& after) {
  const QSizeF was = FrameSize();
  before_ = QPixmap::fromImage(before);
  after_ = QPixmap::fromImage(after);
  // A new frame size starts in the middle again; the same keeps the place.
  if (FrameSize() != was) centre_ = QPointF(FrameSize().width() / 2, FrameSize().height() / 2);
  KeepCentreInside();
  update();
}

void SplitView::SetCaptions(const QString& before, const QString& after) {
  beforeCaption_ = before;
  afterCaption_ = after;
  update();
}

void SplitView::SetDivider(double fraction) {
  divider_ = std::clamp(fraction, 0.0, 1.0);
  update();
}

void SplitView::FitToWindow() {
  fitted_ = true;
  centre_ = QPointF(FrameSize().width() / 2, FrameSize().height() / 2);
  update();
  if (viewChanged) viewChanged();
}

double SplitView::Scale() const { return fitted_ ? FitScale() : scale_; }

void SplitView::SetScale(double scale) {
  fitted_ = false;
  scale_ = std::clamp(scale, kLeastScale, kMostScale);
  KeepCentreInside();
  update();
  if (viewChanged) viewChanged();
}

QSizeF SplitView::FrameSize() const {
  const QPixmap& frame = after_.isNull() ? before_ : after_;
  return frame.isNull() ? QSizeF() : QSizeF(frame.size());
}

double SplitView::FitScale() const {
  const QSizeF frame = FrameSize();
  if (frame.isEmpty()) return 1;
  // Small pictures grow to fill the room too, their pixels kept sharp.
  return std::min(width() / frame.width(), height() / frame.height());
}

QRectF SplitView::FrameRect() const {
  const QSizeF frame = FrameSize();
  const double scale = Scale();
  const QPointF centre = fitted_ ? QPointF(frame.width() / 2, frame.height() / 2) : centre_;
  return QRectF(width() / 2.0 - centre.x() * scale, height() / 2.0 - centre.y() * scale, frame.width() * scale,
                frame.height() * scale);
}

void SplitView::KeepCentreInside() {
  // A picture larger than the room pans only as far as its edges.
  const QSizeF frame = FrameSize();
  const double scale = Scale();
  if (frame.isEmpty() || scale <= 0) return;
  const double halfWidth = width() / 2.0 / scale, halfHeight = height() / 2.0 / scale;
  const auto inside = [](double value, double half, double length) {
    return half * 2 >= length ? length / 2 : std::clamp(value, half, length - half);
  };
  centre_ = QPointF(inside(centre_.x(), halfWidth, frame.width()), inside(centre_.y(), halfHeight, frame.height()));
}

bool SplitView::NearDivider(const QPointF& at) const { return std::abs(at.x() - divider_ * width()) <= 6; }

void SplitView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window).darker(125));
  const QRectF frame = FrameRect();
  const double scale = Scale();
  // Pixels stay sharp from 100 % up, so the encoding's faults show.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1);
  const double split = divider_ * width();
  const auto draw = [&](const QPixmap& picture, const QRectF& clip) {
    if (picture.isNull()) return;
    painter.save();
    painter.setClipRect(clip);
    // The before side fills the after's frame as far as its own shape lets it.
    const QSizeF fitted = QSizeF(picture.size()).scaled(frame.size(), Qt::KeepAspectRatio);
    const QRectF target(frame.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    if (picture.hasAlphaChannel()) PaintChecks(painter, target.intersected(clip));
    painter.drawPixmap(target, picture, QRectF(picture.rect()));
    painter.restore();
  };
  draw(before_, QRectF(0, 0, split, height()));
  draw(after_, QRectF(split, 0, width() - split, height()));
  // The divider, readable on light and dark pictures.
  painter.setPen(QPen(QColor(0, 0, 0, 160), 3));
  painter.drawLine(QPointF(split, 0), QPointF(split, height()));
  painter.setPen(QPen(Qt::white, 1));
  painter.drawLine(QPointF(split, 0), QPointF(split, height()));
  const auto caption = [&](const QString& text, bool left) {
    if (text.isEmpty()) return;
    const QFontMetrics metrics(font());
    const QRect box(0, 0, metrics.horizontalAdvance(text) + 12, metrics.height() + 6);
    const QRect placed = box.translated(left ? 6 : width() - 6 - box.width(), 6);
    painter.fillRect(placed, QColor(0, 0, 0, 150));
    painter.setPen(Qt::white);
    painter.drawText(placed, Qt::AlignCenter, text);
  };
  caption(beforeCaption_, true);
  caption(afterCaption_, false);
}

void SplitView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  drag_ = NearDivider(event->position()) ? Drag::Divider : Drag::Pan;
  dragFrom_ = event->position();
  if (drag_ == Drag::Divider) SetDivider(event->position().x() / std::max(1, width()));
}

void SplitView::mouseMoveEvent(QMouseEvent* event) {
  if (drag_ == Drag::None) {
    setCursor(NearDivider(event->position()) ? Qt::SplitHCursor : Qt::OpenHandCursor);
    return;
  }
  if (drag_ == Drag::Divider) {
    SetDivider(event->position().x() / std::max(1, width()));
    return;
  }
  // Panning: the picture follows the hand.
  if (fitted_) {
    scale_ = FitScale();
    centre_ = QPointF(FrameSize().width() / 2, FrameSize().height() / 2);
    fitted_ = false;
  }
  const QPointF moved = event->position() - dragFrom_;
  dragFrom_ = event->position();
  centre_ -= moved / Scale();
  KeepCentreInside();
  update();
}

void SplitView::mouseReleaseEvent(QMouseEvent*) { drag_ = Drag::None; }

void SplitView::wheelEvent(QWheelEvent* event) {
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0 || FrameSize().isEmpty()) return;
  // The picture point under the pointer stays under it.
  const double was = Scale();
  const QRectF frame = FrameRect();
  const QPointF under = (event->position() - frame.topLeft()) / was;
  const double now = std::clamp(was * std::pow(1.25, steps), kLeastScale, kMostScale);
  fitted_ = false;
  scale_ = now;
  centre_ = under + (QPointF(width() / 2.0, height() / 2.0) - event->position()) / now;
  KeepCentreInside();
  update();
  if (viewChanged) viewChanged();
  event->accept();
}

void SplitView::resizeEvent(QResizeEvent*) { KeepCentreInside(); }

void SplitView::keyPressEvent(QKeyEvent* event) {
  // The keyboard's way to the same: + and - zoom, 0 fits, 1 is 100 %,
  // the arrows pan, Shift with them moves the divider.
  const double step = 48 / Scale();
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: SetScale(Scale() * 1.25); break;
    case Qt::Key_Minus: SetScale(Scale() / 1.25); break;
    case Qt::Key_0: FitToWindow(); break;
    case Qt::Key_1: SetScale(1 / devicePixelRatioF()); break;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const int dx = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
      const int dy = event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1 : 0;
      if (shift) {
        SetDivider(divider_ + dx * 0.05);
        break;
      }
      if (fitted_) return;  // the whole picture is in view
      centre_ += QPointF(dx * step, dy * step);
      KeepCentreInside();
      update();
      break;
    }
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

// ---------------------------------------------------------------------------

PreviewWindow::PreviewWindow(QWidget* owner, std::function<QString(const char*)> text)
    : QDialog(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint),
      text_(std::move(text)),
      cache_(std::make_shared<PreviewSourceCache>()),
      worker_(std::make_unique<NewestRequestWorker>()) {
  // The information requester's colours and font, as the program's other windows.
  const RequesterStyle style = StyleForPalette(StyleOf(RequesterKind::Info), palette());
  FillBackground(this, style.backColor);
  if (style.font) setFont(*style.font);
  setModal(false);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(6);
  sizes_ = new QLabel(this);
  sizes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_ = new QLabel(this);
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  view_ = new SplitView(this);
  view_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  column->addWidget(sizes_);
  column->addWidget(view_, 1);
  column->addWidget(status_);
  auto* buttons = new QHBoxLayout;
  fit_ = new QPushButton(this);
  actual_ = new QPushButton(this);
  close_ = new QPushButton(this);
  for (QPushButton* button : {fit_, actual_}) {
    button->setCheckable(true);
    button->setAutoDefault(false);
  }
  fit_->setChecked(true);
  fit_->setObjectName("fit");
  actual_->setObjectName("actual");
  close_->setObjectName("close");
  buttons->addWidget(fit_);
  buttons->addWidget(actual_);
  buttons->addStretch(1);
  buttons->addWidget(close_);
  column->addLayout(buttons);
  connect(fit_, &QPushButton::clicked, this, [this] { view_->FitToWindow(); });
  // 100 %: one picture pixel a device pixel, also on a HiDPI screen.
  connect(actual_, &QPushButton::clicked, this, [this] { view_->SetScale(1 / view_->devicePixelRatioF()); });
  connect(close_, &QPushButton::clicked, this, [this] { close(); });
  view_->viewChanged = [this] {
    fit_->setChecked(view_->Fitted());
    actual_->setChecked(!view_->Fitted() && view_->Scale() == 1 / view_->devicePixelRatioF());
  };

  settle_ = new QTimer(this);
  settle_->setSingleShot(true);
  settle_->setInterval(kSettleMs);
  connect(settle_, &QTimer::timeout, this, [this] { Start(); });
  resize(720, 560);
  ApplyTexts();
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::Schedule(const QString& path, const JobOptions& job) {
  path_ = path;
  job_ = job;
  settle_->start();
}

bool PreviewWindow::Busy() const { return settle_->isActive() || worker_->Busy(); }

void PreviewWindow::Start() {
  if (path_.isEmpty()) {
    Show(QString(), PreviewPictures());
    return;
  }
  working_ = true;
  UpdateLines();
  worker_->Request([this, path = path_, job = job_, cache = cache_]() -> NewestRequestWorker::Delivery {
    auto pictures = std::make_shared<PreviewPictures>(RenderPreview(path.toStdString(), job, cache.get()));
    return [this, path, pictures] { Show(path, std::move(*pictures)); };
  });
}

void PreviewWindow::Show(const QString& path, PreviewPictures pictures) {
  working_ = false;
  shownPath_ = path;
  shown_ = std::move(pictures);
  view_->SetPictures(shown_.before, shown_.after);
  UpdateLines();
}

void PreviewWindow::ApplyTexts() {
  setWindowTitle(T("tPrevTITLE"));
  view_->SetCaptions(T("tPrevBEFORE"), T("tPrevAFTER"));
  fit_->setText(T("tPrevFIT"));
  actual_->setText(T("tPrevACTUAL"));
  close_->setText(T("tPresetCLOSE"));
  UpdateLines();
}

void PreviewWindow::UpdateLines() {
  const auto failure = [this](const std::string& reason) {
    return TranslateFailureReason(QString::fromStdString(reason), [this](const QString& key) {
      return text_(key.toLatin1().constData());
    });
  };
  QString sizes;
  if (!shown_.bytes.empty()) {
    sizes = T("tPrevSIZE").arg(Bytes(static_cast<std::int64_t>(shown_.bytes.size())));
    if (shown_.sourceBytes > 0)
      sizes += "   " + T("tPrevRATIO")
                          .arg(QLocale().toString(100.0 * static_cast<double>(shown_.bytes.size()) /
                                                      static_cast<double>(shown_.sourceBytes),
                                                  'f', 1))
                          .arg(Bytes(shown_.sourceBytes));
    if (!shown_.after.isNull()) sizes += "   " + QString("%1 × %2").arg(shown_.after.width()).arg(shown_.after.height());
    if (shown_.lossless) sizes += "   " + T("tPrevLOSSLESS");
    // The visual distance, where the bytes were measured against the source.
    if (shown_.visualDistance)
      sizes += "   " + T("tPrevDISTANCE").arg(QLocale().toString(*shown_.visualDistance, 'f', 2));
  }
  sizes_->setText(sizes);
  QString status;
  if (working_)
    status = T("tPrevWORKING");
  else if (shownPath_.isEmpty())
    status = T("tPrevNOFILE");
  else if (!shown_.picture)
    status = T("tPrevRAW");
  else if (shown_.before.isNull())
    status = T("tPrevCANNOTREAD") + " " + failure(shown_.reason);
  else if (shown_.after.isNull() && !shown_.bytes.empty())
    status = T("tPrevCANNOTSHOW");
  else if (shown_.after.isNull())
    status = T("tPrevNOAFTER") + " " + failure(shown_.reason);
  else if (!shown_.warning.empty())
    status = QString::fromStdString(shown_.warning);
  status_->setText(status);
}

void PreviewWindow::done(int result) {
  QDialog::done(result);
  if (closed) closed();
}

}  // namespace rastello
