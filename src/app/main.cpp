#include <QApplication>
#include <atomic>

#include "app/app_shell.h"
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
  // Ctrl-C, SIGTERM and SIGHUP end the program as a confirmed quit does; a
  // second one ends it at once, removing the temporary files in progress.
  rastello::InstallStopSignals(stopRequested);
  rastello::AppShell shell;
  if (!shell.StartUp(QApplication::arguments())) return 0;
  shell.EndOnStopRequest(stopRequested);
  return shell.Run();
}
