#include "app/pages_requester.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>

#include "app/requester.h"
#include "convert/job_options.h"

namespace rastello {
namespace {

constexpr int kWidth = 460;
constexpr int kHeight = 200;

std::optional<PageSelection> ReadPages(const QString& text) {
  const std::string typed = text.trimmed().toStdString();
  if (typed.empty()) return PageSelection();
  return ParsePageSelection(typed);
}

}  // namespace

PagesRequester::PagesRequester(QWidget* owner, const PagesChoice& choice,
                               const std::function<QString(const char*)>& text)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
  const RequesterStyle style = StyleForPalette(StyleOf(RequesterKind::Question), palette());
  setWindowTitle(text("tOptPAGESTITLE"));
  setFixedSize(kWidth, kHeight);
  FillBackground(this, style.backColor);
  if (style.font) setFont(*style.font);

  auto* pagesLabel = new QLabel(text("tOptPAGESLIST"), this);
  pagesLabel->setGeometry(10, 10, 110, 27);
  pages_ = new QLineEdit(this);
  pages_->setObjectName("pages");
  pages_->setPlaceholderText(QStringLiteral("1"));
  pages_->setGeometry(125, 10, kWidth - 135, 27);
  auto* hint = new QLabel(text("tOptPAGESHINT"), this);
  hint->setWordWrap(true);
  hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  hint->setGeometry(10, 42, kWidth - 20, 78);
  QFont small = font();
  small.setBold(false);
  hint->setFont(small);
  auto* dpiLabel = new QLabel(text("tOptPAGESDPI"), this);
  dpiLabel->setWordWrap(true);
  dpiLabel->setGeometry(10, 125, kWidth - 115, 30);
  dpi_ = new QSpinBox(this);
  dpi_->setObjectName("dpi");
  dpi_->setRange(1, kMaxDpi);
  dpi_->setGeometry(kWidth - 100, 127, 90, 27);

  ok_ = AddOkCancelFoot(this, kWidth, kHeight, style, text("tGenOK"), text("tGenCANCEL"),
                        [this] { return Choice().has_value(); });

  pages_->setText(QString::fromStdString(PageSelectionText(choice.pages)));
  dpi_->setValue(choice.dpi);
  connect(pages_, &QLineEdit::textChanged, this, [this] {
    const bool good = Choice().has_value();
    pages_->setStyleSheet(good ? QString() : QStringLiteral("color: #d02020;"));
    ok_->setEnabled(good);
  });

  if (owner) move(owner->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

std::optional<PagesChoice> PagesRequester::Choice() const {
  const std::optional<PageSelection> pages = ReadPages(pages_->text());
  if (!pages) return std::nullopt;
  return PagesChoice{*pages, dpi_->value()};
}

std::optional<PagesChoice> AskPages(QWidget* owner, const PagesChoice& choice,
                                    const std::function<QString(const char*)>& text) {
  PagesRequester requester(owner, choice, text);
  requester.setWindowModality(Qt::ApplicationModal);
  if (requester.exec() != 1) return std::nullopt;
  return requester.Choice();
}

QString PagesSummary(const PagesChoice& choice, const std::function<QString(const char*)>& text) {
  const bool plainDpi = choice.dpi == JobOptions().dpi;
  if (!choice.pages.Given() && plainDpi) return {};
  QStringList parts;
  if (choice.pages.Given()) parts << QString::fromStdString(PageSelectionText(choice.pages));
  if (!plainDpi) parts << QString::number(choice.dpi) + QStringLiteral(" dpi");
  return text("tOptPAGESACTIVE") + " " + parts.join(QStringLiteral(", "));
}

}  // namespace rastello
