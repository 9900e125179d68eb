#pragma once
// The preview: the selected file before and after the window's settings,
// side by side in one frame with a divider between them. The "after" side
// is the decode of the bytes a run would write, made in memory on a worker
// thread; the window never waits for it.
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/job_options.h"

class QLabel;
class QPushButton;
class QTimer;

namespace rastello {

class NewestRequestWorker;

// What one request made: both pictures, the output's bytes and sizes.
struct PreviewPictures {
  QImage before;  // the source upright, in sRGB; null when it cannot be read
  QImage after;   // the decode of `bytes`; null when there are none or they cannot be read back
  std::vector<std::uint8_t> bytes;  // what a run would write
  std::int64_t sourceBytes = -1;    // the source file's size; -1 when unknown
  bool picture = true;              // false: the format is a raw export, nothing to show
  bool lossless = false;            // a JPEG's blocks moved as they are
  std::string reason;               // why there is no "after" (the engine's words)
  std::string warning;              // what the run's report would add
  std::optional<double> visualDistance;  // of the written picture to the source, where measured
};

// The last source decoded, kept for the next change of settings, when only
// the "after" side changes. Used by one thread at a time.
struct PreviewSourceCache {
  std::string path;
  std::optional<std::filesystem::file_time_type> modified;
  bool autoOrient = true;
  std::int64_t maxPixels = -1;
  QImage picture;
  std::string reason;
};

// The source and the bytes a run with `job` would write for it, decoded
// back. Runs on any thread; `cache` may be null.
PreviewPictures RenderPreview(const std::string& path, const JobOptions& job, PreviewSourceCache* cache = nullptr);

// Before on the left of the divider, after on the right, both in the
// after's frame. Fit to the room, or any zoom (the wheel), panned by
// dragging; the divider moves where it is dragged.
class SplitView : public QWidget {
 public:
  explicit SplitView(QWidget* parent = nullptr);

  void SetPictures(const QImage& before, const QImage& after);
  void SetCaptions(const QString& before, const QString& after);
  // The divider's place, 0 (all after) to 1 (all before) of the width.
  double Divider() const { return divider_; }
  void SetDivider(double fraction);
  bool Fitted() const { return fitted_; }
  void FitToWindow();
  // Screen pixels per picture pixel, as drawn now.
  double Scale() const;
  void SetScale(double scale);  // 1: one picture pixel a screen pixel
  // Where the frame is drawn, in the widget's pixels.
  QRectF FrameRect() const;
  // Called when fitting or the scale changes by the user's hand.
  std::function<void()> viewChanged;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QSizeF FrameSize() const;
  double FitScale() const;
  void KeepCentreInside();
  bool NearDivider(const QPointF& at) const;

  QPixmap before_, after_;
  QString beforeCaption_, afterCaption_;
  double divider_ = 0.5;
  bool fitted_ = true;
  double scale_ = 1;
  QPointF centre_;  // the picture point shown at the widget's centre
  enum class Drag { None, Divider, Pan } drag_ = Drag::None;
  QPointF dragFrom_;
};

class PreviewWindow : public QDialog {
 public:
  PreviewWindow(QWidget* owner, std::function<QString(const char*)> text);
  ~PreviewWindow() override;

  // Shows `path` as `job` would write it once the settings have been still
  // for a moment; a later call replaces a waiting one. An empty path shows
  // that there is nothing to preview.
  void Schedule(const QString& path, const JobOptions& job);
  void ApplyTexts();
  // A request waiting or being made (for tests that wait for quiet).
  bool Busy() const;
  // Called when the user closes the window.
  std::function<void()> closed;

  SplitView* View() const { return view_; }
  QLabel* SizeLine() const { return sizes_; }
  QLabel* StatusLine() const { return status_; }
  const PreviewPictures& Shown() const { return shown_; }
  QString ShownPath() const { return shownPath_; }

 protected:
  // Every way of closing (the close box, Escape, Close) ends here.
  void done(int result) override;

 private:
  void Start();
  void Show(const QString& path, PreviewPictures pictures);
  void UpdateLines();
  QString T(const char* key) const { return text_(key); }

  std::function<QString(const char*)> text_;
  SplitView* view_ = nullptr;
  QLabel* sizes_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* fit_ = nullptr;
  QPushButton* actual_ = nullptr;
  QPushButton* close_ = nullptr;
  QTimer* settle_ = nullptr;
  QString path_;
  JobOptions job_;
  bool working_ = false;
  QString shownPath_;
  PreviewPictures shown_;
  std::shared_ptr<PreviewSourceCache> cache_;  // the worker's alone
  std::unique_ptr<NewestRequestWorker> worker_;  // last: stopped before the fields it reads go
};

}  // namespace rastello
