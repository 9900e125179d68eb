#pragma once
// The program's own modal message window in four styles.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

class QDialog;
class QPushButton;

namespace rastello {

enum class RequesterKind { Info, Warning, Error, Question };

struct RequesterStyle {
  std::int64_t x = 0;  // 0: centred on the owner
  std::int64_t y = 0;
  std::int64_t width = 440;
  std::int64_t height = 120;  // least inner height
  QString title;
  std::int64_t backColor = -1;  // 0xBBGGRR, −1 = the toolkit's default
  std::uint8_t textFlags = 0;
  std::int64_t textColor = -1;
  const QFont* font = nullptr;  // null = the toolkit's default
  QImage image;                 // null = no picture
  QString buttons;              // "negative|affirmative" or one caption
  std::int64_t lineKind = 3;    // 0 none, 1 line under the message, 2 full-width line, 3 band
  std::int64_t lineColor = -1;
  std::uint8_t buttonSide = 0;  // 0 affirmative at the message's left edge, 1 beside the negative
};

RequesterStyle& StyleOf(RequesterKind kind);

// Start-up: geometry, colours, font and button layout of the four styles.
void PrepareRequesterStyles(const QFont& messageFont);
// Start-up and after a language switch.
void RefreshRequesterTexts(const QString& message, const QString& ok, const QString& no, const QString& yes);
// Start-up only: the styles' pictures.
void RefreshRequesterPictures(const std::function<QImage(const QString& name)>& themeImage);

// The window requesters are owned by, centred on and disable meanwhile.
void SetRequesterOwner(QWidget* owner);

// Modal; true when the user agreed (affirmative button or Return). With
// details, a "Details…" button shows them below, as selectable text.
bool ShowRequester(RequesterKind kind, const QString& message, const QString& details = QString());
// Modal, with three buttons in place of the style's own: 0 for the negative
// one (also Escape and the close box), 1 for the affirmative one (also
// Return), 2 for the third. With details, as ShowRequester.
int ShowChoiceRequester(RequesterKind kind, const QString& message, const QString& negative,
                        const QString& affirmative, const QString& third, const QString& details = QString());
// Start-up and after a language switch: the details button's caption.
void SetRequesterDetailsCaption(const QString& caption);
// The details of the requester shown last (for tests that answer it).
QString LastRequesterDetailsForTesting();

// A style's fixed background (0xBBGGRR; −1 leaves the widget as it is),
// with a text colour that reads on it.
void FillBackground(QWidget* widget, std::int64_t colour);

// The foot of a small requester of `width` x `height`: the style's band (where
// it has one), Cancel (done(0)) and OK (the default button; done(1) once
// `accepted` says yes). The OK button, for requesters that grey it out.
QPushButton* AddOkCancelFoot(QDialog* dialog, int width, int height, const RequesterStyle& style,
                             const QString& okText, const QString& cancelText, std::function<bool()> accepted);

// Black or white, whichever reads on `background`.
QColor ContrastingText(const QColor& background);

// A palette whose text is lighter than its windows (a dark desktop theme).
bool IsDarkPalette(const QPalette& palette);
// The style as a requester shows it under `palette`: on a dark palette the
// fixed white message area and black text would stand out as a white box,
// so the style's colours give way to the palette's own.
RequesterStyle StyleForPalette(const RequesterStyle& style, const QPalette& palette);

// True while a requester is up (events that must not be handled meanwhile
// are deferred with DeferWhileRequesterOpen).
bool RequesterOpen();
// Runs action now when no requester is up, else once the last one closes.
void DeferWhileRequesterOpen(std::function<void()> action);

// "\n" and "\N" become line breaks.
QString RequesterText(const QString& message);

// Tests answer requesters through this instead of the dialog; an empty
// function restores the dialog.
using RequesterAnswerer = std::function<bool(RequesterKind kind, const QString& message)>;
void SetRequesterAnswererForTesting(RequesterAnswerer answerer);
// The same for ShowChoiceRequester (0, 1 or 2). Without one, a requester
// answerer answers it too: true as the affirmative button, false as the
// negative one.
using ChoiceAnswerer = std::function<int(RequesterKind kind, const QString& message)>;
void SetChoiceAnswererForTesting(ChoiceAnswerer answerer);

// Where the parts of a requester go, in its inner coordinates.
struct RequesterLayout {
  QRect window;  // inner size
  QRect picture;
  QRect message;
  QRect band;
  QRect affirmative;  // null when there is one button
  QRect negative;     // the only button when there is one
  QRect third;        // a choice requester's third button
  QRect details;      // the details button, when there are details
  QRect detailsText;  // where the details show, below the band
};
RequesterLayout ComputeRequesterLayout(const RequesterStyle& style, bool withDetails = false);
// A choice requester: affirmative, third and negative button from left to
// right at the right edge, each buttonWidth wide (at least 90), the details
// button left of them; the window is widened when they would not fit.
RequesterLayout ComputeChoiceLayout(const RequesterStyle& style, int buttonWidth, bool withDetails = false);

}  // namespace rastello
