// Takes the documentation's screenshots: runs the program's own start-up
// on the given folder, then grabs the screen with the main window, a
// run's report, the About window and the help viewer in turn; or, with
// --dark-report, a report with failures and its details under a dark palette;
// or, with --resize, the Resize… requester over the main window; or, with
// --edits, the Edits… requester previewing a picture (dark: under the dark palette);
// or, with --preview, the before/after preview of a picture at JPEG quality 2.
// Usage: rastello_screenshots OUTPUT_FOLDER [START_ARGUMENT]
//        rastello_screenshots --dark-report FILE LOCALE SAMPLES_FOLDER
//        rastello_screenshots --resize FILE LOCALE
//        rastello_screenshots --edits FILE LOCALE PICTURE [dark]
//        rastello_screenshots --preview FILE LOCALE PICTURE [dark]
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QWindow>

#include <QAction>

#include "app/app_shell.h"
#include "app/main_window.h"
#include "app/preview_window.h"
#include "app/requester.h"

namespace {

void Wait(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

bool Grab(const QString& file) {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen && screen->grabWindow(0).save(file);
}

// A dark desktop's palette, on the Fusion style.
QPalette DarkPalette() {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(45, 45, 48));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  dark.setColor(QPalette::Base, QColor(30, 30, 32));
  dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  dark.setColor(QPalette::Button, QColor(60, 60, 64));
  dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
  dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  dark.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
  dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    dark.setColor(QPalette::Disabled, role, QColor(120, 120, 124));
  return dark;
}

// The report requester after a run with failures, its details open, under
// a dark palette: one picture per language.
bool DarkReport(const QString& file, const QString& locale, const QString& samples) {
  const QPalette dark = DarkPalette();
  QApplication::setPalette(dark);

  QTemporaryDir scratch;
  const QString in = scratch.path() + "/in/";
  QDir().mkpath(in);
  QDir().mkpath(scratch.path() + "/out/");
  for (const auto& [name, bytes] : {std::pair<const char*, QByteArray>{"holiday.png", "\x89PNG\r\n\x1a\n"},
                                    {"scan_02.pcx", QByteArray(1200, '\x0a').replace(1, 1, "\x02")},
                                    {"empty.jpg", QByteArray()}}) {
    QFile f(in + name);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(bytes);
  }
  rastello::AppShell shell;
  if (!shell.StartUp({QApplication::arguments().at(0)}, {"", "", locale.toStdString()})) return false;
  rastello::MainWindow* window = shell.Window();
  for (const char* name : {"sample.png", "sample.qoi"}) window->AddFileRow(samples + "/" + name);
  for (const char* name : {"holiday.png", "scan_02.pcx", "empty.jpg"}) window->AddFileRow(in + name);
  static_cast<QCheckBox*>(window->Control(9))->setChecked(false);
  window->DestinationText()->setText(scratch.path() + "/out/");
  window->ConvertButton()->setEnabled(true);
  bool ok = false;
  QTimer poll;
  QEventLoop reported;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!modal) return;
    poll.stop();
    if (auto* details = modal->findChild<QPushButton*>("detailsButton")) details->click();
    QTimer::singleShot(600, [&, modal] {
      ok = modal->grab().save(file);
      modal->done(0);
      reported.quit();
    });
  });
  poll.start(100);
  shell.StartConversion();
  reported.exec();
  if (!ok || locale != "en_GB") return ok;
  // The main window and the About window under the same palette, once.
  const QString folder = QFileInfo(file).absolutePath() + "/";
  window->FileList()->setCurrentItem(window->FileList()->topLevelItem(2));
  ok = window->grab().save(folder + "main_window_dark.png");
  shell.ShowAbout();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() != "about") continue;
    ok = top->grab().save(folder + "about_dark.png") && ok;
    top->close();
  }
  return ok;
}

// The Resize… requester of the Options menu as it opens, in one language.
bool ResizeRequesterShot(const QString& file, const QString& locale) {
  rastello::AppShell shell;
  if (!shell.StartUp({QApplication::arguments().at(0)}, {"", "", locale.toStdString()})) return false;
  rastello::MainWindow* window = shell.Window();
  window->move(20, 20);
  window->SetResize(*rastello::ParseResizeSpec("1920x1920"));
  Wait(500);
  bool ok = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!modal) return;
    poll.stop();
    QTimer::singleShot(600, [&, modal] {
      ok = Grab(file);
      modal->done(0);
    });
  });
  poll.start(100);
  window->ResizeItem()->trigger();
  return ok;
}

