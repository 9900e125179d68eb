// The window's presets: one file gives the window and rastello-convert the
// same job, the Presets menu sets every control, and the manager never
// loses a built-in preset.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "app/app_tests.h"
#include "app/main_window.h"
#include "app/preset_requester.h"
#include "app/qt_text.h"
#include "app/requester.h"
#include "cli/cli.h"
#include "convert/preset.h"
#include "core/file_io.h"
#include "core/native_path.h"
#include "core/safe_output.h"
#include "formats/formats.h"
#include "support/preset_fields.h"

namespace rastello::test {
namespace {

std::unique_ptr<MainWindow> MakeWindow(const QString& presetFolder, const WindowOptions& options = {}) {
  auto window = std::make_unique<MainWindow>([](const QString& key) { return key; },
                                             [](const QString&) {
                                               QImage image(16, 16, QImage::Format_ARGB32);
                                               image.fill(Qt::gray);
                                               return image;
                                             },
                                             MakeFonts());
  window->BuildMainWindow(options, {"English"}, 5);
  window->SetPresetFolder(presetFolder);
  return window;
}

// The job rastello-convert makes of "--preset NAME".
Preset CommandLinePreset(const std::string& folder, const std::string& name, const std::string& source) {
  const cli::ParsedCommandLine parsed = cli::ParseCommandLine({"--preset", name, source}, folder);
  Preset p;
  if (parsed.action != cli::ParsedCommandLine::Action::Convert) {
    qWarning("%s", parsed.error.c_str());
    return p;
  }
  p.job = parsed.options.job;
  p.recursive = parsed.options.recursive;
  p.keepTree = parsed.options.keepTree;
  p.sourceTypes = parsed.options.sourceTypes;
  return Normalised(p);
}

QString Differences(const Preset& a, const Preset& b) {
  QStringList names;
  for (const std::string& name : testing::PresetDifferences(a, b)) names << ToQString(name);
  return names.join(", ");
}

}  // namespace

class PresetsTest : public QObject {
  Q_OBJECT
 private slots:
  void oneFileGivesTheWindowAndTheCommandLineOneJob() {
    QTemporaryDir dir;
    const std::string folder = FromQString(dir.filePath("presets")) + "/";
    const std::string out = FromQString(dir.filePath("out")) + "/";
    std::filesystem::create_directories(out);
    auto window = MakeWindow(ToQString(folder));
    for (const auto& [name, preset] : testing::VariedPresets(out)) {
      QVERIFY(SavePreset(folder, name, preset));
      QVERIFY2(window->ApplyPreset(ToQString(name)), name.c_str());
      const Preset fromWindow = window->CurrentPreset();
      QCOMPARE(Differences(fromWindow, Normalised(preset)), QString());
      QCOMPARE(Differences(fromWindow, CommandLinePreset(folder, name, "x.png")), QString());
      QVERIFY(window->windowTitle().endsWith(" - " + ToQString(name)));
    }
  }

  void aChoiceMadeAfterThePresetEndsWhatItExcludes() {
    QTemporaryDir dir;
    const std::string folder = FromQString(dir.filePath("presets"));
    const std::string out = FromQString(dir.filePath("out")) + "/";
    auto window = MakeWindow(ToQString(folder));
    for (const auto& [name, preset] : testing::VariedPresets(out)) {
      if (!preset.job.losslessOnly) continue;
      QVERIFY(SavePreset(folder, name, preset));
      QVERIFY(window->ApplyPreset(ToQString(name)));
      QVERIFY(window->ReadJobOptions().losslessOnly);
      // A trim needs the pixels: the turn can no longer be kept lossless.
      EditSpec edits = window->Edits();
      edits.trim = true;
      window->SetEdits(edits);
      QVERIFY(!window->ReadJobOptions().losslessOnly);
      edits.trim = false;
      window->SetEdits(edits);
      QVERIFY(window->ReadJobOptions().losslessOnly);
      return;
    }
    QFAIL("no lossless-only preset among the varied ones");
  }

  void savedInTheWindowItRunsTheSameFromTheCommandLine() {
    QTemporaryDir dir;
    const std::string folder = FromQString(dir.filePath("presets"));
    WindowOptions options;
    for (int i = 0; i < OutputFormatCount(); ++i)
      if (OutputFormatFromIndex(i) == OutputFormat::Webp) options.fileType = i;
    options.quality = 6;
    options.addQuality = true;
    options.saveToSource = false;
    options.destination = dir.path() + "/";
    options.options["KeepMetadata"] = 1;
    options.options["IncludeSubFolders"] = 1;
    options.resize = {ResizeMode::Fit, 800, 600, 100, false};
    options.background = 0x000000;
    auto window = MakeWindow(ToQString(folder), options);
    QVERIFY(window->SavePresetAs("Fotos für Oma"));
    QCOMPARE(window->ChosenPreset(), QString("Fotos für Oma"));
    const Preset saved = window->CurrentPreset();
    QCOMPARE(saved.job.format, OutputFormat::Webp);
    QCOMPARE(saved.job.quality, 6);
    QCOMPARE(Differences(saved, CommandLinePreset(folder, "Fotos für Oma", "x.png")), QString());
    QVERIFY(!window->SavePresetAs("no/way"));
  }

