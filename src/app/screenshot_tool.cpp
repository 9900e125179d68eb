// Takes the documentation's screenshots: runs the program's own start-up
// on the given folder, then grabs the screen with the main window, a
// run's report, the About window and the help viewer in turn.
// Usage: rastello_screenshots OUTPUT_FOLDER [START_ARGUMENT]
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app/app_shell.h"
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList arguments = QApplication::arguments();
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
