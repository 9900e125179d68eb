#pragma once
// Options ▸ Target file size…: the lossy outputs are written at the highest
// quality whose file fits a size. Options ▸ Visual quality…: at the lowest
// whose decode stays within a Butteraugli distance. Small requesters in the
// look of the program's own, like the Resize… requester.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace rastello {

class TargetSizeRequester : public QDialog {
 public:
  // `bytes` 0: none. `text` gives a catalogue key's text.
  TargetSizeRequester(QWidget* owner, std::int64_t bytes, const std::function<QString(const char*)>& text);
  // The size chosen: 0 for none; none while the typed size is no size.
  std::optional<std::int64_t> Bytes() const;

 private:
  void UpdateEnabled();

  QCheckBox* on_ = nullptr;
  QLineEdit* size_ = nullptr;
  QPushButton* ok_ = nullptr;
};

// Modal; the size chosen (0 for none), or none when the user cancelled.
std::optional<std::int64_t> AskTargetSize(QWidget* owner, std::int64_t bytes,
                                          const std::function<QString(const char*)>& text);

// "200K", "1.5M" or plain bytes, as the size field and the command line take it.
QString FileSizeText(std::int64_t bytes);
// "Target size: 200K" for the line under the format controls.
QString TargetSizeSummary(std::int64_t bytes, const std::function<QString(const char*)>& text);

class VisualQualityRequester : public QDialog {
 public:
  // `distance` 0: none.
  VisualQualityRequester(QWidget* owner, double distance, const std::function<QString(const char*)>& text);
  // The distance chosen: 0 for none; none while the typed one is no distance.
  std::optional<double> Distance() const;

 private:
  void UpdateEnabled();

  QCheckBox* on_ = nullptr;
  QLineEdit* distance_ = nullptr;
  QPushButton* ok_ = nullptr;
};

// Modal; the distance chosen (0 for none), or none when the user cancelled.
std::optional<double> AskVisualQuality(QWidget* owner, double distance, const std::function<QString(const char*)>& text);

// "Visual quality: 1.5" for the line under the format controls.
QString VisualQualitySummary(double distance, const std::function<QString(const char*)>& text);

}  // namespace rastello
