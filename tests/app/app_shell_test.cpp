#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QLineEdit>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/app_shell.h"
#include "app/option_items.h"
#include "app/app_tests.h"
#include "app/manual_path.h"
#include "app/requester.h"

namespace rastello::test {
namespace {

struct Asked {
  RequesterKind kind;
  QString message;
};

// Ends a process from outside, as closing its window would.
void EndProcess(qint64 id) {
#ifdef _WIN32
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id))) {
    TerminateProcess(h, 0);
    CloseHandle(h);
  }
#else
  ::kill(static_cast<pid_t>(id), SIGTERM);
#endif
}

bool ProcessExists(qint64 id) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (!h) return false;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
#else
  return QFileInfo::exists(QString("/proc/%1").arg(id));
#endif
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A binary PPM of side × side pixels.
QByteArray Ppm(int side) {
  QByteArray bytes = "P6\n" + QByteArray::number(side) + " " + QByteArray::number(side) + "\n255\n";
  bytes.append(QByteArray(side * side * 3, '\x7f'));
  return bytes;
}

// A program folder with the built packs, a user folder, a source folder
// and a destination, and a shell started on them.
struct Fixture {
  QTemporaryDir root;
  QString program, user, sources, out;
  std::unique_ptr<AppShell> shell;
  std::vector<Asked> asked;
  std::function<bool(const Asked&)> answer = [](const Asked&) { return true; };
  int choice = 1;  // the answer to three-button questions

  Fixture() {
    program = root.path() + "/program/";
    user = root.path() + "/user/";
    sources = root.path() + "/sources/";
    out = root.path() + "/out/";
    for (const QString& folder : {program, sources, out}) QDir().mkpath(folder);
    for (const char* pack : {"Rastello.lang", "Kestrane.theme"})
      QFile::copy(QString(RASTELLO_BIN_DIR) + "/" + pack, program + pack);
    SetRequesterAnswererForTesting([this](RequesterKind kind, const QString& message) {
      asked.push_back({kind, message});
      return answer(asked.back());
    });
    SetChoiceAnswererForTesting([this](RequesterKind kind, const QString& message) {
      asked.push_back({kind, message});
      return choice;
    });
  }
  ~Fixture() {
    if (shell) shell->Shutdown();
    SetRequesterAnswererForTesting({});
    SetChoiceAnswererForTesting({});
  }

  void Start(const QString& argument = QString(), const char* locale = "en_GB") {
    StartWith(argument.isEmpty() ? QStringList() : QStringList{argument}, locale);
  }
  void StartWith(const QStringList& startArguments, const char* locale = "en_GB") {
    shell = std::make_unique<AppShell>();
    QVERIFY(shell->StartUp(QStringList{"rastello"} + startArguments, {program.toStdString(), user.toStdString(), locale}));
  }
  MainWindow& Window() { return *shell->Window(); }
  QString T(const char* key) { return shell->Text(key); }
  QString Marker(int row) { return Window().FileList()->topLevelItem(row)->data(0, MainWindow::kMarkerRole).toString(); }
  void ChoosePpmInto(const QString& destination) {
    static_cast<QCheckBox*>(Window().Control(9))->setChecked(false);
    Window().FormatList()->setCurrentIndex(5);
    Window().DestinationText()->setText(destination);
    // AddFileRow leaves the button to its callers (and .ppm is no start-argument type).
    Window().ConvertButton()->setEnabled(true);
  }
  // count rows of one 256 x 256 source, converted to PPM into out.
  void ListBigRows(int count) {
    WriteFile(sources + "big.ppm", Ppm(256));
    Start();
    for (int i = 0; i < count; ++i) Window().AddFileRow(sources + "big.ppm");
    ChoosePpmInto(out);
  }
  void WaitUntilARowBegan() {
    while (shell->Job()->processed.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void WaitForEnd() { QTRY_VERIFY_WITH_TIMEOUT(!shell->State().running, 20000); }
};

}  // namespace

class AppShellTest : public QObject {
  Q_OBJECT
 private slots:
  void fullRunMarksRowsAndReports() {
    Fixture f;
    WriteFile(f.sources + "good.ppm", Ppm(4));
    WriteFile(f.sources + "broken.ppm", "P6\n4 4\n255\nshort");
    WriteFile(f.sources + "blocked.ppm", Ppm(4));
    QDir().mkdir(f.out + "blocked.ppm");  // the output name is a folder: the write fails
    f.Start();
    for (const char* name : {"good.ppm", "broken.ppm", "blocked.ppm"}) f.Window().AddFileRow(f.sources + name);
    f.ChoosePpmInto(f.root.path() + "/out");  // StartConversion adds the separator

    QTest::mouseClick(f.Window().ConvertButton(), Qt::LeftButton);
    QVERIFY(f.shell->State().running);
    QCOMPARE(f.Window().DestinationText()->text(), QDir::toNativeSeparators(f.out));
    QCOMPARE(f.Window().Progress()->maximum(), 3);
    QCOMPARE(f.Window().ConvertButton()->text(), f.T("tMainCANCEL"));
    QVERIFY(!f.Window().MenuItem(0)->isEnabled() && f.Window().MenuItem(5)->isEnabled());
    f.WaitForEnd();

    QCOMPARE(f.Marker(0), QString("bullet_green"));
    QCOMPARE(f.Marker(1), QString("bullet_red"));
    QCOMPARE(f.Marker(2), QString("bullet_yellow"));
    QVERIFY(QFileInfo(f.out + "good.ppm").isFile());
    QCOMPARE(f.Window().Progress()->value(), 0);
    QCOMPARE(f.Window().ConvertButton()->text(), f.T("tMainCONVERT"));
    QVERIFY(f.Window().MenuItem(0)->isEnabled() && f.Window().Control(10)->isEnabled());
    QCOMPARE(f.asked.size(), std::size_t{1});
    QCOMPARE(f.asked[0].kind, RequesterKind::Info);
    QVERIFY(!f.T("tReqFINISHED").isEmpty());
    QCOMPARE(f.asked[0].message, f.T("tReqFINISHED") + "\\n\\n" + f.T("tInfoFILESPROCESSED") + "\t3\\3\\n" +
                                     f.T("tInfoERRORLOAD") + "\t1 " + f.T("tInfoFILES") + "\\n" +
                                     f.T("tInfoERRORSAVE") + "\t1 " + f.T("tInfoFILES"));

    // Why each failed: the row's tool tip, and the report's details.
    const auto tip = [&](int row) { return f.Window().FileList()->topLevelItem(row)->toolTip(0); };
    QVERIFY(tip(0).isEmpty());
    QVERIFY2(tip(1).startsWith(f.T("tInfoERRORLOAD") + " truncated"), qPrintable(tip(1)));
    QVERIFY2(tip(2).startsWith(f.T("tInfoERRORSAVE") + " " + QDir::toNativeSeparators(f.out + "blocked.ppm: ")),
             qPrintable(tip(2)));
    QCOMPARE(LastRequesterDetailsForTesting(),
             QStringList({QDir::toNativeSeparators(f.sources + "broken.ppm"), "    " + tip(1),
                          QDir::toNativeSeparators(f.sources + "blocked.ppm"), "    " + tip(2)})
                                                   .join('\n'));
    // A later run that succeeds forgets them.
    QDir(f.out).rmdir("blocked.ppm");
    delete f.Window().FileList()->topLevelItem(1);
    f.shell->StartConversion();
    f.WaitForEnd();
    QVERIFY(tip(1).isEmpty());
    QVERIFY(LastRequesterDetailsForTesting().isEmpty());
  }

