#include "app/resize_requester.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <cmath>

#include "app/requester.h"
#include "core/image.h"

namespace rastello {
namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 215;

// The mode list's entries, in ResizeMode order.
constexpr const char* kModeKeys[] = {"tOptRESIZEOFF", "tOptRESIZEFIT", "tOptRESIZEWIDTH", "tOptRESIZEHEIGHT",
                                     "tOptRESIZEPERCENT"};

}  // namespace

ResizeRequester::ResizeRequester(QWidget* owner, const ResizeSpec& current,
                                 const std::function<QString(const char*)>& text)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
  // The question requester's colours, font and button band.
  const RequesterStyle style = StyleForPalette(StyleOf(RequesterKind::Question), palette());
  setWindowTitle(text("tOptRESIZETITLE"));
  setFixedSize(kWidth, kHeight);
  FillBackground(this, style.backColor);
  if (style.font) setFont(*style.font);
  if (style.textColor != -1) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, QColor(static_cast<int>(style.textColor & 0xFF),
                                                  static_cast<int>((style.textColor >> 8) & 0xFF),
                                                  static_cast<int>((style.textColor >> 16) & 0xFF)));
    setPalette(palette);
  }

  auto label = [this](const QString& caption, int y) {
    auto* l = new QLabel(caption, this);
    l->setGeometry(10, y, 150, 27);
    return l;
  };
  label(text("tOptRESIZEMODE"), 10);
  mode_ = new QComboBox(this);
  mode_->setObjectName("mode");
  mode_->setGeometry(165, 10, kWidth - 175, 27);
  for (const char* key : kModeKeys) mode_->addItem(text(key));

  auto spin = [this](const char* name, int y, int low, int high, const QString& suffix) {
    auto* s = new QSpinBox(this);
    s->setObjectName(name);
    s->setGeometry(165, y, 110, 27);
    s->setRange(low, high);
    s->setSuffix(suffix);
    return s;
  };
  label(text("tOptRESIZEWIDTH"), 45);
  width_ = spin("width", 45, 1, kMaxImageSide, " px");
  label(text("tOptRESIZEHEIGHT"), 77);
  height_ = spin("height", 77, 1, kMaxImageSide, " px");
  label(text("tOptRESIZEPERCENT"), 109);
  percent_ = spin("percent", 109, 1, 10000, " %");
  neverEnlarge_ = new QCheckBox(text("tOptRESIZENEVERENLARGE"), this);
  neverEnlarge_->setObjectName("neverEnlarge");
  neverEnlarge_->setGeometry(10, 141, kWidth - 20, 27);

  AddOkCancelFoot(this, kWidth, kHeight, style, text("tGenOK"), text("tOptRESIZECANCEL"), [] { return true; });

  mode_->setCurrentIndex(static_cast<int>(current.mode));
  width_->setValue(current.width > 0 ? current.width : 1920);
  height_->setValue(current.height > 0 ? current.height : 1080);
  percent_->setValue(std::clamp(static_cast<int>(std::lround(current.percent)), 1, 10000));
  neverEnlarge_->setChecked(!current.upscale);
  connect(mode_, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
  UpdateEnabled();

  if (owner) move(owner->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

void ResizeRequester::UpdateEnabled() {
  const auto mode = static_cast<ResizeMode>(mode_->currentIndex());
  width_->setEnabled(mode == ResizeMode::Fit || mode == ResizeMode::Width);
  height_->setEnabled(mode == ResizeMode::Fit || mode == ResizeMode::Height);
  percent_->setEnabled(mode == ResizeMode::Percent);
  neverEnlarge_->setEnabled(mode != ResizeMode::Off);
}

ResizeSpec ResizeRequester::Chosen() const {
  ResizeSpec plan;
  plan.mode = static_cast<ResizeMode>(std::clamp(mode_->currentIndex(), 0, 4));
  if (plan.mode == ResizeMode::Fit || plan.mode == ResizeMode::Width) plan.width = width_->value();
  if (plan.mode == ResizeMode::Fit || plan.mode == ResizeMode::Height) plan.height = height_->value();
  if (plan.mode == ResizeMode::Percent) plan.percent = percent_->value();
  plan.upscale = !neverEnlarge_->isChecked();
  return plan;
}

std::optional<ResizeSpec> AskResize(QWidget* owner, const ResizeSpec& current,
                                    const std::function<QString(const char*)>& text) {
  ResizeRequester requester(owner, current, text);
  requester.setWindowModality(Qt::ApplicationModal);
  if (requester.exec() != 1) return std::nullopt;
  return requester.Chosen();
}

QString ResizeSummary(const ResizeSpec& plan, const std::function<QString(const char*)>& text) {
  if (plan.mode == ResizeMode::Off) return {};
  QString size;
  switch (plan.mode) {
    case ResizeMode::Off: break;
    case ResizeMode::Fit: size = text("tOptRESIZEFIT") + " " + QString::number(plan.width) + " × " + QString::number(plan.height); break;
    case ResizeMode::Width: size = text("tOptRESIZEWIDTH") + " " + QString::number(plan.width) + " px"; break;
    case ResizeMode::Height: size = text("tOptRESIZEHEIGHT") + " " + QString::number(plan.height) + " px"; break;
    case ResizeMode::Percent: size = QString::number(plan.percent) + " %"; break;
  }
  QString summary = text("tOptRESIZEACTIVE") + " " + size;
  if (!plan.upscale) summary += " (" + text("tOptRESIZENEVERENLARGE") + ")";
  return summary;
}

}  // namespace rastello
