#include "app/help_about.h"

#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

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

  if (owner) window->move(owner->geometry().center() - QPoint(300, 125));
  window->show();
  return window;
}

void OpenWeb() { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerWebAddress))); }

}  // namespace rastello