  // "Include sub-folders" with "Keep folder structure" writes the tree as
  // the command line's -r --keep-tree does, one row at a time or on all cores.
  void keptFolderStructureReachesTheDestination() {
    Fixture f;
    for (const char* folder : {"tree/sub/deep", "tree/web"}) QDir().mkpath(f.sources + folder);
    for (const char* name : {"tree/a.ppm", "tree/sub/b.ppm", "tree/sub/deep/c.ppm", "tree/web/old.ppm"})
      WriteFile(f.sources + name, Ppm(3));
    f.Start();
    for (const char* key : {"IncludeSubFolders", "KeepFolderStructure"}) f.Window().OptionAction(key)->setChecked(true);
    const QString web = f.sources + "tree/web/";  // the destination, inside the tree
    f.ChoosePpmInto(web);
    f.Window().DropOnList({f.sources + "tree"});
    QCOMPARE(f.Window().FileList()->topLevelItemCount(), 3);  // web/ is left out
    for (const bool all : {false, true}) {
      f.Window().OptionAction("UseAllCores")->setChecked(all);
      QDir(web).removeRecursively();
      QDir().mkpath(web);
      f.shell->StartConversion();
      f.WaitForEnd();
      for (const char* name : {"a.ppm", "sub/b.ppm", "sub/deep/c.ppm"})
        QVERIFY2(QFileInfo(web + name).isFile(), qPrintable(QString("%1, all cores %2").arg(name).arg(all)));
      QCOMPARE(QDir(web).entryList(QDir::Files), QStringList{"a.ppm"});
      for (int row = 0; row < 3; ++row) QCOMPARE(f.Marker(row), QString("bullet_green"));
    }
    // Skipped rows are no failures: no note on them, nothing in the details.
    f.Window().OptionAction("SkipExisting")->setChecked(true);
    f.shell->StartConversion();
    f.WaitForEnd();
    QVERIFY2(f.asked.back().message.endsWith(f.T("tInfoSKIPPED") + "\t3 " + f.T("tInfoFILES")),
             qPrintable(f.asked.back().message));
    for (int row = 0; row < 3; ++row) QVERIFY(f.Window().FileList()->topLevelItem(row)->toolTip(0).isEmpty());
    QVERIFY(LastRequesterDetailsForTesting().isEmpty());
  }

