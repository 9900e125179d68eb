// Later starts of the window hand their files to the running one; the
// start options --preset and --convert.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "app/app_shell.h"
#include "app/app_tests.h"
#include "app/requester.h"
#include "app/single_instance.h"
#include "app/text_keys.h"

namespace rastello::test {
namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray Ppm(int side) {
  return "P6\n" + QByteArray::number(side) + " " + QByteArray::number(side) + "\n255\n" +
         QByteArray(side * side * 3, '\x40');
}

// The real program, started as a file manager starts it, in a runtime and
// settings folder of the test's own (so the window's socket is the test's).
struct Starts {
  QTemporaryDir root;
  QString runtime, config, sources;
  std::vector<std::unique_ptr<QProcess>> started;

  Starts() {
    runtime = root.path() + "/run";
    config = root.path() + "/config";
    sources = root.path() + "/pictures with spaces/";
    for (const QString& folder : {runtime, config, sources}) QDir().mkpath(folder);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  ~Starts() {
    for (auto& process : started) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(10'000)) process->kill();
      process->waitForFinished(5'000);
    }
  }
  QProcess& Start(const QStringList& arguments, const QString& workingFolder) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("XDG_CONFIG_HOME", config);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(workingFolder);
    process->start(QString(RASTELLO_BIN_DIR) + "/rastello", arguments);
    started.push_back(std::move(process));
    return *started.back();
  }
  QString Socket() const { return runtime + "/rastello-window"; }
  // The default settings convert to PNG next to the sources.
  bool Converted(const QString& stem) const { return QFileInfo::exists(sources + stem + ".png"); }
};

// A window (or any program) that ended without removing its socket.
[[maybe_unused]] void LeaveStaleSocket(const QString& path) {
#ifndef _WIN32
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  QVERIFY(fd >= 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  QVERIFY(name.size() < static_cast<qsizetype>(sizeof address.sun_path));
  std::copy(name.begin(), name.end(), address.sun_path);
  QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  QVERIFY(QFileInfo::exists(path));
#else
  Q_UNUSED(path);
#endif
}

// Whether a window listens on the socket (a connection that sends nothing).
[[maybe_unused]] bool Answers(const QString& path) {
#ifndef _WIN32
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
  std::copy(name.begin(), name.end(), address.sun_path);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
#else
  Q_UNUSED(path);
  return false;
#endif
}

struct Asked {
  RequesterKind kind;
  QString message;
};

// A shell on a program folder with the built packs, answering requesters.
struct Shell {
  QTemporaryDir root;
  QString program, user, sources;
  std::unique_ptr<AppShell> shell;
  std::vector<Asked> asked;
  int choices = 0;

  Shell() {
    program = root.path() + "/program/";
    user = root.path() + "/user/";
    sources = root.path() + "/sources/";
    for (const QString& folder : {program, user, sources}) QDir().mkpath(folder);
    for (const char* pack : {"Rastello.lang", "Kestrane.theme"})
      QFile::copy(QString(RASTELLO_BIN_DIR) + "/" + pack, program + pack);
    SetRequesterAnswererForTesting([this](RequesterKind kind, const QString& message) {
      asked.push_back({kind, message});
      return true;
    });
    SetChoiceAnswererForTesting([this](RequesterKind, const QString&) {
      ++choices;
      return 1;
    });
  }
  ~Shell() {
    if (shell) shell->Shutdown();
    SetRequesterAnswererForTesting({});
    SetChoiceAnswererForTesting({});
  }
  void Start(const QStringList& arguments) {
    shell = std::make_unique<AppShell>();
    QVERIFY(shell->StartUp(QStringList{"rastello"} + arguments, {program.toStdString(), user.toStdString(), "en_GB"}));
  }
  int Rows() const { return shell->Window()->FileList()->topLevelItemCount(); }
  bool AskedOf(RequesterKind kind) const {
    return std::any_of(asked.begin(), asked.end(), [kind](const Asked& a) { return a.kind == kind; });
  }
};

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT
 private slots:
  void startArgumentsSplitIntoOptionsAndPaths() {
    struct Case {
      QStringList arguments;
      QString preset;
      bool presetGiven, convert;
      QStringList paths;
    };
    const std::vector<Case> cases = {
        {{"a.png", "b c.jpg"}, {}, false, false, {"a.png", "b c.jpg"}},
        {{"--preset", "Web JPEG 1920", "--convert", "a.png"}, "Web JPEG 1920", true, true, {"a.png"}},
        {{"--preset=Icons PNG 8-bit", "\"C:\\x.png\""}, "Icons PNG 8-bit", true, false, {"C:\\x.png"}},
        // After "--" everything is a path, and an option without its value is one too.
        {{"--", "--convert", "-x"}, {}, false, false, {"--convert", "-x"}},
        {{"a.png", "--preset"}, {}, false, false, {"a.png", "--preset"}},
    };
    for (const Case& c : cases) {
      const StartRequest request = ParseStartArguments(c.arguments);
      QCOMPARE(request.preset, c.preset);
      QCOMPARE(request.presetGiven, c.presetGiven);
      QCOMPARE(request.convert, c.convert);
      QCOMPARE(request.paths, c.paths);
    }
  }

  void handOffMessagesRoundTripAndBrokenOnesAreRefused() {
    const QStringList arguments = {"--convert", "ä ö.png", "", "line\nbreak.png"};
    const QByteArray message = EncodeHandOff("/home/u/Bilder", arguments);
    QString folder;
    QStringList decoded;
    bool broken = true;
    QVERIFY(DecodeHandOff(message, folder, decoded, broken));
    QCOMPARE(folder, QString("/home/u/Bilder"));
    QCOMPARE(decoded, arguments);
    // Every shorter piece is incomplete, not broken: the rest is on its way.
    for (qsizetype size = 0; size < message.size(); ++size) {
      QVERIFY(!DecodeHandOff(message.left(size), folder, decoded, broken));
      QVERIFY2(!broken, qPrintable(QString::number(size)));
    }
    for (const QByteArray& bad : {QByteArray("GET / HTTP/1.1\r\n"), QByteArray("RASTELLO-OPEN 1 -1\n\0", 20),
                                  QByteArray("RASTELLO-OPEN 1 99999999999\n"), QByteArray("RASTELLO-OPEN 1 x\n"),
                                  message + 'x', QByteArray(100, 'R')}) {
      QVERIFY(!DecodeHandOff(bad, folder, decoded, broken));
      QVERIFY2(broken, bad.constData());
    }
  }

  void socketOnlyInAFolderOfTheUsersOwn() {
#ifdef _WIN32
    QSKIP("a named pipe on Windows");
#else
    QTemporaryDir root;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0700) == 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.path()));
    QCOMPARE(WindowSocketName(), root.path() + "/rastello-window");
    // A runtime folder others may enter is passed over for one of the user's own.
    QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
    const QString fallback = WindowSocketName();
    QVERIFY2(fallback.endsWith(QString("/rastello-%1/window").arg(::getuid())), qPrintable(fallback));
    struct stat info{};
    QVERIFY(::lstat(QFile::encodeName(QFileInfo(fallback).path()).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 077, 0u);
    QCOMPARE(info.st_uid, ::getuid());
    saved.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", saved);
#endif
  }

