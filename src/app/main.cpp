#include <QApplication>
#include <QDir>
#include <atomic>

#include "app/app_shell.h"
#include "app/single_instance.h"
#include "core/image.h"
#include "core/stop_signals.h"

namespace {
std::atomic<bool> stopRequested{false};
}

int main(int argc, char** argv) {
  rastello::KeepPixelMemoryForReuse();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Rastello");
  QApplication::setOrganizationName("Vellmark");
  // A window that runs already takes this start's files: one list, one run.
  const QStringList arguments = QApplication::arguments();
  rastello::SingleInstance instance;
  if (instance.HandOffOrListen(arguments.mid(1), QDir::currentPath())) return 0;
  // Ctrl-C, SIGTERM and SIGHUP end the program as a confirmed quit does; a
  // second one ends it at once, removing the temporary files in progress.
  rastello::InstallStopSignals(stopRequested);
  rastello::AppShell shell;
  QObject::connect(&instance, &rastello::SingleInstance::handedOver, &shell,
                   [&shell](const QStringList& handed, const QString& folder) {
                     shell.OpenRequest(rastello::ParseStartArguments(handed), folder);
                   });
  shell.SetStartsPendingCheck([&instance] { return instance.StartsPending(); });
  if (!shell.StartUp(arguments)) return 0;
  shell.EndOnStopRequest(stopRequested);
  return shell.Run();
}