  // A run that would replace an earlier run's result asks first; the user's
  // own file of the plain name is never touched.
  void earlierResultsAreReplacedKeptOrLeftAfterOneQuestion() {
    const QByteArray earlier = "an earlier result", mine = "the user's own";
    for (const int choice : {1, 2, 0}) {  // Replace, Keep both, Cancel
      Fixture f;
      QImage picture(6, 4, QImage::Format_RGB32);
      picture.fill(Qt::darkCyan);
      QVERIFY(picture.save(f.sources + "a.png"));
      WriteFile(f.sources + "a.jpg", mine);
      WriteFile(f.sources + "a_conv.jpg", earlier);
      f.Start();
      f.Window().AddFileRow(f.sources + "a.png");
      static_cast<QCheckBox*>(f.Window().Control(9))->setChecked(true);
      f.Window().FormatList()->setCurrentIndex(2);
      f.choice = choice;
      const QString context = QString("answer %1").arg(choice);

      f.shell->StartConversion();
      QVERIFY(!f.asked.empty());
      QCOMPARE(f.asked[0].kind, RequesterKind::Question);
      QCOMPARE(f.asked[0].message, QString("1 file from an earlier run will be replaced."));
      QCOMPARE(LastRequesterDetailsForTesting(), QDir::toNativeSeparators(f.sources + "a_conv.jpg"));
      if (choice == 0) {
        QVERIFY2(!f.shell->State().running && !f.shell->Job(), qPrintable(context));
        QCOMPARE(f.asked.size(), std::size_t{1});  // no report: nothing began
        QCOMPARE(f.Window().ConvertButton()->text(), f.T("tMainCONVERT"));
        QVERIFY(f.Window().MenuItem(0)->isEnabled());
      } else {
        f.WaitForEnd();
        QCOMPARE(f.asked.size(), std::size_t{2});
        QCOMPARE(f.asked[1].kind, RequesterKind::Info);
      }
      const auto bytes = [&](const char* name) {
        QFile file(f.sources + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
      };
      QCOMPARE(bytes("a.jpg"), mine);
      QCOMPARE(bytes("a_conv.jpg").startsWith("\xFF\xD8"), choice == 1);
      if (choice != 1) QCOMPARE(bytes("a_conv.jpg"), earlier);
      QCOMPARE(bytes("a_conv2.jpg").startsWith("\xFF\xD8"), choice == 2);
      QCOMPARE(QDir(f.sources).entryList(QDir::Files).size(), choice == 2 ? 4 : 3);
      // The row that replaced a file says so; the others have nothing to say.
      QCOMPARE(f.Window().FileList()->topLevelItem(0)->toolTip(0),
               choice == 1 ? f.T("tMainREPLACEDTIP") : QString());
    }
  }

  // Nothing to replace, a dry run and a skipping run ask nothing; two files
  // are counted in the plural.
  void earlierResultsAreAskedAboutOnlyWhenAReplaceIsDue() {
    Fixture f;
    for (const char* name : {"a.ppm", "b.ppm"}) WriteFile(f.sources + name, Ppm(3));
    f.Start();
    f.Window().AddFileRow(f.sources + "a.ppm");
    f.ChoosePpmInto(f.out);
    const auto questions = [&] {
      return std::count_if(f.asked.begin(), f.asked.end(),
                           [](const Asked& a) { return a.kind == RequesterKind::Question; });
    };
    f.shell->StartConversion();  // a.ppm, nothing there
    f.WaitForEnd();
    f.shell->StartConversion();  // a.ppm there: a_conv.ppm, new
    f.WaitForEnd();
    QCOMPARE(questions(), 0);
    QVERIFY(QFileInfo(f.out + "a_conv.ppm").isFile());

    for (const char* option : {"DryRun", "SkipExisting"}) {
      f.Window().OptionAction(option)->setChecked(true);
      f.shell->StartConversion();
      f.WaitForEnd();
      QVERIFY2(questions() == 0, option);
      f.Window().OptionAction(option)->setChecked(false);
    }

    f.Window().AddFileRow(f.sources + "b.ppm");
    WriteFile(f.out + "b.ppm", "x");
    WriteFile(f.out + "b_conv.ppm", "x");
    f.choice = 0;
    f.shell->StartConversion();
    QCOMPARE(questions(), 1);
    QCOMPARE(f.asked.back().message, QString("2 files from an earlier run will be replaced."));
    QCOMPARE(LastRequesterDetailsForTesting(), QDir::toNativeSeparators(f.out + "a_conv.ppm") + '\n' +
                                                   QDir::toNativeSeparators(f.out + "b_conv.ppm"));
    QVERIFY(!f.shell->State().running);
  }

  // A dry run names every row as a real run would, in the list, and writes nothing.
  void dryRunShowsTheNamesAndWritesNothing() {
    Fixture f;
    WriteFile(f.sources + "a.ppm", Ppm(4));
    WriteFile(f.sources + "cut.ppm", "P6\n4 4\n255\nshort");
    WriteFile(f.out + "a.ppm", "from before");
    f.Start();
    for (const char* name : {"a.ppm", "cut.ppm", "a.ppm"}) f.Window().AddFileRow(f.sources + name);
    f.ChoosePpmInto(f.out);
    QAction* dryRun = f.Window().OptionAction("DryRun");
    QVERIFY(dryRun);
    dryRun->setChecked(true);
    QCOMPARE(f.Window().ConvertButton()->text(), f.T("tMainDRYRUN"));
    QTreeWidget* list = f.Window().FileList();
    for (const bool all : {false, true}) {
      f.Window().OptionAction("UseAllCores")->setChecked(all);
      f.shell->StartConversion();
      QCOMPARE(f.Window().ConvertButton()->text(), f.T("tMainCANCEL"));
      f.WaitForEnd();
      QCOMPARE(QDir(f.out).entryList(QDir::Files), QStringList{"a.ppm"});
      QVERIFY(!list->isColumnHidden(MainWindow::kOutputColumn));
      QCOMPARE(list->topLevelItem(0)->text(MainWindow::kOutputColumn), QDir::toNativeSeparators(f.out + "a_conv.ppm"));
      QCOMPARE(list->topLevelItem(1)->text(MainWindow::kOutputColumn), QString());
      QCOMPARE(list->topLevelItem(2)->text(MainWindow::kOutputColumn), QDir::toNativeSeparators(f.out + "a_conv2.ppm"));
      QCOMPARE(f.Marker(0), QString("bullet_grey"));
      QCOMPARE(f.Marker(1), QString("bullet_red"));
      QVERIFY2(f.asked.back().message.endsWith("\\n\\n" + f.T("tInfoDRYRUN")), qPrintable(f.asked.back().message));
      QCOMPARE(f.Window().ConvertButton()->text(), f.T("tMainDRYRUN"));
    }
    dryRun->setChecked(false);
    QCOMPARE(f.Window().ConvertButton()->text(), f.T("tMainCONVERT"));
    f.shell->StartConversion();
    f.WaitForEnd();
    QVERIFY(list->isColumnHidden(MainWindow::kOutputColumn));
    QVERIFY(QFileInfo(f.out + "a_conv2.ppm").isFile());
    QVERIFY(!f.asked.back().message.contains(f.T("tInfoDRYRUN")));
    f.shell->Shutdown();
    QCOMPARE(f.shell->CurrentSettings().options.at("DryRun"), std::int64_t{0});
  }

  // Names in Greek, Japanese and emoji come back from the engine as they
  // went in: in the failure's tool tip and details, and in a dry run's
  // output column (on Windows no code page holds them all).
  void namesInAnyScriptReachTheMessages() {
    Fixture f;
    const QString names[] = {QString::fromUtf8("\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1"),
                             QString::fromUtf8("\xE6\x9D\xB1\xE4\xBA\xAC"), QString::fromUtf8("\xF0\x9F\x98\x80")};
    const QString folder = f.out + names[0] + names[1] + names[2] + "/";
    QDir().mkpath(folder);
    f.Start();
    for (const QString& name : names) {
      WriteFile(f.sources + name + ".ppm", Ppm(2));
      QDir().mkdir(folder + name + ".ppm");  // the output name is a folder: the write fails
      f.Window().AddFileRow(f.sources + name + ".ppm");
    }
    f.ChoosePpmInto(folder);
    f.shell->StartConversion();
    f.WaitForEnd();
    QStringList details;
    for (int row = 0; row < 3; ++row) {
      const QString tip = f.Window().FileList()->topLevelItem(row)->toolTip(0);
      const QString named = f.T("tInfoERRORSAVE") + " " + QDir::toNativeSeparators(folder + names[row] + ".ppm: ");
      QVERIFY2(tip.startsWith(named), qPrintable(tip));
      details << QDir::toNativeSeparators(f.sources + names[row] + ".ppm") << "    " + tip;
    }
    QCOMPARE(LastRequesterDetailsForTesting(), details.join('\n'));

    for (const QString& name : names) QDir(folder).rmdir(name + ".ppm");
    f.Window().OptionAction("DryRun")->setChecked(true);
    f.shell->StartConversion();
    f.WaitForEnd();
    for (int row = 0; row < 3; ++row)
      QCOMPARE(f.Window().FileList()->topLevelItem(row)->text(MainWindow::kOutputColumn),
               QDir::toNativeSeparators(folder + names[row] + ".ppm"));
  }

  // The engine's fixed words in the window's language, and again after a switch.
  void failureReasonsFollowTheLanguage() {
    Fixture f;
    WriteFile(f.sources + "cut.ppm", "P6\n4 4\n255\nshort");
    f.Start(QString(), "de_DE");
    f.Window().AddFileRow(f.sources + "cut.ppm");
    f.ChoosePpmInto(f.out);
    f.shell->StartConversion();
    f.WaitForEnd();
    const auto tip = [&] { return f.Window().FileList()->topLevelItem(0)->toolTip(0); };
    QCOMPARE(f.T("tFailTRUNCATED"), QString("abgeschnitten"));
    QVERIFY2(tip().startsWith(f.T("tInfoERRORLOAD") + " abgeschnitten"), qPrintable(tip()));
    for (int i = 0; i < f.shell->Languages().ItemCount(); ++i)
      if (f.shell->Languages().items[static_cast<std::size_t>(i)].file == "fr_FR")
        f.shell->SwitchLanguage(kFirstLanguageItem + i);
    QVERIFY2(tip().startsWith(f.T("tInfoERRORLOAD") + " tronqu"), qPrintable(tip()));
  }

  void targetSizeIsStoredAndHandEditsRefused() {
    Fixture f;
    f.Start();
    QCOMPARE(f.Window().TargetSize(), std::int64_t{0});
    f.Window().SetTargetSize(300000);
    f.shell->Shutdown();
    Settings written;
    QVERIFY(LoadSettings(written, f.user.toStdString()));
    QCOMPARE(written.targetSize, std::int64_t{300000});
    for (const char* edit : {"TargetSize = -4", "TargetSize = 99999999999999"}) {
      WriteFile(f.user + "Rastello.prefs", QByteArray("[Options]\n") + edit + "\n");
      Settings read;
      QVERIFY(LoadSettings(read, f.user.toStdString()));
      QCOMPARE(read.targetSize, std::int64_t{0});
    }
  }

  void visualQualityIsStoredOnlyWhenSetAndHandEditsRefused() {
    {
      Fixture f;
      f.Start();
      QCOMPARE(f.Window().TargetDistance(), 0.0);
      f.shell->Shutdown();
      QFile stored(f.user + "Rastello.prefs");
      QVERIFY(stored.open(QIODevice::ReadOnly));
      QVERIFY(!stored.readAll().contains("TargetQuality"));
    }
    Fixture f;
    f.Start();
    f.Window().SetTargetDistance(1.25);
    f.shell->Shutdown();
    Settings written;
    QVERIFY(LoadSettings(written, f.user.toStdString()));
    QCOMPARE(written.targetDistance, 1.25);
    for (const char* edit : {"TargetQuality = 0", "TargetQuality = 40", "TargetQuality = -2", "TargetQuality = x"}) {
      WriteFile(f.user + "Rastello.prefs", QByteArray("[Options]\n") + edit + "\n");
      Settings read;
      QVERIFY(LoadSettings(read, f.user.toStdString()));
      QCOMPARE(read.targetDistance, 0.0);
    }
  }

  void nameTemplateIsStoredReachesTheRunAndHandEditsRefused() {
    {
      Fixture f;
      f.Start();
      WriteFile(f.sources + "cat.ppm", Ppm(4));
      QVERIFY(f.Window().NameTemplateText().isEmpty());
      f.Window().SetNameTemplate("{parent}/{stem}_{w}");
      f.Window().AddFileRow(f.sources + "cat.ppm");
      f.ChoosePpmInto(f.out);
      f.shell->StartConversion();
      f.WaitForEnd();
      QVERIFY(QFileInfo::exists(f.out + "sources/cat_4.ppm"));
      QVERIFY2(f.Window().ResizeLine()->text().contains("{parent}/{stem}_{w}"), qPrintable(f.Window().ResizeLine()->text()));
      f.shell->Shutdown();
      Settings written;
      QVERIFY(LoadSettings(written, f.user.toStdString()));
      QCOMPARE(written.nameTemplate, std::string("{parent}/{stem}_{w}"));
      // The next start takes it up again.
      f.Start();
      QCOMPARE(f.Window().NameTemplateText(), QString("{parent}/{stem}_{w}"));
      QCOMPARE(f.Window().ReadJobOptions().nameTemplate, std::string("{parent}/{stem}_{w}"));
    }
    Fixture f;
    QDir().mkpath(f.user);
    for (const char* edit : {"NameTemplate = {stem", "NameTemplate = ../{stem}", "NameTemplate = {size}"}) {
      WriteFile(f.user + "Rastello.prefs", QByteArray("[Options]\n") + edit + "\n");
      Settings read;
      QVERIFY(LoadSettings(read, f.user.toStdString()));
      QVERIFY2(read.nameTemplate.empty(), edit);
    }
  }

  void bitsChoiceIsStoredAndHandEditsRefused() {
    Fixture f;
    QDir().mkpath(f.user);
    WriteFile(f.user + "Rastello.prefs", "[Options]\nLossless = 1\n");  // from before the choice
    f.Start();
    QCOMPARE(f.Window().OptionValue(kBitsKey), std::int64_t{0});
    f.Window().OptionAction(kBitsKey)->menu()->actions()[1]->trigger();
    f.shell->Shutdown();
    Settings written;
    QVERIFY(LoadSettings(written, f.user.toStdString()));
    QCOMPARE(written.options.at(kBitsKey), std::int64_t{8});
    for (const char* edit : {"BitsPerChannel = 12", "BitsPerChannel = -16", "BitsPerChannel = sixteen"}) {
      WriteFile(f.user + "Rastello.prefs", QByteArray("[Options]\n") + edit + "\n");
      Settings read;
      QVERIFY(LoadSettings(read, f.user.toStdString()));
      QCOMPARE(read.options.at(kBitsKey), std::int64_t{0});
    }
  }

  // A 16-bit PNG through the window: "8 bits" makes an 8-bit PNG, "As the
  // source" keeps 16 (the IHDR bit depth byte).
  void bitsChoiceDecidesTheDepthOfAPngResult() {
    Fixture f;
    QImage deep(5, 3, QImage::Format_RGBX64);
    for (int y = 0; y < deep.height(); ++y)
      for (int x = 0; x < deep.width(); ++x)
        deep.setPixelColor(x, y, QColor::fromRgba64(static_cast<quint16>(x * 12345 + 7), static_cast<quint16>(y * 20001 + 3),
                                                    static_cast<quint16>(65535 - x * 999)));
    QVERIFY(deep.save(f.sources + "deep.png", "PNG"));
    const auto bitDepth = [](const QString& path) {
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) return -1;
      const QByteArray head = file.read(25);
      return head.size() == 25 && head.mid(12, 4) == "IHDR" ? static_cast<int>(static_cast<unsigned char>(head[24])) : -1;
    };
    QCOMPARE(bitDepth(f.sources + "deep.png"), 16);
    f.Start();
    f.Window().AddFileRow(f.sources + "deep.png");
    static_cast<QCheckBox*>(f.Window().Control(9))->setChecked(false);
    f.Window().FormatList()->setCurrentIndex(1);
    f.Window().SelectDepth(24);
    f.Window().ConvertButton()->setEnabled(true);
    const QList<QAction*> choices = f.Window().OptionAction(kBitsKey)->menu()->actions();
    for (const auto& [choice, folder, expected] : {std::tuple{1, "eight/", 8}, std::tuple{0, "source/", 16}}) {
      choices[choice]->trigger();
      QDir().mkpath(f.out + folder);
      f.Window().DestinationText()->setText(f.out + folder);
      f.shell->StartConversion();
      f.WaitForEnd();
      QCOMPARE(f.Marker(0), QString("bullet_green"));
      QCOMPARE(bitDepth(f.out + folder + "deep.png"), expected);
    }
  }

