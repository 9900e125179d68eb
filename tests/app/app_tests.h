#pragma once
// Registry of the QTest classes, so each lives in its own file.
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace rastello::test {

using TestClassMaker = std::function<std::unique_ptr<QObject>()>;
inline std::vector<TestClassMaker>& AppTestClasses() {
  static std::vector<TestClassMaker> classes;
  return classes;
}

template <typename T>
struct RegisterTestClass {
  RegisterTestClass() { AppTestClasses().push_back([] { return std::make_unique<T>(); }); }
};

}  // namespace rastello::test
