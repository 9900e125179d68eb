#include "app/edits_requester.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "app/edits_preview.h"
#include "app/requester.h"

namespace rastello {
namespace {

constexpr int kPreviewSide = 240;
constexpr int kBand = 35;

// In Gravity's order.
constexpr const char* kGravityKeys[] = {"tOptGRAVCENTRE",    "tOptGRAVNORTH",     "tOptGRAVSOUTH",
                                        "tOptGRAVEAST",      "tOptGRAVWEST",      "tOptGRAVNORTHEAST",
                                        "tOptGRAVNORTHWEST", "tOptGRAVSOUTHEAST", "tOptGRAVSOUTHWEST",
                                        "tOptGRAVATTENTION", "tOptGRAVENTROPY"};
constexpr const char* kRatios[] = {"1:1", "4:3", "3:2", "16:9", "3:4", "2:3", "9:16"};
constexpr int kTurns[] = {0, 90, 180, 270};
enum PadMode { kNoPad, kPadSize, kPadRatio };

std::string Text(const QLineEdit* field) { return field->text().trimmed().toStdString(); }

// A box shows two decimals: while it shows the value it came with, that
// value is kept exactly.
double Kept(double shown, double original) {
  return QString::number(original, 'f', 2).toDouble() == shown ? original : shown;
}

// The field's text in the error colour while it does not read.
void MarkField(QWidget* field, bool good) {
  field->setStyleSheet(good ? QString() : QStringLiteral("color: #d02020;"));
}

}  // namespace

EditsRequester::EditsRequester(QWidget* owner, const JobOptions& job, const QString& previewPath,
                               const std::function<QString(const char*)>& text)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      text_(text),
      job_(job),
      previewPath_(previewPath) {
  // The question requester's colours, font and button band.
  const RequesterStyle style = StyleForPalette(StyleOf(RequesterKind::Question), palette());
  setWindowTitle(text("tOptEDITSTITLE"));
  FillBackground(this, style.backColor);
  if (style.font) setFont(*style.font);

  auto* form = new QWidget(this);
  auto* grid = new QGridLayout(form);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  int row = 0;
  auto label = [&](const char* key) {
    auto* l = new QLabel(text(key), form);
    grid->addWidget(l, row, 0);
    return l;
  };
  auto combo = [&](const char* name) {
    auto* c = new QComboBox(form);
    c->setObjectName(name);
    grid->addWidget(c, row, 1);
    return c;
  };

  // Cutting: a box, then a ratio (or the resize's, with Fill), placed by the gravity.
  crop_ = new QCheckBox(text("tOptEDITCROP"), form);
  crop_->setObjectName("crop");
  grid->addWidget(crop_, row, 0);
  cropBox_ = new QLineEdit(form);
  cropBox_->setObjectName("cropBox");
  cropBox_->setPlaceholderText(QStringLiteral("W x H + X + Y"));
  cropBox_->setToolTip(text("tOptEDITCROPHINT"));
  grid->addWidget(cropBox_, row++, 1);
  label("tOptEDITRATIO");
  ratio_ = combo("ratio");
  ratio_->setEditable(true);
  ratio_->setInsertPolicy(QComboBox::NoInsert);
  ratio_->addItem(text("tOptEDITNONE"));
  for (const char* r : kRatios) ratio_->addItem(QString::fromLatin1(r));
  ++row;
  fill_ = new QCheckBox(text("tOptEDITFILL"), form);
  fill_->setObjectName("fill");
  const bool fits = job.resize.mode == ResizeMode::Fit;
  fill_->setEnabled(fits);
  fill_->setToolTip(fits ? QString() : text("tOptEDITFILLHINT"));
  grid->addWidget(fill_, row++, 0, 1, 2);
  label("tOptEDITGRAVITY");
  gravity_ = combo("gravity");
  for (const char* key : kGravityKeys) gravity_->addItem(text(key));
  ++row;
  trim_ = new QCheckBox(text("tOptEDITTRIM"), form);
  trim_->setObjectName("trim");
  grid->addWidget(trim_, row, 0);
  auto* fuzzRow = new QHBoxLayout();
  fuzzRow->addWidget(new QLabel(text("tOptEDITFUZZ"), form));
  fuzz_ = new QSpinBox(form);
  fuzz_->setObjectName("fuzz");
  fuzz_->setRange(0, 255);
  fuzzRow->addWidget(fuzz_);
  fuzzRow->addStretch();
  grid->addLayout(fuzzRow, row++, 1);
  // After the resize: the pad, then the turn.
  label("tOptEDITPAD");
  auto* padRow = new QHBoxLayout();
  padMode_ = new QComboBox(form);
  padMode_->setObjectName("padMode");
  for (const char* key : {"tOptEDITNONE", "tOptEDITPADSIZE", "tOptEDITPADRATIO"}) padMode_->addItem(text(key));
  padRow->addWidget(padMode_);
  padValue_ = new QLineEdit(form);
  padValue_->setObjectName("padValue");
  padValue_->setMaximumWidth(110);
  padRow->addWidget(padValue_);
  grid->addLayout(padRow, row++, 1);
  label("tOptEDITROTATE");
  rotate_ = combo("rotate");
  for (int turn : kTurns) rotate_->addItem(QString::number(turn) + QStringLiteral("°"));
  ++row;
  label("tOptEDITFLIP");
  flip_ = combo("flip");
  for (const char* key : {"tOptEDITNONE", "tOptEDITFLIPH", "tOptEDITFLIPV"}) flip_->addItem(text(key));
  ++row;
  // Last, on the finished picture: the watermark, then the sharpening.
  const auto spinRow = [&](const char* key, QWidget* box) {
    label(key);
    auto* line = new QHBoxLayout();
    line->addWidget(box);
    line->addStretch();
    grid->addLayout(line, row++, 1);
  };
  watermark_ = new QCheckBox(text("tOptEDITWATERMARK"), form);
  watermark_->setObjectName("watermark");
  grid->addWidget(watermark_, row, 0);
  auto* fileRow = new QHBoxLayout();
  watermarkFile_ = new QLineEdit(form);
  watermarkFile_->setObjectName("watermarkFile");
  fileRow->addWidget(watermarkFile_);
  watermarkChoose_ = new QPushButton(text("tOptEDITWMCHOOSE"), form);
  watermarkChoose_->setObjectName("watermarkChoose");
  watermarkChoose_->setAutoDefault(false);
  fileRow->addWidget(watermarkChoose_);
  grid->addLayout(fileRow, row++, 1);
  label("tOptEDITWMGRAVITY");
  watermarkGravity_ = combo("watermarkGravity");
  for (int g = 0; g < static_cast<int>(std::size(kGravityKeys)); ++g)
    if (PlacesWatermark(static_cast<Gravity>(g))) watermarkGravity_->addItem(text(kGravityKeys[g]), g);
  ++row;
  watermarkSize_ = new QDoubleSpinBox(form);
  watermarkSize_->setObjectName("watermarkSize");
  watermarkSize_->setRange(0.1, 100);
  watermarkSize_->setDecimals(2);
  spinRow("tOptEDITWMSIZE", watermarkSize_);
  watermarkOpacity_ = new QSpinBox(form);
  watermarkOpacity_->setObjectName("watermarkOpacity");
  watermarkOpacity_->setRange(0, 100);
  spinRow("tOptEDITWMOPACITY", watermarkOpacity_);
  watermarkMargin_ = new QSpinBox(form);
  watermarkMargin_->setObjectName("watermarkMargin");
  watermarkMargin_->setRange(0, kMaxImageSide);
  spinRow("tOptEDITWMMARGIN", watermarkMargin_);
  watermarkTile_ = new QCheckBox(text("tOptEDITWMTILE"), form);
  watermarkTile_->setObjectName("watermarkTile");
  grid->addWidget(watermarkTile_, row++, 1);
  sharpen_ = new QCheckBox(text("tOptEDITSHARPEN"), form);
  sharpen_->setObjectName("sharpen");
  grid->addWidget(sharpen_, row++, 0, 1, 2);
  sharpenAmount_ = new QDoubleSpinBox(form);
  sharpenAmount_->setObjectName("sharpenAmount");
  sharpenAmount_->setRange(0.01, 5);
  sharpenAmount_->setDecimals(2);
  sharpenAmount_->setSingleStep(0.1);
  spinRow("tOptEDITSHARPENAMOUNT", sharpenAmount_);
  sharpenRadius_ = new QDoubleSpinBox(form);
  sharpenRadius_->setObjectName("sharpenRadius");
  sharpenRadius_->setRange(0.2, 10);
  sharpenRadius_->setDecimals(2);
  sharpenRadius_->setSingleStep(0.1);
  spinRow("tOptEDITSHARPENRADIUS", sharpenRadius_);
  grid->setRowStretch(row, 1);

  preview_ = new QLabel(this);
  preview_->setObjectName("preview");
  preview_->setFrameShape(QFrame::StyledPanel);
  preview_->setAlignment(Qt::AlignCenter);
  preview_->setWordWrap(true);
  preview_->setMargin(4);

  const QSize formSize = form->sizeHint().expandedTo(QSize(300, kPreviewSide));
  const int width = 10 + formSize.width() + 12 + kPreviewSide + 10;
  const int height = 10 + formSize.height() + 10 + kBand;
  form->setGeometry(10, 10, formSize.width(), formSize.height());
  preview_->setGeometry(width - 10 - kPreviewSide, 10, kPreviewSide, kPreviewSide);
  setFixedSize(width, height);

  if (style.lineKind >= 1 && style.lineKind <= 3) {
    auto* band = new QWidget(this);
    band->setGeometry(0, height - kBand, width, kBand);
    FillBackground(band, style.lineColor);
  }
  // Buttons as wide as their captions need, at least the usual 90.
  const auto button = [this](const QString& caption, const char* name) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    b->resize(std::max(90, b->sizeHint().width()), 25);
    b->setAutoDefault(false);
    return b;
  };
  auto* reset = button(text("tOptEDITRESET"), "reset");
  reset->move(5, height - 30);
  auto* cancel = button(text("tGenCANCEL"), "negative");
  cancel->move(width - 5 - cancel->width(), height - 30);
  ok_ = button(text("tGenOK"), "affirmative");
  ok_->move(cancel->x() - 5 - ok_->width(), height - 30);
  ok_->setDefault(true);
  connect(reset, &QPushButton::clicked, this, [this] { Load(EditSpec()); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
  connect(ok_, &QPushButton::clicked, this, [this] {
    if (Chosen()) done(1);
  });

  settle_ = new QTimer(this);
  settle_->setSingleShot(true);
  settle_->setInterval(150);
  connect(settle_, &QTimer::timeout, this, [this] { RequestPreview(); });
  if (!previewPath_.isEmpty())
    previewer_ = std::make_unique<EditsPreviewer>(kPreviewSide - 10, [this](const QImage& picture,
                                                                            const QString& reason) {
      shown_ = picture;
      if (picture.isNull()) {
        preview_->setPixmap(QPixmap());
        preview_->setText(text_("tOptEDITNOPREVIEW") + "\n" + reason);
        return;
      }
      // Fitted to the room: small pictures grow with their pixels kept sharp.
      const QSize room = preview_->contentsRect().size();
      const bool grows = picture.width() < room.width() && picture.height() < room.height();
      preview_->setPixmap(QPixmap::fromImage(picture.scaled(
          room, Qt::KeepAspectRatio, grows ? Qt::FastTransformation : Qt::SmoothTransformation)));
    });
  else
    preview_->setText(text("tOptEDITNOFILE"));

  Load(job.edits);
  for (QCheckBox* box : {crop_, fill_, trim_, watermark_, watermarkTile_, sharpen_})
    connect(box, &QCheckBox::toggled, this, [this] { Changed(); });
  for (QComboBox* list : {ratio_, gravity_, padMode_, rotate_, flip_, watermarkGravity_})
    connect(list, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
  connect(ratio_, &QComboBox::editTextChanged, this, [this] { Changed(); });
  for (QLineEdit* field : {cropBox_, padValue_, watermarkFile_})
    connect(field, &QLineEdit::textChanged, this, [this] { Changed(); });
  for (QSpinBox* box : {fuzz_, watermarkOpacity_, watermarkMargin_})
    connect(box, &QSpinBox::valueChanged, this, [this] { Changed(); });
  for (QDoubleSpinBox* box : {watermarkSize_, sharpenAmount_, sharpenRadius_})
    connect(box, &QDoubleSpinBox::valueChanged, this, [this] { Changed(); });
  connect(watermarkChoose_, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getOpenFileName(
        this, text_("tOptEDITWATERMARK"), watermarkFile_->text(),
        text_("tOptEDITWMPICTURES") + QStringLiteral(" (*.png *.webp *.avif *.jxl *.gif *.tif *.tiff *.bmp *.jpg *.jpeg *.qoi);;*"));
    if (chosen.isEmpty()) return;
    watermarkFile_->setText(chosen);
    watermark_->setChecked(true);
  });
  connect(padMode_, &QComboBox::currentIndexChanged, this, [this](int mode) {
    // A value of the other kind gives way to an example of this one.
    const std::string value = Text(padValue_);
    if (mode == kPadSize && !ParsePadSize(value)) padValue_->setText(QStringLiteral("1000x1000"));
    if (mode == kPadRatio && !ParseAspectRatio(value)) padValue_->setText(QStringLiteral("1:1"));
  });
  Changed();
  if (previewer_) RequestPreview();

  if (owner) move(owner->geometry().center() - QPoint(width / 2, height / 2));
}

EditsRequester::~EditsRequester() = default;

void EditsRequester::Load(const EditSpec& plan) {
  crop_->setChecked(plan.crop.has_value());
  cropBox_->setText(plan.crop ? QString::fromStdString(CropBoxText(*plan.crop)) : QString());
  if (plan.cropRatio.IsSet())
    ratio_->setEditText(QString::fromStdString(AspectRatioText(plan.cropRatio)));
  else {
    ratio_->setCurrentIndex(0);
    ratio_->setEditText(ratio_->itemText(0));
  }
  fill_->setChecked(plan.fill);
  gravity_->setCurrentIndex(static_cast<int>(plan.gravity));
  trim_->setChecked(plan.trim);
  fuzz_->setValue(plan.trimFuzz);
  padMode_->setCurrentIndex(plan.pad ? kPadSize : plan.padRatio.IsSet() ? kPadRatio : kNoPad);
  if (plan.pad)
    padValue_->setText(QString::number(plan.pad->first) + "x" + QString::number(plan.pad->second));
  else if (plan.padRatio.IsSet())
    padValue_->setText(QString::fromStdString(AspectRatioText(plan.padRatio)));
  else
    padValue_->clear();
  int turn = 0;
  for (int i = 0; i < 4; ++i)
    if (kTurns[i] == plan.rotate) turn = i;
  rotate_->setCurrentIndex(turn);
  flip_->setCurrentIndex(static_cast<int>(plan.flip));
  watermark_->setChecked(!plan.watermark.empty());
  watermarkFile_->setText(QString::fromStdString(plan.watermark));
  const int place = watermarkGravity_->findData(static_cast<int>(plan.watermarkGravity));
  watermarkGravity_->setCurrentIndex(place >= 0 ? place : watermarkGravity_->findData(static_cast<int>(Gravity::SouthEast)));
  watermarkSize_->setValue(plan.watermarkSize);
  watermarkOpacity_->setValue(plan.watermarkOpacity);
  watermarkMargin_->setValue(plan.watermarkMargin);
  watermarkTile_->setChecked(plan.watermarkTile);
  sharpen_->setChecked(plan.sharpen);
  sharpenAmount_->setValue(plan.sharpenAmount);
  sharpenRadius_->setValue(plan.sharpenRadius);
}

std::optional<EditSpec> EditsRequester::Chosen() const {
  // What this requester has no control for stays as it came.
  EditSpec plan = job_.edits;
  plan.crop.reset();
  if (crop_->isChecked()) {
    plan.crop = ParseCropBox(Text(cropBox_));
    if (!plan.crop) return std::nullopt;
  }
  plan.fill = fill_->isEnabled() && fill_->isChecked();
  plan.cropRatio = {};
  const QString ratio = ratio_->currentText().trimmed();
  if (!plan.fill && !ratio.isEmpty() && ratio != ratio_->itemText(0)) {
    const std::optional<AspectRatio> r = ParseAspectRatio(ratio.toStdString());
    if (!r) return std::nullopt;
    plan.cropRatio = *r;
  }
  plan.trim = trim_->isChecked();
  plan.trimFuzz = plan.trim ? fuzz_->value() : 0;
  plan.pad.reset();
  plan.padRatio = {};
  if (padMode_->currentIndex() == kPadSize) {
    plan.pad = ParsePadSize(Text(padValue_));
    if (!plan.pad) return std::nullopt;
  } else if (padMode_->currentIndex() == kPadRatio) {
    const std::optional<AspectRatio> r = ParseAspectRatio(Text(padValue_));
    if (!r) return std::nullopt;
    plan.padRatio = *r;
  }
  const bool placed = plan.cropRatio.IsSet() || plan.fill || plan.pad || plan.padRatio.IsSet();
  plan.gravity = placed ? static_cast<Gravity>(std::max(0, gravity_->currentIndex())) : Gravity::Centre;
  plan.rotate = kTurns[std::clamp(rotate_->currentIndex(), 0, 3)];
  plan.flip = static_cast<Flip>(std::clamp(flip_->currentIndex(), 0, 2));
  // The watermark's and the sharpening's values count only while they are on.
  const EditSpec plain;
  plan.watermark.clear();
  plan.watermarkGravity = plain.watermarkGravity;
  plan.watermarkSize = plain.watermarkSize;
  plan.watermarkOpacity = plain.watermarkOpacity;
  plan.watermarkMargin = plain.watermarkMargin;
  plan.watermarkTile = false;
  if (watermark_->isChecked()) {
    plan.watermark = watermarkFile_->text().trimmed().toStdString();
    if (plan.watermark.empty()) return std::nullopt;
    plan.watermarkTile = watermarkTile_->isChecked();
    if (!plan.watermarkTile) plan.watermarkGravity = static_cast<Gravity>(watermarkGravity_->currentData().toInt());
    plan.watermarkSize = Kept(watermarkSize_->value(), job_.edits.watermarkSize);
    plan.watermarkOpacity = watermarkOpacity_->value();
    plan.watermarkMargin = watermarkMargin_->value();
  }
  plan.sharpen = sharpen_->isChecked();
  plan.sharpenAmount = plan.sharpen ? Kept(sharpenAmount_->value(), job_.edits.sharpenAmount) : plain.sharpenAmount;
  plan.sharpenRadius = plan.sharpen ? Kept(sharpenRadius_->value(), job_.edits.sharpenRadius) : plain.sharpenRadius;
  return plan;
}

void EditsRequester::Changed() {
  cropBox_->setEnabled(crop_->isChecked());
  MarkField(cropBox_, !crop_->isChecked() || ParseCropBox(Text(cropBox_)));
  const bool fill = fill_->isEnabled() && fill_->isChecked();
  ratio_->setEnabled(!fill);
  const QString ratio = ratio_->currentText().trimmed();
  const bool ratioOn = !fill && !ratio.isEmpty() && ratio != ratio_->itemText(0);
  MarkField(ratio_, !ratioOn || ParseAspectRatio(ratio.toStdString()));
  fuzz_->setEnabled(trim_->isChecked());
  const int pad = padMode_->currentIndex();
  padValue_->setEnabled(pad != kNoPad);
  padValue_->setPlaceholderText(pad == kPadRatio ? QStringLiteral("A:B") : QStringLiteral("W x H"));
  MarkField(padValue_, pad == kNoPad || (pad == kPadSize ? ParsePadSize(Text(padValue_)).has_value()
                                                         : ParseAspectRatio(Text(padValue_)).has_value()));
  gravity_->setEnabled(ratioOn || fill || pad != kNoPad);
  const bool marked = watermark_->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{watermarkFile_, watermarkGravity_, watermarkSize_,
                                                          watermarkOpacity_, watermarkMargin_, watermarkTile_})
    control->setEnabled(marked);
  watermarkGravity_->setEnabled(marked && !watermarkTile_->isChecked());
  MarkField(watermarkFile_, !marked || !watermarkFile_->text().trimmed().isEmpty());
  sharpenAmount_->setEnabled(sharpen_->isChecked());
  sharpenRadius_->setEnabled(sharpen_->isChecked());
  ok_->setEnabled(Chosen().has_value());
  if (previewer_) settle_->start();
}

void EditsRequester::RequestPreview() {
  const std::optional<EditSpec> plan = Chosen();
  if (!previewer_ || !plan) return;
  JobOptions job = job_;
  job.edits = *plan;
  previewer_->Request(previewPath_, job);
}

bool EditsRequester::PreviewBusy() const { return settle_->isActive() || (previewer_ && previewer_->Busy()); }

std::optional<EditSpec> AskEdits(QWidget* owner, const JobOptions& job, const QString& previewPath,
                                 const std::function<QString(const char*)>& text) {
  EditsRequester requester(owner, job, previewPath, text);
  requester.setWindowModality(Qt::ApplicationModal);
  if (requester.exec() != 1) return std::nullopt;
  return requester.Chosen();
}

QString EditsSummary(const EditSpec& plan, const std::function<QString(const char*)>& text) {
  if (!plan.Any()) return {};
  const auto str = [](const std::string& s) { return QString::fromStdString(s); };
  // The gravity once, after the first edit it places.
  QString where = plan.gravity != Gravity::Centre ? " (" + text(kGravityKeys[static_cast<int>(plan.gravity)]) + ")"
                                                  : QString();
  const auto placed = [&where](QString part) {
    part += where;
    where.clear();
    return part;
  };
  QStringList parts;
  if (plan.crop) parts << text("tOptEDITCROP") + " " + str(CropBoxText(*plan.crop));
  if (plan.trim)
    parts << text("tOptEDITTRIMACTIVE") + (plan.trimFuzz > 0 ? " (" + QString::number(plan.trimFuzz) + ")" : QString());
  if (plan.cropRatio.IsSet()) parts << placed(text("tOptEDITRATIO") + " " + str(AspectRatioText(plan.cropRatio)));
  if (plan.fill) parts << placed(text("tOptEDITFILLACTIVE"));
  if (plan.pad)
    parts << placed(text("tOptEDITPAD") + " " + QString::number(plan.pad->first) + " × " +
                    QString::number(plan.pad->second));
  if (plan.padRatio.IsSet()) parts << placed(text("tOptEDITPAD") + " " + str(AspectRatioText(plan.padRatio)));
  if (plan.rotate != 0) parts << text("tOptEDITROTATE") + " " + QString::number(plan.rotate) + "°";
  if (plan.flip != Flip::None) parts << text("tOptEDITFLIP") + " " + text(plan.flip == Flip::Horizontal ? "tOptEDITFLIPH" : "tOptEDITFLIPV");
  if (!plan.watermark.empty())
    parts << text("tOptEDITWATERMARK") + " " + QFileInfo(QString::fromStdString(plan.watermark)).fileName();
  if (plan.sharpen) parts << text("tOptEDITSHARPEN");
  return text("tOptEDITSACTIVE") + " " + parts.join(QStringLiteral(", "));
}

}  // namespace rastello
