#include "app/requester.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTextEdit>
#include <algorithm>
#include <QMainWindow>
#include <QMenuBar>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>
#include <utility>
#include <vector>

namespace rastello {
namespace {

RequesterStyle gStyles[4];
QString gDetailsCaption;
QString gLastDetails;
constexpr int kDetailsHeight = 160;
QPointer<QWidget> gOwner;
RequesterAnswerer gAnswerer;
ChoiceAnswerer gChoiceAnswerer;
int gOpen = 0;
std::vector<std::function<void()>> gDeferred;

QColor ColourOf(std::int64_t value) {
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF));
}

std::int64_t ValueOf(const QColor& colour) {
  return colour.red() | colour.green() << 8 | colour.blue() << 16;
}


// The owner's working parts are disabled rather than the owner itself: a
// disabled window would disable the requester it owns as well. Closing
// gives back the state they had (the About window may hold them disabled).
bool gOwnerWasEnabled = true;

void SetOwnerEnabled(bool enabled) {
  auto* window = qobject_cast<QMainWindow*>(gOwner.data());
  if (!window) return;
  QWidget* parts[] = {window->centralWidget(), window->menuBar()};
  if (!enabled) gOwnerWasEnabled = parts[0] ? parts[0]->isEnabled() : true;
  for (QWidget* part : parts)
    if (part) part->setEnabled(enabled ? gOwnerWasEnabled : false);
}

// Past the widest text that stands before a tab, so columns line up.
qreal TabStopFor(const QString& text, const QFontMetrics& metrics) {
  int widest = 0;
  for (const QString& line : text.split('\n')) {
    const qsizetype tab = line.indexOf('\t');
    if (tab >= 0) widest = std::max(widest, metrics.horizontalAdvance(line.left(tab)));
  }
  return std::max(widest + metrics.averageCharWidth() * 2, metrics.averageCharWidth() * 8);
}

void RunDeferred() {
  std::vector<std::function<void()>> actions;
  actions.swap(gDeferred);
  for (auto& action : actions) {
    // After the handler that showed the requester has returned; deferred
    // again should another requester have opened meanwhile.
    QTimer::singleShot(0, qApp, [action = std::move(action)]() mutable { DeferWhileRequesterOpen(std::move(action)); });
  }
}

struct OpenScope {
  OpenScope() {
    ++gOpen;
    SetOwnerEnabled(false);
  }
  ~OpenScope() {
    if (--gOpen == 0) {
      SetOwnerEnabled(true);
      RunDeferred();
    }
  }
  OpenScope(const OpenScope&) = delete;
  OpenScope& operator=(const OpenScope&) = delete;
};

// The captions of a choice requester's three buttons.
struct ChoiceCaptions {
  QString negative, affirmative, third;
};

// As wide as the widest caption needs in this style (the details button's
// too: every button of the row takes one width), at least 90.
int ChoiceButtonWidth(const ChoiceCaptions& captions) {
  int widest = 90;
  for (const QString* caption : {&captions.negative, &captions.affirmative, &captions.third, static_cast<const QString*>(&gDetailsCaption)}) {
    QPushButton probe(*caption);
    widest = std::max(widest, probe.sizeHint().width());
  }
  return widest;
}