  // help-viewer started alone: the manual of the language the program starts in.
  void manualOfTheStartLanguage() {
    Fixture f;
    for (const char* manual : {"Rastello_en.help", "Rastello_de.help"}) WriteFile(f.program + manual, "# x");
    const auto manual = [&](const char* locale) {
      return QString::fromStdString(StartLanguageManual(f.program.toStdString(), f.user.toStdString(), locale));
    };
    QCOMPARE(manual("de_DE"), f.program + "Rastello_de.help");
    QCOMPARE(manual("xx_YY"), f.program + "Rastello_en.help");  // no such language: English
    // The stored language wins over the locale; a language without a manual reads the English one.
    WriteFile(f.user + "Rastello.prefs", "[Language]\nLanguage = fr_FR\n");
    QCOMPARE(manual("de_DE"), f.program + "Rastello_en.help");
    WriteFile(f.program + "Rastello_fr.help", "# x");
    QCOMPARE(manual("de_DE"), f.program + "Rastello_fr.help");
  }

  void everyStartArgumentIsTakenAndMissingOnesNamed() {
    Fixture f;
    WriteFile(f.sources + "a.png", "x");
    WriteFile(f.sources + "c.jpg", "x");
    QDir().mkpath(f.root.path() + "/folder");
    WriteFile(f.root.path() + "/folder/IMG_10.png", "x");
    WriteFile(f.root.path() + "/folder/IMG_9.png", "x");
    f.StartWith({"\"" + f.sources + "c.jpg\"", f.root.path() + "/gone.png", f.root.path() + "/folder",
                 f.sources + "a.png", f.root.path() + "/also-gone"});
    QStringList rows;
    for (int i = 0; i < f.Window().FileList()->topLevelItemCount(); ++i)
      rows << f.Window().FileList()->topLevelItem(i)->text(0);
    const QString folder = f.root.path() + "/folder/";
    QCOMPARE(rows, QStringList({f.sources + "c.jpg", folder + "IMG_9.png", folder + "IMG_10.png", f.sources + "a.png"})
                       .replaceInStrings("/", QDir::separator()));
    QVERIFY(f.asked.empty());  // not before the window is up
    QTRY_COMPARE(f.asked.size(), std::size_t{1});
    QCOMPARE(f.asked[0].kind, RequesterKind::Error);
    QCOMPARE(f.asked[0].message, f.T("tReqNOTFOUND") + "\\n" + QDir::toNativeSeparators(f.root.path() + "/gone.png") +
                                     "\n" + QDir::toNativeSeparators(f.root.path() + "/also-gone"));
  }

