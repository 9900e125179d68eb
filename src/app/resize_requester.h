#pragma once
// The Resize… requester of the Options menu, in the look of the program's
// own requesters: the mode (off, fit inside, width, height, percent), the
// numbers and "Never enlarge".
#include <QDialog>
#include <functional>
#include <optional>

#include "convert/resize_request.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace rastello {

class ResizeRequester : public QDialog {
 public:
  // `text` gives a catalogue key's text.
  ResizeRequester(QWidget* owner, const ResizeSpec& current, const std::function<QString(const char*)>& text);
  ResizeSpec Chosen() const;

 private:
  void UpdateEnabled();

  QComboBox* mode_ = nullptr;
  QSpinBox* width_ = nullptr;
  QSpinBox* height_ = nullptr;
  QSpinBox* percent_ = nullptr;
  QCheckBox* neverEnlarge_ = nullptr;
};

// Modal; the chosen resize, or none when the user cancelled.
std::optional<ResizeSpec> AskResize(QWidget* owner, const ResizeSpec& current,
                                    const std::function<QString(const char*)>& text);

// The line under the format controls: "Resize: fit inside 1920 × 1080", ...;
// empty when off.
QString ResizeSummary(const ResizeSpec& spec, const std::function<QString(const char*)>& text);

}  // namespace rastello