class RequesterDialog : public QDialog {
 public:
  RequesterDialog(const RequesterStyle& given, const QString& message, const QString& details, QWidget* owner,
                  const ChoiceCaptions* choice = nullptr)
      : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint) {
    const RequesterStyle style = StyleForPalette(given, palette());
    const RequesterLayout layout = choice ? ComputeChoiceLayout(style, ChoiceButtonWidth(*choice), !details.isEmpty())
                                          : ComputeRequesterLayout(style, !details.isEmpty());
    setWindowTitle(style.title);
    setFixedSize(layout.window.size());
    FillBackground(this, style.backColor);

    if (!style.image.isNull()) {
      auto* picture = new QLabel(this);
      picture->setPixmap(QPixmap::fromImage(style.image));
      picture->setGeometry(layout.picture);
    }
    // A text view rather than a label: its tab stops can line the report's
    // counts up after the longest caption.
    auto* text = new QTextEdit(this);
    text->setObjectName("message");
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::NoTextInteraction);
    text->setFocusPolicy(Qt::NoFocus);
    text->setFrameShape(QFrame::NoFrame);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->document()->setDocumentMargin(0);
    if (style.font) text->setFont(*style.font);
    const QString shown = RequesterText(message);
    text->setTabStopDistance(TabStopFor(shown, text->fontMetrics()));
    text->setPlainText(shown);
    text->setGeometry(layout.message);
    QPalette palette = text->palette();
    const QColor base = style.backColor == -1 ? this->palette().color(QPalette::Window) : ColourOf(style.backColor);
    palette.setColor(QPalette::Base, base);
    // The background is fixed, so is the text: the palette's own text colour
    // may be light (a dark desktop theme).
    palette.setColor(QPalette::Text, style.textColor != -1 ? ColourOf(style.textColor)
                                     : style.backColor != -1 ? ContrastingText(base)
                                                             : this->palette().color(QPalette::WindowText));
    text->setPalette(palette);
    if (style.lineKind >= 1 && style.lineKind <= 3) {
      auto* band = new QWidget(this);
      band->setGeometry(layout.band);
      band->setAutoFillBackground(true);
      FillBackground(band, style.lineColor);
    }

    const auto addButton = [this](const QString& caption, const char* name, const QRect& place, int answer) {
      auto* button = new QPushButton(caption, this);
      button->setObjectName(name);
      button->setGeometry(place);
      button->setAutoDefault(false);
      connect(button, &QPushButton::clicked, this, [this, answer] { done(answer); });
    };
    if (choice) {
      addButton(choice->affirmative, "affirmative", layout.affirmative, 1);
      addButton(choice->third, "third", layout.third, 2);
      addButton(choice->negative, "negative", layout.negative, 0);
    } else {
      const int split = static_cast<int>(style.buttons.indexOf('|'));
      addButton(split < 0 ? style.buttons : style.buttons.left(split), "negative", layout.negative, 0);
      if (!layout.affirmative.isNull()) {
        QString affirmativeText = style.buttons.mid(split + 1);
        const int second = static_cast<int>(affirmativeText.indexOf('|'));
        if (second >= 0) affirmativeText.truncate(second);
        addButton(affirmativeText, "affirmative", layout.affirmative, 1);
      }
    }
    if (!details.isEmpty()) {
      auto* box = new QPlainTextEdit(details, this);
      box->setObjectName("details");
      box->setReadOnly(true);  // still selectable and copyable
      box->setGeometry(layout.detailsText);
      box->setLineWrapMode(QPlainTextEdit::NoWrap);
      box->hide();
      auto* toggle = new QPushButton(gDetailsCaption, this);
      toggle->setObjectName("detailsButton");
      toggle->setGeometry(layout.details);
      toggle->setAutoDefault(false);
      const QSize shut = layout.window.size();
      const QSize open(shut.width(), layout.detailsText.bottom() + 6);
      connect(toggle, &QPushButton::clicked, this, [this, box, shut, open] {
        const bool show = box->isHidden();
        setFixedSize(show ? open : shut);
        box->setVisible(show);
      });
    }
    // Return answers yes (or OK): that button is drawn as the default.
    if (auto* agree = findChild<QPushButton*>("affirmative")) agree->setDefault(true);
    else if (auto* only = findChild<QPushButton*>("negative")) only->setDefault(true);
    // Return and Escape answer wherever the focus is.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

    if (owner) {
      const QRect frame = owner->geometry();
      move(frame.center() - QPoint(width() / 2, height() / 2));
    } else if (style.x != 0 || style.y != 0) {
      move(static_cast<int>(style.x), static_cast<int>(style.y));
    }
  }

 protected:
  void reject() override { done(0); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        done(1);
        return true;
      }
      if (key == Qt::Key_Escape) {
        done(0);
        return true;
      }
    }
    return QDialog::eventFilter(watched, event);
  }
};

}  // namespace

RequesterStyle& StyleOf(RequesterKind kind) { return gStyles[static_cast<int>(kind)]; }