  void qtsOwnDialogsSpeakTheActiveLanguage() {
    Fixture f;
    f.Start(QString(), "de_DE");
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Abbrechen"));
    for (int i = 0; i < f.shell->Languages().ItemCount(); ++i)
      if (f.shell->Languages().items[static_cast<std::size_t>(i)].file == "fr_FR")
        f.shell->SwitchLanguage(kFirstLanguageItem + i);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Annuler"));
    for (int i = 0; i < f.shell->Languages().ItemCount(); ++i)
      if (f.shell->Languages().items[static_cast<std::size_t>(i)].file == "en_GB")
        f.shell->SwitchLanguage(kFirstLanguageItem + i);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"));
  }

  void destinationThatIsNoFolderIsRefused() {
    Fixture f;
    f.Start();
    f.Window().AddFileRow(f.sources + "x.ppm");
    f.ChoosePpmInto(f.root.path() + "/nowhere");
    f.shell->StartConversion();
    QVERIFY(!f.shell->State().running);
    QCOMPARE(f.asked.size(), std::size_t{1});
    QCOMPARE(f.asked[0].kind, RequesterKind::Error);
    QCOMPARE(f.asked[0].message, f.T("tReqERRORPATH"));
    QCOMPARE(f.Window().DestinationText()->text(), QDir::toNativeSeparators(f.root.path() + "/nowhere/"));
    QCOMPARE(f.Marker(0), QString("bullet_grey"));
  }

  void cancelStopsBeginningRows() {
    Fixture f;
    // Rows after the cancel are skipped at no cost: many rows, so that the
    // run cannot end before the question however slowly this thread runs.
    const int rows = 2000;
    f.ListBigRows(rows);
    f.shell->StartConversion();
    f.WaitUntilARowBegan();
    f.shell->RequestCancel();
    QCOMPARE(f.asked.back().kind, RequesterKind::Question);
    QCOMPARE(f.asked.back().message, f.T("tReqCANCEL"));
    f.WaitForEnd();

    const QString report = f.asked.back().message;
    QVERIFY2(report.startsWith(f.T("tReqCANCELLED") + "\\n\\n"), qPrintable(report));
    const qsizetype at = report.indexOf('\t') + 1;
    const int processed = report.mid(at, report.indexOf('\\', at) - at).toInt();
    QVERIFY2(processed >= 1 && processed < rows, qPrintable(report));
    for (int row = 0; row < rows; ++row)
      QCOMPARE(f.Marker(row), QString(row < processed ? "bullet_green" : "bullet_grey"));

    // The next run reports a finished run again.
    for (int row = f.Window().FileList()->topLevelItemCount() - 1; row > 0; --row)
      delete f.Window().FileList()->topLevelItem(row);
    f.shell->StartConversion();
    f.WaitForEnd();
    QVERIFY(f.asked.back().message.startsWith(f.T("tReqFINISHED")));
  }