  void theMenuListsThePresetsAndChoosingOneSetsTheControls() {
    QTemporaryDir dir;
    const std::string folder = FromQString(dir.path());
    QVERIFY(SavePreset(folder, "R&D", DefaultPreset()));
    auto window = MakeWindow(dir.path());
    QStringList captions;
    for (QAction* action : window->PresetsMenu()->actions())
      captions << (action->isSeparator() ? QString("-") : WithoutMnemonic(action->text()));
    QCOMPARE(captions, QStringList({"Web JPEG 1920", "Web WebP 1920", "Archive lossless (JPEG XL)",
                                    "Phone photos to JPEG", "Icons PNG 8-bit", "R&D", "-", "tPresetSAVE",
                                    "tPresetMANAGE"}));
    window->PresetsMenu()->actions()[3]->trigger();
    QCOMPARE(window->ChosenPreset(), QString("Phone photos to JPEG"));
    QVERIFY(window->PresetsMenu()->actions()[3]->isChecked());
    QCOMPARE(window->ReadJobOptions().format, OutputFormat::Jpeg);
    QCOMPARE(window->ReadJobOptions().quality, 9);
    QVERIFY(window->OptionChecked("KeepMetadata"));
    // Its source types: a folder gives its HEIC files alone.
    QDir(dir.path()).mkdir("photos");
    for (const char* name : {"a.heic", "b.jpg", "c.HEIF"}) {
      QFile file(dir.filePath(QString("photos/") + name));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    window->AddFolderFiles(dir.filePath("photos"), DropExtensionList());
    QCOMPARE(window->FileList()->topLevelItemCount(), 2);
    QVERIFY(!window->AddSingleFile(dir.filePath("photos/b.jpg"), DropExtensionList()));
    // A name that is none leaves everything as it was.
    QVERIFY(!window->ApplyPreset("Nope"));
    QCOMPARE(window->ChosenPreset(), QString("Phone photos to JPEG"));
  }

  void aBadValueIsSaidAndTheRestApplied() {
    QTemporaryDir dir;
    const std::string folder = FromQString(dir.path());
    std::filesystem::create_directories(PathFromUtf8(folder));
    const std::string text =
        "\xEF\xBB\xBF[Preset]\r\nFileType = jpeg\r\nQuality = 77\r\nAddQuality = 1\r\n[Edits]\r\nCrop = 1\r\n";
    QVERIFY(WriteFileSafely(PresetPath(folder, "Shared"), text.data(), text.size()));
    QStringList said;
    SetRequesterAnswererForTesting([&](RequesterKind, const QString& message) {
      said << message + "|" + LastRequesterDetailsForTesting();
      return true;
    });
    auto window = MakeWindow(dir.path());
    QVERIFY(window->ApplyPreset("shared"));
    SetRequesterAnswererForTesting({});
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].contains("Quality: '77'"), qPrintable(said[0]));
    QCOMPARE(window->ReadJobOptions().quality, 8);
    QVERIFY(window->ReadJobOptions().qualityTag);
    // Saved again from the window, what it does not know stays.
    QVERIFY(window->SavePresetAs("Shared"));
    const auto saved = ReadWholeFile(PresetPath(folder, "Shared"));
    QVERIFY(saved);
    QVERIFY(std::string(saved->begin(), saved->end()).find("[Edits]\r\nCrop = 1\r\n") != std::string::npos);
  }

  void theManagerRenamesDeletesAndRestoresButNeverLosesABuiltIn() {
    QTemporaryDir dir;
    const std::string folder = FromQString(dir.path());
    Preset changed = *BuiltInPreset("Web JPEG 1920");
    changed.job.quality = 3;
    QVERIFY(SavePreset(folder, "Web JPEG 1920", changed));
    QVERIFY(SavePreset(folder, "Icons PNG 8-bit", changed));
    QVERIFY(SavePreset(folder, "Mine", DefaultPreset()));
    PresetManager manager(nullptr, dir.path(), [](const char* key) { return QString::fromLatin1(key); });
    QListWidget* list = manager.List();
    QCOMPARE(list->count(), 6);
    QCOMPARE(list->item(0)->text(), QString("Web JPEG 1920 tPresetCHANGED"));
    QCOMPARE(list->item(1)->text(), QString("Web WebP 1920 tPresetBUILTIN"));

    list->setCurrentRow(0);
    manager.DeleteSelected([](const QString&) { return true; });  // back to as shipped
    QCOMPARE(list->count(), 6);
    QCOMPARE(LoadPreset(folder, "Web JPEG 1920", nullptr)->job.quality, 8);
    list->setCurrentRow(5);
    manager.DeleteSelected([](const QString&) { return false; });  // not sure: kept
    QVERIFY(HasPresetFile(folder, "Mine"));
    manager.RenameSelected([](const QString&) { return std::optional<QString>("Ours"); });
    QVERIFY(!HasPresetFile(folder, "Mine"));
    QVERIFY(HasPresetFile(folder, "Ours"));
    QCOMPARE(list->currentItem()->text(), QString("Ours"));
    manager.RestoreBuiltIns();
    QVERIFY(!HasPresetFile(folder, "Icons PNG 8-bit"));
    QVERIFY(HasPresetFile(folder, "Ours"));
    QCOMPARE(list->count(), 6);
  }

  void theNameRequesterTakesOnlyNamesThatCanBeFiles() {
    PresetNameRequester requester(nullptr, "title", QString(), [](const char* key) { return QString::fromLatin1(key); });
    auto* name = requester.findChild<QLineEdit*>("name");
    auto* ok = requester.findChild<QPushButton*>("affirmative");
    QVERIFY(name && ok);
    QVERIFY(!ok->isEnabled());
    for (const char* bad : {"a/b", "..", " x", "x:y"}) {
      name->setText(bad);
      QVERIFY2(!ok->isEnabled(), bad);
    }
    name->setText("Web JPEG 1920 (mine)");
    QVERIFY(ok->isEnabled());
  }
};

static RegisterTestClass<PresetsTest> registered;

}  // namespace rastello::test

#include "presets_test.moc"