void PrepareRequesterStyles(const QFont& messageFont) {
  static QFont font;
  font = messageFont;
  const std::int64_t white = 0xFFFFFF;
  const std::int64_t buttonFace = ValueOf(QApplication::palette().color(QPalette::Button));
  for (auto kind : {RequesterKind::Info, RequesterKind::Warning, RequesterKind::Error, RequesterKind::Question}) {
    RequesterStyle& style = StyleOf(kind);
    style = RequesterStyle{};
    style.width = 440;
    style.height = kind == RequesterKind::Info ? 160 : 120;
    style.backColor = white;
    style.textColor = kind == RequesterKind::Warning ? 0 : -1;
    style.font = &font;
    style.lineKind = 3;
    style.lineColor = buttonFace;
    style.buttonSide = kind == RequesterKind::Warning || kind == RequesterKind::Question ? 1 : 0;
  }
}

void RefreshRequesterTexts(const QString& message, const QString& ok, const QString& no, const QString& yes) {
  for (auto& style : gStyles) style.title = message;
  StyleOf(RequesterKind::Info).buttons = ok;
  StyleOf(RequesterKind::Error).buttons = ok;
  StyleOf(RequesterKind::Warning).buttons = no + "|" + yes;
  StyleOf(RequesterKind::Question).buttons = no + "|" + yes;
}

void RefreshRequesterPictures(const std::function<QImage(const QString&)>& themeImage) {
  StyleOf(RequesterKind::Info).image = themeImage("nlReq_Info");
  StyleOf(RequesterKind::Warning).image = themeImage("nlReq_Warning");
  StyleOf(RequesterKind::Error).image = themeImage("nlReq_Error");
  StyleOf(RequesterKind::Question).image = themeImage("nlReq_Question");
}

void SetRequesterOwner(QWidget* owner) { gOwner = owner; }

QString RequesterText(const QString& message) {
  QString text;
  text.reserve(message.size());
  for (qsizetype i = 0; i < message.size(); ++i) {
    if (message[i] == '\\' && i + 1 < message.size() && (message[i + 1] == 'n' || message[i + 1] == 'N')) {
      text += '\n';
      ++i;
    } else {
      text += message[i];
    }
  }
  return text;
}

QPushButton* AddOkCancelFoot(QDialog* dialog, int width, int height, const RequesterStyle& style,
                             const QString& okText, const QString& cancelText, std::function<bool()> accepted) {
  if (style.lineKind >= 1 && style.lineKind <= 3) {
    auto* band = new QWidget(dialog);
    band->setGeometry(0, height - 35, width, 35);
    FillBackground(band, style.lineColor);
  }
  auto* cancel = new QPushButton(cancelText, dialog);
  cancel->setObjectName("negative");
  cancel->setGeometry(width - 95, height - 30, 90, 25);
  cancel->setAutoDefault(false);
  auto* ok = new QPushButton(okText, dialog);
  ok->setObjectName("affirmative");
  ok->setGeometry(width - 190, height - 30, 90, 25);
  ok->setDefault(true);
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(0); });
  QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, accepted = std::move(accepted)] {
    if (accepted()) dialog->done(1);
  });
  return ok;
}