  void languageSwitchDuringRunKeepsTheButtonCancelling() {
    Fixture f;
    f.ListBigRows(60);
    const QString english = f.T("tMainCONVERT");
    int german = -1;
    for (int i = 0; i < f.shell->Languages().ItemCount(); ++i)
      if (f.shell->Languages().items[static_cast<std::size_t>(i)].file == "de_DE") german = kFirstLanguageItem + i;
    QVERIFY(german >= 0);

    f.shell->StartConversion();
    f.shell->Job()->Hold();  // the run cannot end before the button is pressed
    f.Window().MenuItem(german)->trigger();
    QVERIFY(f.Window().MenuItem(german)->isChecked());
    QCOMPARE(f.shell->CurrentSettings().language, std::string("de_DE"));
    QVERIFY(f.T("tMainCONVERT") != english);
    QCOMPARE(f.Window().ConvertButton()->text(), f.T("tMainCANCEL"));  // its role's text, in German
    QVERIFY(f.T("tMainCANCEL") != f.T("tMainCONVERT"));
    QTest::mouseClick(f.Window().ConvertButton(), Qt::LeftButton);
    QVERIFY(!f.asked.empty());
    QCOMPARE(f.asked.back().message, f.T("tReqCANCEL"));
    f.WaitForEnd();
    QVERIFY(f.asked.back().message.startsWith(f.T("tReqCANCELLED")));
    QCOMPARE(f.Window().ConvertButton()->text(), f.T("tMainCONVERT"));
  }

  // "Use all cores" (on by default) converts on several workers with the
  // same markers, report and files as one row at a time.
  void allCoresConvertLikeOneRowAtATime() {
    Fixture f;
    WriteFile(f.sources + "a.ppm", Ppm(40));
    WriteFile(f.sources + "b.ppm", Ppm(30));
    WriteFile(f.sources + "cut.ppm", "P6\n4 4\n255\nshort");
    f.Start();
    QAction* allCores = f.Window().OptionAction("UseAllCores");
    QVERIFY(allCores && allCores->isChecked());
    QCOMPARE(allCores->text(), f.T("tOptALLCORES"));
    const QStringList rows = {"a.ppm", "b.ppm", "cut.ppm", "a.ppm", "b.ppm", "a.ppm"};
    for (const QString& name : rows) f.Window().AddFileRow(f.sources + name);
    QMap<QString, QByteArray> files[2];
    for (const bool all : {true, false}) {
      allCores->setChecked(all);
      const QString out = f.root.path() + (all ? "/all/" : "/one/");
      QDir().mkpath(out);
      f.ChoosePpmInto(out);
      f.shell->StartConversion();
      QVERIFY(!allCores->isEnabled());
      f.WaitForEnd();
      for (int row = 0; row < rows.size(); ++row)
        QCOMPARE(f.Marker(row), QString(row == 2 ? "bullet_red" : "bullet_green"));
      QVERIFY(f.asked.back().message.startsWith(f.T("tReqFINISHED")));
      QVERIFY2(f.asked.back().message.contains("\t6\\6"), qPrintable(f.asked.back().message));
      for (const QFileInfo& file : QDir(out).entryInfoList(QDir::Files)) {
        QFile in(file.filePath());
        QVERIFY(in.open(QIODevice::ReadOnly));
        files[all][file.fileName()] = in.readAll();
      }
    }
    QCOMPARE(files[1].keys(), (QStringList{"a.ppm", "a_conv.ppm", "a_conv2.ppm", "b.ppm", "b_conv.ppm"}));
    QVERIFY(files[0] == files[1]);
    f.shell->Shutdown();
    QCOMPARE(f.shell->CurrentSettings().options.at("UseAllCores"), std::int64_t{0});
  }

  // A run that skips outputs already there reports how many it skipped,
  // as the command line does; a run that does not, says nothing of it.
  void reportCountsSkippedRows() {
    Fixture f;
    WriteFile(f.sources + "a.ppm", Ppm(8));
    WriteFile(f.sources + "b.ppm", Ppm(9));
    WriteFile(f.out + "a.ppm", "from before");
    f.Start(QString(), "de_DE");
    QAction* skip = f.Window().OptionAction("SkipExisting");
    QVERIFY(skip);
    for (const char* name : {"a.ppm", "b.ppm"}) f.Window().AddFileRow(f.sources + name);
    f.ChoosePpmInto(f.out);
    skip->setChecked(true);
    f.shell->StartConversion();
    f.WaitForEnd();
    QVERIFY(!f.T("tInfoSKIPPED").isEmpty() && f.T("tInfoSKIPPED") != f.T("tInfoERRORSAVE"));
    QVERIFY2(f.asked.back().message.endsWith(f.T("tInfoERRORSAVE") + "\t0 " + f.T("tInfoFILES") + "\\n" +
                                             f.T("tInfoSKIPPED") + "\t1 " + f.T("tInfoFILES")),
             qPrintable(f.asked.back().message));
    QFile kept(f.out + "a.ppm");
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("from before"));
    QVERIFY(QFileInfo(f.out + "b.ppm").isFile());

    skip->setChecked(false);
    f.shell->StartConversion();
    f.WaitForEnd();
    QVERIFY2(!f.asked.back().message.contains(f.T("tInfoSKIPPED")), qPrintable(f.asked.back().message));
  }

  void jobFinishedWaitsWhileARequesterIsOpen() {
    Fixture f;
    WriteFile(f.sources + "a.ppm", Ppm(2));
    f.Start();
    f.Window().AddFileRow(f.sources + "a.ppm");
    f.ChoosePpmInto(f.out);
    QSignalSpy delivered(&f.Window(), &MainWindow::jobFinished);
    f.shell->StartConversion();
    bool runningInside = false;
    f.answer = [&](const Asked&) {
      // The end of the run reaches the window under the requester ...
      runningInside = QTest::qWaitFor([&] { return delivered.count() == 1; }, 20000);
      QTest::qWait(20);
      runningInside = runningInside && f.shell->State().running;  // ... and waits
      return false;
    };
    ShowRequester(RequesterKind::Warning, "open");
    QVERIFY(runningInside);
    f.answer = [](const Asked&) { return true; };
    f.WaitForEnd();
    QVERIFY(f.asked.back().message.startsWith(f.T("tReqFINISHED")));
  }

