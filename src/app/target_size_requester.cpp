#include "app/target_size_requester.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>

#include "app/qt_text.h"
#include "app/requester.h"
#include "convert/target_size.h"
#include "formats/formats.h"

namespace rastello {
namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 160;

// "JPEG, WebP, …": the formats that can aim at a size, by their list names.
QString TargetFormatNames() {
  QStringList names;
  for (const OutputFormatInfo& info : OutputFormats()) {
    if (!TakesTargetSize(info.format)) continue;
    QString name = ToQString(info.listText);
    for (const char* end : {" - ", " ("})
      if (const qsizetype at = name.indexOf(QString::fromLatin1(end)); at > 0) name.truncate(at);
    names << name;
  }
  return names.join(QStringLiteral(", "));
}

}  // namespace

TargetSizeRequester::TargetSizeRequester(QWidget* owner, std::int64_t bytes,
                                         const std::function<QString(const char*)>& text)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
  // The question requester's colours, font and button band.
  const RequesterStyle style = StyleForPalette(StyleOf(RequesterKind::Question), palette());
  setWindowTitle(text("tOptTARGETTITLE"));
  setFixedSize(kWidth, kHeight);
  FillBackground(this, style.backColor);
  if (style.font) setFont(*style.font);

  on_ = new QCheckBox(text("tOptTARGETON"), this);
  on_->setObjectName("on");
  on_->setGeometry(10, 10, 270, 27);
  size_ = new QLineEdit(this);
  size_->setObjectName("size");
  size_->setGeometry(285, 10, kWidth - 295, 27);
  auto* hint = new QLabel(text("tOptTARGETHINT") + " " + TargetFormatNames(), this);
  hint->setWordWrap(true);
  hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  hint->setGeometry(10, 45, kWidth - 20, kHeight - 85);
  QFont small = font();
  small.setBold(false);
  hint->setFont(small);

  if (style.lineKind >= 1 && style.lineKind <= 3) {
    auto* band = new QWidget(this);
    band->setGeometry(0, kHeight - 35, kWidth, 35);
    FillBackground(band, style.lineColor);
  }
  auto* cancel = new QPushButton(text("tOptRESIZECANCEL"), this);
  cancel->setObjectName("negative");
  cancel->setGeometry(kWidth - 95, kHeight - 30, 90, 25);
  cancel->setAutoDefault(false);
  ok_ = new QPushButton(text("tGenOK"), this);
  ok_->setObjectName("affirmative");
  ok_->setGeometry(kWidth - 190, kHeight - 30, 90, 25);
  ok_->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
  connect(ok_, &QPushButton::clicked, this, [this] {
    if (Bytes()) done(1);
  });

  on_->setChecked(bytes > 0);
  size_->setText(FileSizeText(bytes > 0 ? bytes : 200 * 1024));
  connect(on_, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(size_, &QLineEdit::textChanged, this, [this] { UpdateEnabled(); });
  UpdateEnabled();

  if (owner) move(owner->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

void TargetSizeRequester::UpdateEnabled() {
  size_->setEnabled(on_->isChecked());
  ok_->setEnabled(Bytes().has_value());
}

std::optional<std::int64_t> TargetSizeRequester::Bytes() const {
  if (!on_->isChecked()) return 0;
  return ParseFileSize(size_->text().trimmed().toStdString());
}

std::optional<std::int64_t> AskTargetSize(QWidget* owner, std::int64_t bytes,
                                          const std::function<QString(const char*)>& text) {
  TargetSizeRequester requester(owner, bytes, text);
  requester.setWindowModality(Qt::ApplicationModal);
  if (requester.exec() != 1) return std::nullopt;
  return requester.Bytes();
}

QString FileSizeText(std::int64_t bytes) {
  constexpr std::int64_t kK = 1024, kM = 1024 * 1024;
  if (bytes >= kM && bytes % kM == 0) return QString::number(bytes / kM) + 'M';
  // Tenths of a megabyte read as the command line writes them (1.5M).
  if (bytes >= kM && bytes * 10 % kM == 0) return QString::number(static_cast<double>(bytes) / kM, 'f', 1) + 'M';
  if (bytes >= kK && bytes % kK == 0) return QString::number(bytes / kK) + 'K';
  return QString::number(bytes);
}

QString TargetSizeSummary(std::int64_t bytes, const std::function<QString(const char*)>& text) {
  return text("tOptTARGETACTIVE") + " " + FileSizeText(bytes);
}

}  // namespace rastello
