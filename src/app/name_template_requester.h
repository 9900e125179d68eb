#pragma once
// Options ▸ Output names…: the name template, with a live example of the
// name it gives. A small requester in the look of the program's own, like
// the Target file size… requester.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "convert/job_options.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace rastello {

class NameTemplateRequester : public QDialog {
 public:
  // `options` give the format, quality, depth and tags of the example.
  NameTemplateRequester(QWidget* owner, const QString& pattern, const JobOptions& options,
                        const std::function<QString(const char*)>& text);
  // The template typed, trimmed; none while it cannot be read.
  std::optional<QString> Pattern() const;

 private:
  void Update();

  JobOptions options_;
  std::function<QString(const char*)> text_;
  QLineEdit* pattern_ = nullptr;
  QLabel* example_ = nullptr;
  QPushButton* ok_ = nullptr;
};

// Modal; the template chosen (empty for the usual names), or none when the
// user cancelled.
std::optional<QString> AskNameTemplate(QWidget* owner, const QString& pattern, const JobOptions& options,
                                       const std::function<QString(const char*)>& text);

// The name one photo would get: "Holiday/IMG_0042.heic", 1920 x 1080, first
// in the list, taken today; the error message when the template cannot be read.
QString ExampleOutputName(const QString& pattern, const JobOptions& options, bool* valid = nullptr);

}  // namespace rastello
