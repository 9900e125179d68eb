#include "app/target_size_requester.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>

#include "app/qt_text.h"
#include "app/requester.h"
#include "convert/target_size.h"
#include "convert/visual_target.h"
#include "formats/formats.h"

namespace rastello {
namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 160;
constexpr int kVisualHeight = 230;  // a longer hint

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

// The requesters' common look: a tick and a field on one line, a hint under
// them, Cancel and OK in the button band. Answers the OK button.
QPushButton* BuildRequester(QDialog& dialog, int height, QCheckBox*& on, QLineEdit*& field, const QString& title,
                            const QString& onText, const QString& hintText,
                            const std::function<QString(const char*)>& text) {
  const RequesterStyle style = StyleForPalette(StyleOf(RequesterKind::Question), dialog.palette());
  dialog.setWindowTitle(title);
  dialog.setFixedSize(kWidth, height);
  FillBackground(&dialog, style.backColor);
  if (style.font) dialog.setFont(*style.font);
  on = new QCheckBox(onText, &dialog);
  on->setObjectName("on");
  on->setGeometry(10, 10, 270, 27);
  field = new QLineEdit(&dialog);
  field->setGeometry(285, 10, kWidth - 295, 27);
  auto* hint = new QLabel(hintText, &dialog);
  hint->setWordWrap(true);
  hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  hint->setGeometry(10, 45, kWidth - 20, height - 85);
  QFont small = dialog.font();
  small.setBold(false);
  hint->setFont(small);
  if (style.lineKind >= 1 && style.lineKind <= 3) {
    auto* band = new QWidget(&dialog);
    band->setGeometry(0, height - 35, kWidth, 35);
    FillBackground(band, style.lineColor);
  }
  auto* cancel = new QPushButton(text("tOptRESIZECANCEL"), &dialog);
  cancel->setObjectName("negative");
  cancel->setGeometry(kWidth - 95, height - 30, 90, 25);
  cancel->setAutoDefault(false);
  auto* ok = new QPushButton(text("tGenOK"), &dialog);
  ok->setObjectName("affirmative");
  ok->setGeometry(kWidth - 190, height - 30, 90, 25);
  ok->setDefault(true);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(0); });
  return ok;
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

  ok_ = AddOkCancelFoot(this, kWidth, kHeight, style, text("tGenOK"), text("tOptRESIZECANCEL"),
                        [this] { return Bytes().has_value(); });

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

VisualQualityRequester::VisualQualityRequester(QWidget* owner, double distance,
                                               const std::function<QString(const char*)>& text)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
  ok_ = BuildRequester(*this, kVisualHeight, on_, distance_, text("tOptVISUALTITLE"), text("tOptVISUALON"),
                       text("tOptVISUALHINT") + " " + TargetFormatNames(), text);
  distance_->setObjectName("distance");
  connect(ok_, &QPushButton::clicked, this, [this] {
    if (Distance()) done(1);
  });
  on_->setChecked(distance > 0);
  distance_->setText(QString::fromStdString(VisualDistanceText(distance > 0 ? distance : 1.0)));
  connect(on_, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(distance_, &QLineEdit::textChanged, this, [this] { UpdateEnabled(); });
  UpdateEnabled();
  if (owner) move(owner->geometry().center() - QPoint(kWidth / 2, kVisualHeight / 2));
}

void VisualQualityRequester::UpdateEnabled() {
  distance_->setEnabled(on_->isChecked());
  ok_->setEnabled(Distance().has_value());
}

std::optional<double> VisualQualityRequester::Distance() const {
  if (!on_->isChecked()) return 0.0;
  return ParseVisualDistance(distance_->text().trimmed().toStdString());
}

std::optional<double> AskVisualQuality(QWidget* owner, double distance, const std::function<QString(const char*)>& text) {
  VisualQualityRequester requester(owner, distance, text);
  requester.setWindowModality(Qt::ApplicationModal);
  if (requester.exec() != 1) return std::nullopt;
  return requester.Distance();
}

QString VisualQualitySummary(double distance, const std::function<QString(const char*)>& text) {
  return text("tOptVISUALACTIVE") + " " + QString::fromStdString(VisualDistanceText(distance));
}

}  // namespace rastello
