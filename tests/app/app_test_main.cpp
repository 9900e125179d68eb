// Runs every QTest class of the desktop program's tests.
#include <QApplication>
#include <QTest>

#include "app/app_tests.h"
#include <memory>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Tests open and close many windows; the last one closing must not quit.
  QApplication::setQuitOnLastWindowClosed(false);
  int failures = 0;
  for (const auto& make : rastello::test::AppTestClasses()) {
    std::unique_ptr<QObject> tests = make();
    failures += QTest::qExec(tests.get(), argc, argv);
  }
  return failures == 0 ? 0 : 1;
}
