#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/app_tests.h"
#include "app/requester.h"
#include "app/name_template_requester.h"
#include "app/target_size_requester.h"

namespace rastello::test {
namespace {

QImage Picture(int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::red);
  return image;
}

// Acts on the requester once it is up.
void WhenShown(std::function<void(QDialog*)> action) {
  QTimer::singleShot(0, [action] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    action(dialog);
    // A failed check above must not leave the requester waiting.
    if (dialog->isVisible()) dialog->done(-1);
  });
}

}  // namespace

class RequesterTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    PrepareRequesterStyles(QFont());
    RefreshRequesterTexts("Title", "OK", "No", "Yes");
  }

  void layoutFollowsPictureAndStyle_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("pictureSide");
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("message");
    QTest::addColumn<QRect>("band");
    QTest::addColumn<QRect>("affirmative");
    QTest::addColumn<QRect>("negative");
    QTest::newRow("warning, 32 x 32") << int(RequesterKind::Warning) << 32 << QRect(0, 0, 440, 120)
                                      << QRect(42, 5, 393, 80) << QRect(0, 85, 440, 35) << QRect(250, 90, 90, 25)
                                      << QRect(345, 90, 90, 25);
    QTest::newRow("info, 32 x 32") << int(RequesterKind::Info) << 32 << QRect(0, 0, 440, 160)
                                   << QRect(42, 5, 393, 120) << QRect(0, 125, 440, 35) << QRect()
                                   << QRect(345, 130, 90, 25);
    QTest::newRow("question, logo") << int(RequesterKind::Question) << 128 << QRect(0, 0, 440, 138)
                                    << QRect(138, 5, 297, 98) << QRect(0, 103, 440, 35) << QRect(250, 108, 90, 25)
                                    << QRect(345, 108, 90, 25);
    QTest::newRow("error, no picture") << int(RequesterKind::Error) << 0 << QRect(0, 0, 440, 120)
                                       << QRect(5, 5, 430, 80) << QRect(0, 85, 440, 35) << QRect()
                                       << QRect(345, 90, 90, 25);
  }
  void layoutFollowsPictureAndStyle() {
    QFETCH(int, kind);
    QFETCH(int, pictureSide);
    RequesterStyle style = StyleOf(static_cast<RequesterKind>(kind));
    style.image = pictureSide ? Picture(pictureSide) : QImage();
    const RequesterLayout layout = ComputeRequesterLayout(style);
    QTEST(layout.window, "window");
    QTEST(layout.message, "message");
    QTEST(layout.band, "band");
    QTEST(layout.affirmative, "affirmative");
    QTEST(layout.negative, "negative");
  }

  // Three buttons and the details button side by side inside the window,
  // however wide their captions make them.
  void choiceLayoutKeepsEveryButtonInside_data() {
    QTest::addColumn<int>("buttonWidth");
    QTest::addColumn<bool>("withDetails");
    QTest::addColumn<int>("windowWidth");
    QTest::newRow("narrow captions") << 60 << false << 440;
    QTest::newRow("narrow, details") << 90 << true << 440;
    QTest::newRow("wide captions") << 130 << false << 440;
    QTest::newRow("wide, details") << 130 << true << 5 + 4 * 130 + 15 + 5;
  }
  void choiceLayoutKeepsEveryButtonInside() {
    QFETCH(int, buttonWidth);
    QFETCH(bool, withDetails);
    RequesterStyle style = StyleOf(RequesterKind::Question);
    style.image = Picture(32);
    const RequesterLayout layout = ComputeChoiceLayout(style, buttonWidth, withDetails);
    QTEST(layout.window.width(), "windowWidth");
    QCOMPARE(layout.window.height(), 120);
    QCOMPARE(layout.band, QRect(0, 85, layout.window.width(), 35));
    QCOMPARE(layout.message.right(), layout.window.width() - 6);  // the message takes the widened room
    std::vector<QRect> buttons{layout.affirmative, layout.third, layout.negative};
    if (withDetails) buttons.insert(buttons.begin(), layout.details);
    QCOMPARE(layout.negative.right(), layout.window.width() - 6);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      QVERIFY(layout.band.contains(buttons[i]));
      QCOMPARE(buttons[i].width(), std::max(buttonWidth, 90));  // the details button too
      if (i > 0) QVERIFY2(buttons[i - 1].right() < buttons[i].left(), "buttons overlap or are out of order");
    }
    QVERIFY(buttons.front().left() >= 5);
    if (withDetails) QCOMPARE(layout.detailsText.width(), layout.window.width() - 10);
  }

  void choiceRequesterAnswersByButtonAndKey() {
    StyleOf(RequesterKind::Question).image = Picture(32);
    SetRequesterDetailsCaption("Détails…");
    // The longest captions of the three languages fit their buttons.
    WhenShown([](QDialog* dialog) {
      const QRect inside(QPoint(0, 0), dialog->size());
      std::vector<QRect> places;
      for (const char* name : {"detailsButton", "affirmative", "third", "negative"}) {
        auto* button = dialog->findChild<QPushButton*>(name);
        QVERIFY2(button, name);
        QVERIFY2(button->sizeHint().width() <= button->width(), name);
        QVERIFY2(inside.contains(button->geometry()), name);
        for (const QRect& other : places) QVERIFY2(!other.intersects(button->geometry()), name);
        places.push_back(button->geometry());
      }
      QCOMPARE(dialog->findChild<QPushButton*>("third")->text(), QString("Garder les deux"));
      dialog->findChild<QPushButton*>("third")->click();
    });
    QCOMPARE(ShowChoiceRequester(RequesterKind::Question, "m", "Abbrechen", "Remplacer", "Garder les deux", "a"), 2);
    const auto answer = [](std::function<void(QDialog*)> action) {
      WhenShown(action);
      return ShowChoiceRequester(RequesterKind::Question, "m", "Cancel", "Replace", "Keep both");
    };
    QCOMPARE(answer([](QDialog* d) { d->findChild<QPushButton*>("affirmative")->click(); }), 1);
    QCOMPARE(answer([](QDialog* d) { d->findChild<QPushButton*>("negative")->click(); }), 0);
    QCOMPARE(answer([](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); }), 1);
    QCOMPARE(answer([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }), 0);
    QCOMPARE(answer([](QDialog* d) { d->close(); }), 0);
    QCOMPARE(answer([](QDialog* d) {
               QCOMPARE(d->size(), QSize(440, 120));
               QVERIFY(!d->findChild<QPushButton*>("detailsButton"));
               d->done(2);
             }),
             2);
    // Without a choice answerer, a test's yes/no answerer answers for it.
    SetRequesterAnswererForTesting([](RequesterKind, const QString&) { return false; });
    QCOMPARE(ShowChoiceRequester(RequesterKind::Question, "m", "a", "b", "c"), 0);
    SetChoiceAnswererForTesting([](RequesterKind, const QString&) { return 2; });
    QCOMPARE(ShowChoiceRequester(RequesterKind::Question, "m", "a", "b", "c", "d"), 2);
    QCOMPARE(LastRequesterDetailsForTesting(), QString("d"));
    SetChoiceAnswererForTesting({});
    SetRequesterAnswererForTesting({});
  }

  void backslashNBreaksLinesInEitherCase() {
    QCOMPARE(RequesterText("one\\ntwo\\Nthree\\x\\"), QString("one\ntwo\nthree\\x\\"));
  }

  void buttonsKeysAndCloseBoxAnswer() {
    StyleOf(RequesterKind::Warning).image = Picture(32);
    WhenShown([](QDialog* dialog) {
      QCOMPARE(dialog->size(), QSize(440, 120));
      QCOMPARE(dialog->windowTitle(), QString("Title"));
      auto* yes = dialog->findChild<QPushButton*>("affirmative");
      auto* no = dialog->findChild<QPushButton*>("negative");
      QCOMPARE(yes->text(), QString("Yes"));
      QCOMPARE(no->text(), QString("No"));
      QCOMPARE(yes->geometry(), QRect(250, 90, 90, 25));
      QCOMPARE(dialog->findChild<QTextEdit*>("message")->toPlainText(), QString("a\nb"));
      yes->click();
    });
    QVERIFY(ShowRequester(RequesterKind::Warning, "a\\nb"));

    WhenShown([](QDialog* dialog) { dialog->findChild<QPushButton*>("negative")->click(); });
    QVERIFY(!ShowRequester(RequesterKind::Warning, "m"));
    WhenShown([](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    QVERIFY(!ShowRequester(RequesterKind::Warning, "m"));
    WhenShown([](QDialog* dialog) { dialog->close(); });
    QVERIFY(!ShowRequester(RequesterKind::Question, "m"));
    // Return agrees even where the only button (OK) answers false.
    WhenShown([](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
    QVERIFY(ShowRequester(RequesterKind::Info, "m"));
    WhenShown([](QDialog* dialog) {
      QVERIFY(!dialog->findChild<QPushButton*>("affirmative"));
      dialog->findChild<QPushButton*>("negative")->click();
    });
    QVERIFY(!ShowRequester(RequesterKind::Error, "m"));
  }

  // Under a dark desktop palette every style's message must still be drawn
  // in a colour that reads on its white background, and so the buttons.
  void darkPaletteKeepsEveryRequesterReadable() {
    const QPalette original = QApplication::palette();
    QPalette dark;
    for (auto [role, colour] : {std::pair{QPalette::Window, QColor(45, 45, 45)}, {QPalette::WindowText, Qt::white},
                                {QPalette::Base, QColor(30, 30, 30)}, {QPalette::Text, Qt::white},
                                {QPalette::Button, QColor(60, 60, 60)}, {QPalette::ButtonText, Qt::white}})
      dark.setColor(role, colour);
    QApplication::setPalette(dark);
    PrepareRequesterStyles(QFont());
    RefreshRequesterTexts("Title", "OK", "No", "Yes");
    for (auto kind : {RequesterKind::Info, RequesterKind::Warning, RequesterKind::Error, RequesterKind::Question}) {
      StyleOf(kind).image = QImage();
      WhenShown([](QDialog* dialog) {
        auto* text = dialog->findChild<QTextEdit*>("message");
        const QImage shot = text->grab().toImage();
        int inked = 0;  // pixels of the letters: far from the white background
        for (int y = 0; y < shot.height(); ++y)
          for (int x = 0; x < shot.width(); ++x) inked += qGray(shot.pixel(x, y)) < 128;
        QVERIFY2(inked > 20, "the message cannot be seen");
        // The message area follows the palette: no white box on a dark desktop.
        QVERIFY2(qGray(text->palette().color(QPalette::Base).rgb()) < 100, "a light message area");
        QVERIFY(qGray(dialog->palette().color(QPalette::Window).rgb()) < 100);
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
          const QPalette p = button->palette();
          QVERIFY(qAbs(qGray(p.color(QPalette::ButtonText).rgb()) - qGray(p.color(QPalette::Button).rgb())) > 100);
        }
        dialog->done(0);
      });
      ShowRequester(kind, "WWWW MMMM");
    }
    QApplication::setPalette(original);
    PrepareRequesterStyles(QFont());
    RefreshRequesterTexts("Title", "OK", "No", "Yes");
    QCOMPARE(ContrastingText(Qt::white), QColor(Qt::black));
    QCOMPARE(ContrastingText(QColor(20, 20, 60)), QColor(Qt::white));
  }

  void targetSizeRequesterTakesWhatTheCommandLineTakes() {
    const auto text = [](const char* key) { return QString::fromLatin1(key); };
    TargetSizeRequester requester(nullptr, 0, text);
    auto* on = requester.findChild<QCheckBox*>("on");
    auto* size = requester.findChild<QLineEdit*>("size");
    auto* ok = requester.findChild<QPushButton*>("affirmative");
    QVERIFY(on && size && ok);
    QVERIFY(!on->isChecked() && !size->isEnabled());
    QCOMPARE(requester.Bytes(), std::optional<std::int64_t>(0));
    on->setChecked(true);
    for (const auto& [typed, bytes] : {std::pair<QString, std::int64_t>{"1.5M", 1572864}, {"200k", 204800},
                                       {" 90000 ", 90000}, {"", -1}, {"0", -1}, {"12Q", -1}, {"-5K", -1}}) {
      size->setText(typed);
      QCOMPARE(requester.Bytes(), bytes < 0 ? std::nullopt : std::optional<std::int64_t>(bytes));
      QCOMPARE(ok->isEnabled(), bytes >= 0);
    }
    // A stored size comes back as it is typed.
    for (const auto& [bytes, shown] : {std::pair<std::int64_t, QString>{204800, "200K"}, {1572864, "1.5M"},
                                       {2097152, "2M"}, {1000, "1000"}, {1025, "1025"}})
      QCOMPARE(TargetSizeRequester(nullptr, bytes, text).findChild<QLineEdit*>("size")->text(), shown);
  }

  void visualQualityRequesterTakesWhatTheCommandLineTakes() {
    const auto text = [](const char* key) { return QString::fromLatin1(key); };
    VisualQualityRequester requester(nullptr, 0, text);
    auto* on = requester.findChild<QCheckBox*>("on");
    auto* distance = requester.findChild<QLineEdit*>("distance");
    auto* ok = requester.findChild<QPushButton*>("affirmative");
    QVERIFY(on && distance && ok);
    QVERIFY(!on->isChecked() && !distance->isEnabled());
    QCOMPARE(requester.Distance(), std::optional<double>(0));
    QCOMPARE(distance->text(), QString("1"));
    on->setChecked(true);
    for (const auto& [typed, wanted] : {std::pair<QString, double>{"1.5", 1.5}, {" 0.8 ", 0.8}, {"25", 25},
                                        {"", -1}, {"0", -1}, {"26", -1}, {"-1", -1}, {"1,5", -1}}) {
      distance->setText(typed);
      QCOMPARE(requester.Distance(), wanted < 0 ? std::nullopt : std::optional<double>(wanted));
      QCOMPARE(ok->isEnabled(), wanted >= 0);
    }
    QCOMPARE(VisualQualityRequester(nullptr, 2.25, text).findChild<QLineEdit*>("distance")->text(), QString("2.25"));
  }

  void nameTemplateRequesterShowsTheNameItGives() {
    const auto text = [](const char* key) { return QString::fromLatin1(key); };
    JobOptions options{.format = OutputFormat::Jpeg, .quality = 8, .qualityTag = true};
    NameTemplateRequester requester(nullptr, "{stem}", options, text);
    auto* pattern = requester.findChild<QLineEdit*>("pattern");
    auto* example = requester.findChild<QLabel*>("example");
    auto* ok = requester.findChild<QPushButton*>("affirmative");
    QVERIFY(pattern && example && ok);
    const QString sep = QDir::separator();
    for (const auto& [typed, shown] : {std::pair<QString, QString>{"{stem}", "IMG_0042_Q8.jpg"},
                                       {"", "IMG_0042_Q8.jpg"},
                                       {" {parent}/{n:03}_{w}x{h}.{ext} ", "Holiday" + sep + "001_1920x1080.heic_Q8.jpg"}}) {
      pattern->setText(typed);
      QCOMPARE(example->text(), "tOptNAMESEXAMPLE " + shown);
      QVERIFY(ok->isEnabled());
      QCOMPARE(requester.Pattern(), std::optional<QString>(typed.trimmed()));
    }
    // What cannot be read says why, and cannot be taken.
    pattern->setText("{stem}_{size}");
    QVERIFY2(example->text().contains("{size}"), qPrintable(example->text()));
    QVERIFY(!ok->isEnabled());
    QCOMPARE(requester.Pattern(), std::nullopt);
  }

  void detailsOpenBelowAsSelectableText() {
    SetRequesterDetailsCaption("More");
    StyleOf(RequesterKind::Info).image = Picture(32);
    WhenShown([](QDialog* dialog) {
      QVERIFY(!dialog->findChild<QPushButton*>("detailsButton"));
      dialog->done(0);
    });
    ShowRequester(RequesterKind::Info, "m");
    WhenShown([](QDialog* dialog) {
      auto* button = dialog->findChild<QPushButton*>("detailsButton");
      auto* box = dialog->findChild<QPlainTextEdit*>("details");
      QVERIFY(button && box);
      QCOMPARE(button->text(), QString("More"));
      QCOMPARE(button->geometry(), QRect(250, 130, 90, 25));
      QVERIFY(box->isHidden());
      button->click();
      QCOMPARE(dialog->size(), QSize(440, 160 + 160));
      QVERIFY(box->isVisible());
      QCOMPARE(box->toPlainText(), QString("a.png\\n  truncated"));  // as given: a name may hold "\\n"
      QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByMouse);
      button->click();
      QCOMPARE(dialog->size(), QSize(440, 160));
      dialog->done(0);
    });
    ShowRequester(RequesterKind::Info, "m", "a.png\\n  truncated");
    QCOMPARE(LastRequesterDetailsForTesting(), QString("a.png\\n  truncated"));
  }

  void deferredActionWaitsForTheRequesterToClose() {
    int ran = 0;
    SetRequesterAnswererForTesting([&ran](RequesterKind, const QString&) {
      DeferWhileRequesterOpen([&ran] { ++ran; });
      QTest::qWait(20);  // a nested event loop, as under a real requester
      return ran == 0;
    });
    QVERIFY(ShowRequester(RequesterKind::Info, "m"));
    QCOMPARE(ran, 0);
    // A second requester opened before the action's turn holds it too.
    SetRequesterAnswererForTesting([&ran](RequesterKind, const QString&) {
      QTest::qWait(20);
      return ran == 0;
    });
    QVERIFY(ShowRequester(RequesterKind::Warning, "m"));
    SetRequesterAnswererForTesting({});
    QTRY_COMPARE(ran, 1);
  }
};

static RegisterTestClass<RequesterTest> registered;

}  // namespace rastello::test

#include "requester_test.moc"