  // A right-click on more files gives one list and one run in the window
  // that runs already; a later start from another folder names them relatively.
  void laterStartsHandTheirFilesToTheRunningWindow() {
#ifdef _WIN32
    QSKIP("the real starts are run on Linux");
#else
    Starts s;
    for (const char* stem : {"first", "second", "third one"}) WriteFile(s.sources + stem + ".ppm", Ppm(3));
    LeaveStaleSocket(s.Socket());
    QProcess& window = s.Start({s.sources + "first.ppm"}, s.root.path());
    QVERIFY(!Answers(s.Socket()));
    QTRY_VERIFY_WITH_TIMEOUT(Answers(s.Socket()), 10'000);

    QProcess& later = s.Start({"--convert", "second.ppm", "third one.ppm"}, s.sources);
    QVERIFY(later.waitForFinished(10'000));
    QCOMPARE(later.exitStatus(), QProcess::NormalExit);
    QCOMPARE(later.exitCode(), 0);
    // The first start's file is converted in the same run as the others.
    QTRY_VERIFY_WITH_TIMEOUT(s.Converted("first") && s.Converted("second") && s.Converted("third one"), 20'000);
    QCOMPARE(window.state(), QProcess::Running);
    window.terminate();
    QVERIFY(window.waitForFinished(10'000));
    QVERIFY(!QFileInfo::exists(s.Socket()));
#endif
  }

  // Explorer starts the program once for each selected file, all at once;
  // enough of them that they queue for their turn.
  void manyStartsAtOnceGiveOneWindow() {
#ifdef _WIN32
    QSKIP("the real starts are run on Linux");
#else
    Starts s;
    constexpr int kStarts = 32;
    for (int i = 0; i < kStarts; ++i) WriteFile(s.sources + QString("p%1.ppm").arg(i), Ppm(2));
    for (int i = 0; i < kStarts; ++i) s.Start({"--convert", s.sources + QString("p%1.ppm").arg(i)}, s.root.path());
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(s.started.begin(), s.started.end(),
                                         [](const auto& p) { return p->state() != QProcess::Starting; }),
                             10'000);
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(s.started.begin(), s.started.end(),
                                           [](const auto& p) { return p->state() == QProcess::Running; }) == 1,
                             20'000);
    for (const auto& process : s.started)
      if (process->state() == QProcess::NotRunning) QCOMPARE(process->exitCode(), 0);
    // Every file once, none twice: one list.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(s.sources).entryList({"*.png"}).size(), kStarts, 20'000);
    QVERIFY(QDir(s.sources).entryList({"*_conv*"}).isEmpty());
#endif
  }

  void unknownPresetIsReportedAndNothingIsConverted() {
    Shell s;
    WriteFile(s.sources + "a.ppm", Ppm(2));
    s.Start({"--preset", "No Such", "--convert", s.sources + "a.ppm"});
    QTRY_VERIFY_WITH_TIMEOUT(s.AskedOf(RequesterKind::Error), 5'000);
    QCOMPARE(s.asked.front().message, s.shell->Text(text::kReqUnknownPreset).replace("%1", "No Such"));
    QVERIFY(s.asked.front().message.contains("No Such"));
    QTest::qWait(1'000);
    QVERIFY(!s.shell->State().running);
    QCOMPARE(s.Rows(), 1);
    QVERIFY(!QFileInfo::exists(s.sources + "a.png"));
  }

  // A preset from the menu sets the window's choices and converts with them.
  void aPresetFromTheMenuConvertsWithItsChoices() {
    Shell s;
    WriteFile(s.sources + "a.ppm", Ppm(2));
    s.Start({"--preset", "Web JPEG 1920", "--convert", s.sources + "a.ppm"});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(s.sources + "a.jpg"), 10'000);
    QVERIFY(!s.AskedOf(RequesterKind::Error));
    QVERIFY(s.shell->Window()->windowTitle().endsWith("Web JPEG 1920"));
  }

  // --convert asks nothing, keeps an earlier result and shows the report;
  // a hand-over during the run waits for its end and converts only its own.
  void convertKeepsEarlierResultsAndTakesHandOversAfterTheRun() {
    Shell s;
    WriteFile(s.sources + "a.ppm", Ppm(1024));
    WriteFile(s.sources + "b.ppm", Ppm(2));
    WriteFile(s.sources + "a.png", "mine");
    s.Start({"--convert", s.sources + "a.ppm"});
    // Caught between two events: the run ends on an event of its own.
    QElapsedTimer waited;
    waited.start();
    while (!s.shell->State().running && waited.elapsed() < 5'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QVERIFY(s.shell->State().running);
    s.shell->OpenRequest(ParseStartArguments({"--convert", "b.ppm"}), s.sources);
    QCOMPARE(s.Rows(), 1);  // not while the list is being converted
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(s.sources + "b.png"), 20'000);
    QTRY_VERIFY_WITH_TIMEOUT(!s.shell->State().running, 20'000);
    QCOMPARE(s.choices, 0);
    QFile mine(s.sources + "a.png");
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("mine"));
    QVERIFY(QFileInfo::exists(s.sources + "a_conv.png"));
    QVERIFY(!QFileInfo::exists(s.sources + "a_conv2.png"));  // the converted row left the list first
    QCOMPARE(s.Rows(), 1);
    QCOMPARE(std::count_if(s.asked.begin(), s.asked.end(), [](const Asked& a) { return a.kind == RequesterKind::Info; }),
             2);
  }
};

static RegisterTestClass<SingleInstanceTest> registerSingleInstanceTest;

}  // namespace rastello::test

#include "single_instance_test.moc"
