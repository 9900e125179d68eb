#include "app/help_about.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/manual_path.h"
#include "app/qt_text.h"
#include "app/requester.h"

namespace rastello {

QString HelpFilePath(const QString& programFolder, const QString& languageId) {
  return programFolder + ToQString(ManualFileName(FromQString(languageId)));
}

HelpViewer::~HelpViewer() { Stop(); }

bool HelpViewer::Running() const { return viewer_ && viewer_->state() != QProcess::NotRunning; }

qint64 HelpViewer::ProcessId() const { return Running() ? viewer_->processId() : 0; }

bool HelpViewer::OpenHelp(const QString& programFolder, const QString& helpFile) {
  if (viewer_) return false;  // one viewer at a time; it is not brought forward
  auto* process = new QProcess(this);
  process->setWorkingDirectory(programFolder);
  process->setProgram(programFolder + kHelpViewerName);
  process->setArguments({helpFile});  // no shell: the path is one argument whatever it holds
  connect(process, &QProcess::finished, this, [this, process] {
    if (viewer_ == process) viewer_ = nullptr;
    process->deleteLater();
  });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart && viewer_ == process) {
      viewer_ = nullptr;
      process->deleteLater();
    }
  });
  viewer_ = process;
  process->start();
  if (!process->waitForStarted(5000)) {
    if (viewer_ == process) {
      viewer_ = nullptr;
      process->deleteLater();
    }
    return false;
  }
  return true;
}

void HelpViewer::Stop() {
  if (!viewer_) return;
  QProcess* process = viewer_;
  viewer_ = nullptr;
  process->disconnect(this);
  if (process->state() != QProcess::NotRunning) {
    process->terminate();
    if (!process->waitForFinished(2000)) {
      process->kill();
      process->waitForFinished(2000);
    }
  }
  delete process;
}

QString AboutText(const QString& codeLine) {
  return "v1.3 (x64)\n\n" + RequesterText(codeLine) +
         "\n"
         "Vellmark, the Rastello team\n"
         "Built on zlib, libpng, libjpeg, OpenJPEG, libtiff, giflib, libarchive and Qt\n" +
         QString::fromLatin1(kMakerWebAddress) + "\n";
}

namespace {

void SetOwnerParts(QMainWindow* owner, bool enabled) {
  if (!owner) return;
  if (owner->centralWidget()) owner->centralWidget()->setEnabled(enabled);
  if (owner->menuBar()) owner->menuBar()->setEnabled(enabled);
}

}  // namespace

QDialog* ShowAbout(QMainWindow* owner, const AboutContent& content) {
  auto* window = new QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                        Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName("about");
  window->setWindowTitle(content.title);
  window->setFixedSize(600, 250);
  SetOwnerParts(owner, false);
  QObject::connect(window, &QDialog::finished, owner, [owner] { SetOwnerParts(owner, true); });

  auto* logo = new QLabel(window);
  logo->setObjectName("control27");
  logo->setGeometry(5, 5, 128, 128);
  logo->setPixmap(QPixmap::fromImage(content.logo));

  auto* title = new QLabel("Kestrane::Rastello", window);
  title->setObjectName("control28");
  title->setFont(content.titleFont);
  title->setGeometry(150, 10, 380, 45);
  const int w = title->sizeHint().width();
  title->resize(w, 45);

  auto* text = new QLabel(AboutText(content.codeLine), window);
  text->setObjectName("control29");
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text->setFont(content.textFont);
  text->setGeometry(150, 55, w, 160);

  auto* ok = new QPushButton(content.okText, window);
  ok->setObjectName("control30");
  ok->setGeometry(600 - 105, 220, 100, 25);
  QObject::connect(ok, &QPushButton::clicked, window, &QDialog::accept);

  // Under the logo, so the About text keeps its place.
  auto* thirdParty = new QPushButton(content.thirdPartyText, window);
  thirdParty->setObjectName("thirdParty");
  thirdParty->setGeometry(5, 220, std::max(128, thirdParty->sizeHint().width()), 25);
  QObject::connect(thirdParty, &QPushButton::clicked, window,
                   [window, content] { ShowThirdPartySoftware(window, content); });

  if (owner) window->move(owner->geometry().center() - QPoint(300, 125));
  window->show();
  return window;
}

QDialog* ShowThirdPartySoftware(QWidget* owner, const AboutContent& content) {
  auto* window = new QDialog(owner);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName("thirdPartySoftware");
  QString title = content.thirdPartyText;
  if (title.endsWith(QChar(0x2026))) title.chop(1);  // the button's "…" is not part of the title
  window->setWindowTitle(title);
  window->setWindowModality(Qt::WindowModal);
  window->resize(720, 520);

  auto* text = new QPlainTextEdit(window);
  text->setObjectName("notices");
  text->setReadOnly(true);
  // The list of libraries is laid out in columns.
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFile file(content.noticesPath);
  if (!content.noticesPath.isEmpty() && file.open(QIODevice::ReadOnly)) {
    QString notices = QString::fromUtf8(file.readAll());
    notices.remove(QChar('\r'));
    text->setPlainText(notices);
  } else {
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setPlainText(content.noNoticesText);
  }

  auto* ok = new QPushButton(content.okText, window);
  ok->setObjectName("thirdPartyOk");
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, window, &QDialog::accept);
  auto* layout = new QVBoxLayout(window);
  layout->addWidget(text);
  layout->addWidget(ok, 0, Qt::AlignRight);
  window->show();
  return window;
}

void OpenWeb() { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerWebAddress))); }

}  // namespace rastello
