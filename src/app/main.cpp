#include <QApplication>

#include "app/app_shell.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Rastello");
  QApplication::setOrganizationName("Vellmark");
  rastello::AppShell shell;
  if (!shell.StartUp(QApplication::arguments())) return 0;
  return shell.Run();
}
