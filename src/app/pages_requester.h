#pragma once
// Options ▸ Pages and resolution…: which pages of multipage TIFF and PDF
// sources are converted, and the resolution PDF pages and SVG drawings are
// drawn at. A small requester in the look of the program's own.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "convert/page_selection.h"

class QLineEdit;
class QPushButton;
class QSpinBox;

namespace rastello {

struct PagesChoice {
  PageSelection pages;  // none given: the first page, plainly named
  int dpi = 150;
  friend bool operator==(const PagesChoice&, const PagesChoice&) = default;
};

class PagesRequester : public QDialog {
 public:
  PagesRequester(QWidget* owner, const PagesChoice& choice, const std::function<QString(const char*)>& text);
  // None while the page list does not read.
  std::optional<PagesChoice> Choice() const;

 private:
  QLineEdit* pages_ = nullptr;
  QSpinBox* dpi_ = nullptr;
  QPushButton* ok_ = nullptr;
};

// Modal; the choice, or none when the user cancelled.
std::optional<PagesChoice> AskPages(QWidget* owner, const PagesChoice& choice,
                                    const std::function<QString(const char*)>& text);

// "Pages: 2-4, 300 dpi" for the line under the format controls; empty for
// the first page at the usual resolution.
QString PagesSummary(const PagesChoice& choice, const std::function<QString(const char*)>& text);

}  // namespace rastello
