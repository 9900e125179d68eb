// About ▸ third-party software: the notices file in a window over About.
#include <QDialog>
#include <QFile>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_tests.h"
#include "app/help_about.h"

namespace rastello::test {

class AboutNoticesTest : public QObject {
  Q_OBJECT

  AboutContent Content(const QString& noticesPath) {
    AboutContent content;
    content.title = "About";
    content.okText = "OK";
    content.thirdPartyText = QString("Third-party software") + QChar(0x2026);
    content.noNoticesText = "no list here";
    content.noticesPath = noticesPath;
    return content;
  }

  // Opens About over a main window and presses its third-party button.
  QDialog* OpenList(QMainWindow& owner, const AboutContent& content) {
    QDialog* about = ShowAbout(&owner, content);
    auto* button = about->findChild<QPushButton*>("thirdParty");
    if (!button) return nullptr;
    button->click();
    return about->findChild<QDialog*>("thirdPartySoftware");
  }

 private slots:
  void showsTheWholeFileScrollable() {
    QTemporaryDir dir;
    const QString path = dir.filePath(kNoticesFileName);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Windows line ends, letters outside ASCII, and more lines than fit.
    QByteArray notices = "Rastello: third-party software\r\n\r\nLibraries:\r\n  libexif  LGPL-2.1\r\n";
    for (int i = 0; i < 300; ++i) notices += "Copyright \xC2\xA9 line " + QByteArray::number(i) + "\r\n";
    notices += "the last line\r\n";
    file.write(notices);
    file.close();

    QMainWindow owner;
    owner.show();
    QDialog* list = OpenList(owner, Content(path));
    QVERIFY(list);
    QVERIFY(list->isVisible());
    QCOMPARE(list->windowTitle(), QString("Third-party software"));
    QVERIFY(list->windowModality() == Qt::WindowModal);
    auto* text = list->findChild<QPlainTextEdit*>("notices");
    QVERIFY(text);
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->toPlainText(), QString::fromUtf8(notices).remove('\r'));
    QVERIFY(text->verticalScrollBar()->maximum() > 0);
    list->findChild<QPushButton*>("thirdPartyOk")->click();
    QTRY_VERIFY(!owner.findChild<QDialog*>("thirdPartySoftware"));
    QVERIFY(owner.findChild<QDialog*>("about"));  // About stays
  }

  void saysSoWhenTheFileIsMissing() {
    QTemporaryDir dir;
    QMainWindow owner;
    owner.show();
    for (const QString& path : {dir.filePath(kNoticesFileName), QString()}) {
      QDialog* list = OpenList(owner, Content(path));
      QVERIFY(list);
      QCOMPARE(list->findChild<QPlainTextEdit*>("notices")->toPlainText(), QString("no list here"));
      list->parentWidget()->close();
    }
  }
};

static RegisterTestClass<AboutNoticesTest> registerAboutNoticesTest;

}  // namespace rastello::test

#include "about_notices_test.moc"