// The Edits… requester as it opens on a picture of the list, its preview drawn.
bool EditsRequesterShot(const QString& file, const QString& locale, const QString& picture, bool dark) {
  if (dark) QApplication::setPalette(DarkPalette());
  rastello::AppShell shell;
  if (!shell.StartUp({QApplication::arguments().at(0)}, {"", "", locale.toStdString()})) return false;
  rastello::MainWindow* window = shell.Window();
  window->move(20, 20);
  window->AddFileRow(picture);
  window->SetResize(*rastello::ParseResizeSpec("1920x1920"));
  rastello::EditSpec edits;
  edits.cropRatio = {1, 1};
  edits.gravity = rastello::Gravity::Attention;
  edits.padRatio = {4, 3};
  edits.rotate = 90;
  window->SetEdits(edits);
  Wait(500);
  bool ok = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!modal) return;
    poll.stop();
    QTimer::singleShot(1500, [&, modal] {
      ok = Grab(file);
      modal->done(0);
    });
  });
  poll.start(100);
  window->EditsItem()->trigger();
  // And the window with the edits named beside the resize.
  Wait(300);
  QString beside = file;
  beside.insert(beside.lastIndexOf('.'), "_window");
  return window->grab().save(beside) && ok;
}

// The preview window beside the main window, once its picture is drawn.
bool PreviewShot(const QString& file, const QString& locale, const QString& picture, bool dark) {
  if (dark) QApplication::setPalette(DarkPalette());
  rastello::AppShell shell;
  if (!shell.StartUp({QApplication::arguments().at(0)}, {"", "", locale.toStdString()})) return false;
  rastello::MainWindow* window = shell.Window();
  window->move(20, 20);
  window->AddFileRow(picture);
  window->FormatList()->setCurrentIndex(static_cast<int>(rastello::OutputFormat::Jpeg));
  window->findChild<QSlider*>()->setValue(2);  // a low quality, so the difference shows
  window->OptionAction("ShowPreview")->setChecked(true);
  rastello::PreviewWindow* preview = window->Preview();
  preview->resize(760, 560);
  preview->move(window->x() + 120, window->y() + 160);
  for (int waited = 0; waited < 20000 && (preview->Busy() || preview->Shown().after.isNull()); waited += 100) Wait(100);
  Wait(300);
  return Grab(file);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList arguments = QApplication::arguments();
  // rastello_screenshots --dark-report FILE LOCALE SAMPLES_FOLDER
  if (arguments.size() == 5 && arguments.at(1) == "--dark-report")
    return DarkReport(arguments.at(2), arguments.at(3), arguments.at(4)) ? 0 : 1;
  if (arguments.size() == 4 && arguments.at(1) == "--resize")
    return ResizeRequesterShot(arguments.at(2), arguments.at(3)) ? 0 : 1;
  if ((arguments.size() == 5 || arguments.size() == 6) && arguments.at(1) == "--edits")
    return EditsRequesterShot(arguments.at(2), arguments.at(3), arguments.at(4), arguments.size() == 6) ? 0 : 1;
  if ((arguments.size() == 5 || arguments.size() == 6) && arguments.at(1) == "--preview")
    return PreviewShot(arguments.at(2), arguments.at(3), arguments.at(4), arguments.size() == 6) ? 0 : 1;
  if (arguments.size() < 2) return 2;
  const QString out = arguments.at(1) + "/";
  QStringList start = {arguments.at(0)};
  if (arguments.size() > 2) start << arguments.at(2);

  rastello::AppShell shell;
  if (!shell.StartUp(start)) return 1;
  rastello::MainWindow* window = shell.Window();
  window->move(20, 20);
  window->FileList()->setCurrentItem(window->FileList()->topLevelItem(0));
  Wait(800);
  bool ok = Grab(out + "main_window.png");

  // A run into a scratch folder; its report is the requester shown.
  QTemporaryDir scratch;
  static_cast<QCheckBox*>(window->Control(9))->setChecked(false);
  window->DestinationText()->setText(scratch.path());
  QTimer poll;
  QEventLoop reported;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!modal) return;
    poll.stop();
    QTimer::singleShot(600, [&, modal] {
      ok = Grab(out + "requester.png") && ok;
      modal->done(0);
      reported.quit();
    });
  });
  poll.start(100);
  shell.StartConversion();
  reported.exec();

  shell.ShowAbout();
  Wait(800);
  ok = Grab(out + "about.png") && ok;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "about") top->close();

  shell.OpenHelp();
  Wait(2500);
  ok = Grab(out + "help_viewer.png") && ok;
  shell.Help().Stop();
  return ok ? 0 : 1;
}
