#include "app/name_template_requester.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>

#include "app/qt_text.h"
#include "app/requester.h"
#include "convert/conversion_job.h"
#include "convert/name_template.h"

namespace rastello {
namespace {

constexpr int kWidth = 520;
constexpr int kHeight = 250;

}  // namespace

QString ExampleOutputName(const QString& pattern, const JobOptions& given, bool* valid) {
  std::string error;
  const std::string text = FromQString(pattern.trimmed());
  const bool readable = NameTemplate::Parse(text, &error).has_value();
  if (valid) *valid = readable;
  if (!readable) return ToQString(error);
  JobOptions options = ApplyTagConditions(given);
  options.nameTemplate = text;
  options.saveToSource = false;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const NameContext context{.size = PictureSize{1920, 1080},
                            .row = 0,
                            .date = LocalNameDate(now.time_since_epoch().count())};
  const OutputStem stem = OutputStemFor(options, {}, "Holiday/IMG_0042.heic", context);
  return QDir::toNativeSeparators(ToQString(stem.base + stem.extension));
}

NameTemplateRequester::NameTemplateRequester(QWidget* owner, const QString& pattern, const JobOptions& options,
                                             const std::function<QString(const char*)>& text)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      options_(options),
      text_(text) {
  // The question requester's colours, font and button band.
  const RequesterStyle style = StyleForPalette(StyleOf(RequesterKind::Question), palette());
  setWindowTitle(text("tOptNAMESTITLE"));
  setFixedSize(kWidth, kHeight);
  FillBackground(this, style.backColor);
  if (style.font) setFont(*style.font);

  pattern_ = new QLineEdit(this);
  pattern_->setObjectName("pattern");
  pattern_->setPlaceholderText(QStringLiteral("{stem}"));
  pattern_->setGeometry(10, 10, kWidth - 20, 27);
  example_ = new QLabel(this);
  example_->setObjectName("example");
  example_->setWordWrap(true);
  example_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  example_->setTextFormat(Qt::PlainText);
  example_->setGeometry(10, 45, kWidth - 20, 40);
  auto* hint = new QLabel(text("tOptNAMESHINT"), this);
  hint->setWordWrap(true);
  hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  hint->setTextFormat(Qt::PlainText);
  hint->setGeometry(10, 90, kWidth - 20, kHeight - 130);
  QFont small = font();
  small.setBold(false);
  hint->setFont(small);
  example_->setFont(small);

  ok_ = AddOkCancelFoot(this, kWidth, kHeight, style, text("tGenOK"), text("tOptRESIZECANCEL"),
                        [this] { return Pattern().has_value(); });

  pattern_->setText(pattern);
  connect(pattern_, &QLineEdit::textChanged, this, [this] { Update(); });
  Update();

  if (owner) move(owner->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

void NameTemplateRequester::Update() {
  bool valid = false;
  const QString example = ExampleOutputName(pattern_->text(), options_, &valid);
  example_->setText(valid ? text_("tOptNAMESEXAMPLE") + " " + example : example);
  ok_->setEnabled(valid);
}

std::optional<QString> NameTemplateRequester::Pattern() const {
  const QString pattern = pattern_->text().trimmed();
  if (!NameTemplate::Parse(FromQString(pattern), nullptr)) return std::nullopt;
  return pattern;
}

std::optional<QString> AskNameTemplate(QWidget* owner, const QString& pattern, const JobOptions& options,
                                       const std::function<QString(const char*)>& text) {
  NameTemplateRequester requester(owner, pattern, options, text);
  requester.setWindowModality(Qt::ApplicationModal);
  if (requester.exec() != 1) return std::nullopt;
  return requester.Pattern();
}

}  // namespace rastello