QColor ContrastingText(const QColor& background) {
  // Relative luminance by the usual weights; light backgrounds take black.
  const int luma = (background.red() * 299 + background.green() * 587 + background.blue() * 114) / 1000;
  return luma >= 128 ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

bool IsDarkPalette(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

RequesterStyle StyleForPalette(const RequesterStyle& style, const QPalette& palette) {
  if (!IsDarkPalette(palette)) return style;
  RequesterStyle shown = style;
  shown.backColor = -1;
  shown.textColor = -1;
  // The band as the buttons' face of the palette now in use.
  if (shown.lineColor != -1) shown.lineColor = ValueOf(palette.color(QPalette::Button));
  return shown;
}

void SetRequesterDetailsCaption(const QString& caption) { gDetailsCaption = caption; }

QString LastRequesterDetailsForTesting() { return gLastDetails; }

// A fixed background takes a text colour that reads on it, so a dark
// desktop palette cannot put light text on it.
void FillBackground(QWidget* widget, std::int64_t colour) {
  if (colour == -1) return;
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, ColourOf(colour));
  palette.setColor(QPalette::WindowText, ContrastingText(ColourOf(colour)));
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

RequesterLayout ComputeRequesterLayout(const RequesterStyle& style, bool withDetails) {
  RequesterLayout layout;
  const int width = static_cast<int>(style.width);
  int h = static_cast<int>(style.height);
  const bool hasPicture = !style.image.isNull();
  const int q = hasPicture ? style.image.width() : 0;
  const int p = hasPicture ? style.image.height() : 0;
  if (hasPicture && p + 10 > h) h = p + 10;
  layout.window = QRect(0, 0, width, h);
  if (hasPicture) layout.picture = QRect(5, 5, q, p);
  const int messageX = hasPicture ? q + 10 : 5;
  const int messageWidth = hasPicture ? width - q - 15 : width - 10;
  layout.message = QRect(messageX, 5, messageWidth, h - 40);
  switch (style.lineKind) {
    case 1: layout.band = QRect(messageX, h - 35, messageWidth, 1); break;
    case 2: layout.band = QRect(0, h - 35, width, 1); break;
    case 3: layout.band = QRect(0, h - 35, width, 35); break;
    default: break;
  }
  const bool two = style.buttons.contains('|');
  layout.negative = QRect(width - 95, h - 30, 90, 25);
  if (two && (style.buttonSide == 0 || style.buttonSide == 1)) {
    layout.affirmative = QRect(style.buttonSide == 0 ? messageX : width - 190, h - 30, 90, 25);
  }
  if (withDetails) {
    // Left of the buttons on the right; the text opens below the band.
    const bool besideNegative = !layout.affirmative.isNull() && layout.affirmative.x() == width - 190;
    layout.details = QRect(besideNegative ? width - 285 : width - 190, h - 30, 90, 25);
    layout.detailsText = QRect(5, h + 5, width - 10, kDetailsHeight - 10);
  }
  return layout;
}

RequesterLayout ComputeChoiceLayout(const RequesterStyle& given, int buttonWidth, bool withDetails) {
  const int button = std::max(buttonWidth, 90);
  // Right margin, three buttons and their gaps, the details button, left margin.
  const int needed = 5 + 3 * button + 2 * 5 + (withDetails ? 5 + button : 0) + 5;
  RequesterStyle style = given;
  style.width = std::max<std::int64_t>(style.width, needed);
  RequesterLayout layout = ComputeRequesterLayout(style, withDetails);
  const int width = layout.window.width();
  const int top = layout.negative.y();
  layout.negative = QRect(width - 5 - button, top, button, 25);
  layout.third = QRect(layout.negative.x() - 5 - button, top, button, 25);
  layout.affirmative = QRect(layout.third.x() - 5 - button, top, button, 25);
  if (withDetails) layout.details = QRect(layout.affirmative.x() - 5 - button, top, button, 25);
  return layout;
}

bool ShowRequester(RequesterKind kind, const QString& message, const QString& details) {
  OpenScope open;
  gLastDetails = details;
  if (gAnswerer) return gAnswerer(kind, message);
  RequesterDialog dialog(StyleOf(kind), message, details, gOwner.data());
  dialog.setWindowModality(Qt::ApplicationModal);
  return dialog.exec() == 1;
}

int ShowChoiceRequester(RequesterKind kind, const QString& message, const QString& negative,
                        const QString& affirmative, const QString& third, const QString& details) {
  OpenScope open;
  gLastDetails = details;
  if (gChoiceAnswerer) return gChoiceAnswerer(kind, message);
  if (gAnswerer) return gAnswerer(kind, message) ? 1 : 0;
  const ChoiceCaptions captions{negative, affirmative, third};
  RequesterDialog dialog(StyleOf(kind), message, details, gOwner.data(), &captions);
  dialog.setWindowModality(Qt::ApplicationModal);
  const int answer = dialog.exec();
  return answer == 1 || answer == 2 ? answer : 0;
}

bool RequesterOpen() { return gOpen > 0; }

void DeferWhileRequesterOpen(std::function<void()> action) {
  if (gOpen == 0) {
    action();
    return;
  }
  gDeferred.push_back(std::move(action));
}

void SetRequesterAnswererForTesting(RequesterAnswerer answerer) { gAnswerer = std::move(answerer); }

void SetChoiceAnswererForTesting(ChoiceAnswerer answerer) { gChoiceAnswerer = std::move(answerer); }

}  // namespace rastello