  void aboutWindowHoldsTheMainWindowUntilClosed() {
    Fixture f;
    f.Start();
    f.Window().MenuItem(3)->trigger();
    QDialog* about = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "about" && top->isVisible()) about = qobject_cast<QDialog*>(top);
    QVERIFY(about);
    QCOMPARE(about->size(), QSize(600, 250));
    QCOMPARE(about->windowTitle(), f.T("tAboutTITLE"));
    auto* title = about->findChild<QLabel*>("control28");
    auto* text = about->findChild<QLabel*>("control29");
    QCOMPARE(title->text(), QString("Kestrane::Rastello"));
    QCOMPARE(title->width(), title->sizeHint().width());
    QCOMPARE(text->width(), title->width());
    QVERIFY(text->text().startsWith("v1.3 (x64)\n\n" + f.T("tAboutCODE") + "\n"));
    // The test's program folder has no notices file: the list says so.
    about->findChild<QPushButton*>("thirdParty")->click();
    auto* notices = about->findChild<QDialog*>("thirdPartySoftware");
    QVERIFY(notices);
    QCOMPARE(notices->findChild<QPlainTextEdit*>("notices")->toPlainText(), f.T("tAboutNONOTICES"));
    notices->close();
    QVERIFY(!f.Window().centralWidget()->isEnabled() && !f.Window().menuBar()->isEnabled());
    // F1 is dead like the menu while the About window holds the main window.
    QSignalSpy chosen(&f.Window(), &MainWindow::menuChosen);
    f.Window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.Window()));
    QTest::keyClick(&f.Window(), Qt::Key_F1);
    QCOMPARE(chosen.count(), 0);
    f.Window().close();  // so is the close box
    QVERIFY(f.asked.empty());
    about->findChild<QPushButton*>("control30")->click();
    QTest::keyClick(&f.Window(), Qt::Key_F1);
    QCOMPARE(chosen.count(), 1);
    QVERIFY(f.Window().centralWidget()->isEnabled() && f.Window().menuBar()->isEnabled());
  }

  void startsWithoutPacksAndWithAFormatOutOfRange() {
    Fixture f;
    for (const char* pack : {"Rastello.lang", "Kestrane.theme"}) QFile::remove(f.program + pack);
    QDir().mkpath(f.user);
    WriteFile(f.user + "Rastello.prefs", "[General]\nFileType = 99\nQuality = -5\n");
    f.Start(f.root.path() + "/nothing-here");
    QCOMPARE(f.shell->Languages().ItemCount(), 0);
    QVERIFY(f.Window().ConvertButton()->text().isEmpty());
    QCOMPARE(f.Window().FileList()->topLevelItemCount(), 0);
    QCOMPARE(StyleOf(RequesterKind::Warning).image.size(), QSize(128, 128));  // the logo stands in
    // A hand-edited format out of range is the default format, so Convert works.
    QCOMPARE(f.Window().FormatList()->currentIndex(), 1);
    QCOMPARE(static_cast<QLabel*>(f.Window().Control(15))->text(), QString("10"));
  }

  void quitAsksAndWritesTheSettingsBack() {
    Fixture f;
    WriteFile(f.sources + "PHOTO.JPG", "not really");
    WriteFile(f.sources + "tile.dds", "x");
    f.Start(f.sources);
    QCOMPARE(f.Window().FileList()->topLevelItemCount(), 2);  // the start argument's list takes .dds
    QCOMPARE(f.Window().SourceField()->text(), QDir::toNativeSeparators(f.sources));

    f.answer = [](const Asked&) { return false; };
    f.Window().close();
    QCOMPARE(f.asked.back().message, f.T("tReqSURETOEXIT"));
    QVERIFY(!f.shell->State().quitRequested);
    f.answer = [](const Asked&) { return true; };
    f.Window().MenuItem(1)->trigger();
    QVERIFY(f.shell->State().quitRequested);

    f.Window().FormatList()->setCurrentIndex(2);
    static_cast<QSlider*>(f.Window().Control(14))->setValue(7);
    static_cast<QCheckBox*>(f.Window().Control(23))->setChecked(true);
    f.shell->Shutdown();
    QCOMPARE(f.shell->State().settingsFolder, f.user);
    Settings written;
    QVERIFY(LoadSettings(written, f.user.toStdString()));
    QCOMPARE(written.fileType, 2);
    QCOMPARE(written.quality, 7);
    QCOMPARE(written.bit, 24);
    QCOMPARE(written.addBit, 1);
    QCOMPARE(written.language, std::string("en_GB"));
    QCOMPARE(written.windowWidth, 840);
  }

  // Nothing running and nothing listed: the close box and Quit end the
  // program at once. With files listed they ask; yes is the default
  // button, drawn so, and Return answers it.
  void quitAsksOnlyWhenSomethingWouldBeLost() {
    Fixture f;
    f.Start();
    f.Window().close();
    QVERIFY(f.asked.empty());
    QVERIFY(f.shell->State().quitRequested);
    f.shell->State().quitRequested = false;
    f.Window().MenuItem(1)->trigger();
    QVERIFY(f.asked.empty());
    QVERIFY(f.shell->State().quitRequested);

    f.shell->State().quitRequested = false;
    WriteFile(f.sources + "a.ppm", Ppm(2));
    QVERIFY(f.Window().AddSingleFile(f.sources + "a.ppm", QStringList{"ppm"}));
    SetRequesterAnswererForTesting({});
    bool yesIsDefault = false, noIsDefault = true;
    QString message;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      auto* yes = dialog->findChild<QPushButton*>("affirmative");
      auto* no = dialog->findChild<QPushButton*>("negative");
      yesIsDefault = yes && yes->isDefault();
      noIsDefault = !no || no->isDefault();
      message = dialog->findChild<QTextEdit*>("message")->toPlainText();
      QTest::keyClick(dialog, Qt::Key_Return);
      if (dialog->isVisible()) dialog->done(0);
    });
    f.Window().close();
    QCOMPARE(message, RequesterText(f.T("tReqSURETOEXIT")));
    QVERIFY(yesIsDefault && !noIsDefault);
    QVERIFY(f.shell->State().quitRequested);
  }

  // Ctrl+O is File > Add files…, in every language, and dead during a run
  // like the menu item.
  void ctrlOAddsFiles() {
    Fixture f;
    WriteFile(f.sources + "one.ppm", Ppm(2));
    f.Start(QString(), "de_DE");
    std::vector<FileRequest> asked;
    SetFileRequesterForTesting([&](const FileRequest& request) {
      asked.push_back(request);
      return QStringList{f.sources + "one.ppm"};
    });
    const auto reset = qScopeGuard([] { SetFileRequesterForTesting({}); });
    QCOMPARE(f.Window().MenuItem(0)->shortcut(), QKeySequence(QKeySequence::Open));
    f.Window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.Window()));
    QTest::keyClick(&f.Window(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(asked.size(), std::size_t{1});
    QVERIFY(!asked[0].folder);
    QCOMPARE(asked[0].title, f.T("tReqOPENFILE"));
    QCOMPARE(f.Window().FileList()->topLevelItemCount(), 1);
    QVERIFY(f.Window().ConvertButton()->isEnabled());
    f.Window().EnterRunningState();
    QTest::keyClick(&f.Window(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(asked.size(), std::size_t{1});
    f.Window().LeaveRunningState();
    // Dead too while the About window holds the main window.
    f.Window().MenuItem(3)->trigger();
    f.Window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.Window()));
    QTest::keyClick(&f.Window(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(asked.size(), std::size_t{1});
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "about") top->close();
    QTest::keyClick(&f.Window(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(asked.size(), std::size_t{2});
  }

  // Alt and a letter opens each menu, and a letter each item: one letter
  // once in the menu bar and in every menu, in every language.
  void menuLettersAreUniqueInEachLanguage_data() {
    QTest::addColumn<QString>("locale");
    for (const char* locale : {"en_GB", "de_DE", "fr_FR"}) QTest::newRow(locale) << QString(locale);
  }
  void menuLettersAreUniqueInEachLanguage() {
    QFETCH(QString, locale);
    Fixture f;
    f.Start(QString(), locale.toLatin1().constData());
    QCOMPARE(f.T("tLangFileLANGID"), locale.left(2));
    std::function<void(const QList<QAction*>&, const QString&)> check = [&](const QList<QAction*>& items,
                                                                           const QString& where) {
      QString taken;
      for (const QAction* item : items) {
        if (item->isSeparator() || !item->isVisible()) continue;
        const QChar letter = MenuMnemonic(item->text());
        QVERIFY2(!letter.isNull(), qPrintable(where + ": no letter in " + item->text()));
        QVERIFY2(!taken.contains(letter), qPrintable(where + ": " + letter + " twice, in " + item->text()));
        taken += letter;
        if (item->menu()) check(item->menu()->actions(), WithoutMnemonic(item->text()));
      }
    };
    check(f.Window().menuBar()->actions(), "menu bar");
    // The languages' names get the letters their menu leaves free, and read as before.
    QCOMPARE(f.shell->Languages().items.size(), std::size_t{3});
    for (int i = 0; i < 3; ++i)
      QCOMPARE(WithoutMnemonic(f.Window().MenuItem(5 + i)->text()),
               QString::fromStdString(f.shell->Languages().items[static_cast<std::size_t>(i)].name));
  }

  // Through the window, as a user would: the samples to each format.
  void everyFormatConvertsTheSamples() {
    Fixture f;
    f.Start(QString(RASTELLO_SOURCE_DIR) + "/samples");
    const int rows = f.Window().FileList()->topLevelItemCount();
    QVERIFY(rows > 0);
    static_cast<QCheckBox*>(f.Window().Control(9))->setChecked(false);
    for (int format = 0; format < OutputFormatCount(); ++format) {
      const QString out = f.out + QString::number(format);
      QDir().mkpath(out);
      f.Window().FormatList()->setCurrentIndex(format);
      f.Window().DestinationText()->setText(out);
      f.shell->StartConversion();
      f.WaitForEnd();
      for (int row = 0; row < rows; ++row)
        QVERIFY2(f.Marker(row) == "bullet_green",
                 qPrintable(QString("format %1: %2").arg(format).arg(f.Window().FileList()->topLevelItem(row)->text(0))));
      for (const QFileInfo& output : QDir(out).entryInfoList(QDir::Files)) QVERIFY(output.size() > 0);
    }
  }

  void helpStartsOneViewerAndNoticesItsEnd() {
    Fixture f;
    f.Start();
    f.shell->OpenHelp();  // no viewer beside the program: nothing happens
    QVERIFY(!f.shell->Help().Running());
    QVERIFY(f.asked.empty());

    QVERIFY(QFile::copy(QString(RASTELLO_BIN_DIR) + "/" + kHelpViewerName, f.program + kHelpViewerName));
    f.Window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.Window()));
    QTest::keyClick(&f.Window(), Qt::Key_F1);
    QVERIFY(f.shell->Help().Running());
    const qint64 first = f.shell->Help().ProcessId();
    // The one argument as the viewer got it (readable once its start is complete).
    auto argument = [first] {
      QFile cmdline(QString("/proc/%1/cmdline").arg(first));
      return cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll().split('\0').value(1) : QByteArray();
    };
#ifndef _WIN32  // another process's command line is Linux's to show
    QTRY_COMPARE(argument(), (f.program + "Rastello_en.help").toUtf8());
#else
    Q_UNUSED(argument);
#endif
    f.shell->OpenHelp();
    QCOMPARE(f.shell->Help().ProcessId(), first);

    EndProcess(first);  // as if the user closed it
    QTRY_VERIFY(!f.shell->Help().Running());
    f.shell->OpenHelp();
    QVERIFY(f.shell->Help().Running());
    const qint64 second = f.shell->Help().ProcessId();
    f.shell->Shutdown();
    QVERIFY(!f.shell->Help().Running());
    QVERIFY(!ProcessExists(second));
  }

  void quitDuringRunCancelsAndWaitsForTheRow() {
    Fixture f;
    const int rows = 2000;
    f.ListBigRows(rows);
    f.shell->StartConversion();
    f.WaitUntilARowBegan();
    f.Window().close();
    QVERIFY(!f.asked.empty());
    QCOMPARE(f.asked.back().message, f.T("tReqINPROGRESSQUIT"));
    QVERIFY(f.shell->State().quitRequested);
    f.shell->Shutdown();  // joins the job: no output is left half written
    QVERIFY(f.shell->Job()->processed.load() < rows);
    const QStringList outputs = QDir(f.out).entryList(QDir::Files | QDir::Hidden);
    QVERIFY(!outputs.isEmpty());
    for (const QString& name : outputs) QCOMPARE(QFileInfo(f.out + name).size(), Ppm(256).size());
  }

  void stopRequestEndsLikeAQuitWithoutAsking() {
    Fixture f;
    f.ListBigRows(2000);
    std::atomic<bool> stop{false};
    f.shell->EndOnStopRequest(stop);
    f.shell->StartConversion();
    f.WaitUntilARowBegan();
    stop = true;
    QTRY_VERIFY(f.shell->State().quitRequested);
    for (const Asked& a : f.asked) QCOMPARE(a.kind, RequesterKind::Info);  // at most the report, no question
    f.shell->Shutdown();
    QVERIFY(QFile::exists(f.user + "Rastello.prefs"));
    const QStringList outputs = QDir(f.out).entryList(QDir::Files | QDir::Hidden);
    QVERIFY(outputs.size() < 2000);
    for (const QString& name : outputs) QCOMPARE(QFileInfo(f.out + name).size(), Ppm(256).size());
  }
};

static RegisterTestClass<AppShellTest> registered;

}  // namespace rastello::test

#include "app_shell_test.moc"
