#pragma once
// Options ▸ Edits…: crop, fill to a ratio, trim, pad, rotate, flip, a
// watermark and sharpening, in
// the look of the program's own requesters, with a small preview of one
// file of the list (the edits on a downscaled decode, made off the
// window's thread). Groups of controls are rows of one grid: a later edit
// adds its rows below the others.
#include <QDialog>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "convert/job_options.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace rastello {

class EditsPreviewer;

class EditsRequester : public QDialog {
 public:
  // `job` is the run as the window reads it (its edits are `job.edits`);
  // `previewPath` the file shown, empty for none. `text` gives a catalogue
  // key's text.
  EditsRequester(QWidget* owner, const JobOptions& job, const QString& previewPath,
                 const std::function<QString(const char*)>& text);
  ~EditsRequester() override;
  // The edits chosen; none while a field holds text that does not read.
  std::optional<EditSpec> Chosen() const;
  // The preview's label (its text when there is no picture), and the
  // newest picture as rendered (the label shows it fitted to its room).
  QLabel* PreviewLabel() const { return preview_; }
  const QImage& PreviewImage() const { return shown_; }
  bool PreviewBusy() const;

 private:
  void Load(const EditSpec& plan);
  void Changed();
  void RequestPreview();

  std::function<QString(const char*)> text_;
  JobOptions job_;
  QString previewPath_;
  QCheckBox* crop_ = nullptr;
  QLineEdit* cropBox_ = nullptr;
  QComboBox* ratio_ = nullptr;
  QCheckBox* fill_ = nullptr;
  QComboBox* gravity_ = nullptr;
  QCheckBox* trim_ = nullptr;
  QSpinBox* fuzz_ = nullptr;
  QComboBox* padMode_ = nullptr;
  QLineEdit* padValue_ = nullptr;
  QComboBox* rotate_ = nullptr;
  QComboBox* flip_ = nullptr;
  QCheckBox* watermark_ = nullptr;
  QLineEdit* watermarkFile_ = nullptr;
  QPushButton* watermarkChoose_ = nullptr;
  QComboBox* watermarkGravity_ = nullptr;
  QDoubleSpinBox* watermarkSize_ = nullptr;
  QSpinBox* watermarkOpacity_ = nullptr;
  QSpinBox* watermarkMargin_ = nullptr;
  QCheckBox* watermarkTile_ = nullptr;
  QCheckBox* sharpen_ = nullptr;
  QDoubleSpinBox* sharpenAmount_ = nullptr;
  QDoubleSpinBox* sharpenRadius_ = nullptr;
  QLabel* preview_ = nullptr;
  QImage shown_;
  QPushButton* ok_ = nullptr;
  QTimer* settle_ = nullptr;  // typing settles before a preview is asked for
  std::unique_ptr<EditsPreviewer> previewer_;
};

// Modal; the edits chosen, or none when the user cancelled.
std::optional<EditSpec> AskEdits(QWidget* owner, const JobOptions& job, const QString& previewPath,
                                 const std::function<QString(const char*)>& text);

// "Edits: Crop 50%x50%+0+0, Trim, …" for the line under the format
// controls; empty when no edit is on.
QString EditsSummary(const EditSpec& plan, const std::function<QString(const char*)>& text);

}  // namespace rastello
