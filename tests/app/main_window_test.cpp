#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QScopeGuard>
#include <QSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QApplication>
#include <QFocusEvent>
#include <QSlider>
#include <QStyleFactory>
#include <memory>

#include <cstdio>

#include "app/app_tests.h"
#include "app/qt_text.h"
#include "convert/folder_walk.h"
#include "core/native_path.h"
#include "support/device_named_file.h"
#include "support/too_deep_folders.h"

#ifndef _WIN32
#include <unistd.h>
#endif
#include "app/failure_text.h"
#include "convert/target_size.h"
#include "formats/formats.h"
#include "app/main_window.h"
#include "app/option_items.h"
#include "app/requester.h"
#include "app/resize_requester.h"

namespace rastello::test {
namespace {

std::unique_ptr<MainWindow> MakeWindow(const WindowOptions& options = {}) {
  auto window = std::make_unique<MainWindow>([](const QString& key) { return key; },
                                             [](const QString&) {
                                               QImage image(16, 16, QImage::Format_ARGB32);
                                               image.fill(Qt::gray);
                                               return image;
                                             },
                                             MakeFonts());
  window->BuildMainWindow(options, {"English", "Deutsch"}, 5);
  return window;
}

WindowOptions Options(int fileType, int bit) {
  WindowOptions options;
  options.fileType = fileType;
  options.bit = bit;
  return options;
}

void Touch(const QString& path) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("x");
}

bool On(MainWindow& window, int id) { return window.Control(id)->isEnabled(); }

// The format list's index of the first format that `wanted` picks.
int FormatIndex(bool (*wanted)(OutputFormat)) {
  for (int i = 0; i < OutputFormatCount(); ++i)
    if (wanted(*OutputFormatFromIndex(i))) return i;
  return -1;
}

QStringList RowPathsBelow(MainWindow& window, const QString& root) {
  QStringList rows;
  for (int i = 0; i < window.FileList()->topLevelItemCount(); ++i)
    rows << QDir::fromNativeSeparators(
        window.FileList()->topLevelItem(i)->data(0, MainWindow::kPathRole).toString().mid(root.size() + 1));
  return rows;
}

// Enabled states of the option controls, as "1" and "0" in this order.
QString OptionStates(MainWindow& window) {
  QString states;
  for (int id : {14, 22, 17, 18, 19, 20, 21, 12, 23, 13, 16, 24}) states += On(window, id) ? '1' : '0';
  return states;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void cleanup() {
    SetRequesterAnswererForTesting({});
    SetFileRequesterForTesting({});
  }

  void formatChangeFollowsTheRule_data() {
    QTest::addColumn<int>("fromDepth");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("depth");
    // quality 14 22 | depths 17-21 | depth label 12 23 | dithering 13 16 24
    QTest::addColumn<QString>("states");
    QTest::newRow("32Bit to JPEG keeps 32Bit") << 32 << 2 << 32 << "11" "00011" "11" "000";
    QTest::newRow("8Bit to JPEG 2000 selects 24Bit") << 8 << 3 << 24 << "11" "00011" "11" "000";
    QTest::newRow("32Bit to QOI selects 24Bit") << 32 << 8 << 24 << "00" "00011" "11" "000";
    QTest::newRow("32Bit to PGM selects 8Bit alone") << 32 << 4 << 8 << "00" "00100" "11" "000";
    QTest::newRow("1Bit to PPM selects 24Bit alone") << 1 << 5 << 24 << "00" "00010" "11" "000";
    QTest::newRow("raw export disables everything") << 24 << 6 << 24 << "00" "00000" "00" "000";
    QTest::newRow("Base64 too") << 8 << 7 << 8 << "00" "00000" "00" "000";
    QTest::newRow("8Bit to PNG: dithering on") << 8 << 1 << 8 << "00" "11111" "11" "110";
    QTest::newRow("8Bit to WebP selects 24Bit, quality on") << 8 << 9 << 24 << "11" "00011" "11" "000";
    QTest::newRow("32Bit to AVIF keeps 32Bit") << 32 << 10 << 32 << "11" "00011" "11" "000";
    QTest::newRow("1Bit to JPEG XL selects 24Bit") << 1 << 11 << 24 << "11" "00011" "11" "000";
  }
  void formatChangeFollowsTheRule() {
    QFETCH(int, fromDepth);
    QFETCH(int, format);
    auto window = MakeWindow(Options(0, fromDepth));
    window->FormatList()->setCurrentIndex(format);
    QTEST(window->SelectedDepth(), "depth");
    QTEST(OptionStates(*window), "states");
  }

  void startUpSelection() {
    QCOMPARE(MakeWindow(Options(2, 32))->SelectedDepth(), 24);  // JPEG
    QCOMPARE(MakeWindow(Options(3, 32))->SelectedDepth(), 32);  // JPEG 2000
    QCOMPARE(MakeWindow(Options(0, 7))->SelectedDepth(), 0);    // no such depth: none
    // The later formats follow QOI, so a stored index keeps its meaning.
    auto jxl = MakeWindow(Options(11, 32));
    QCOMPARE(jxl->FormatList()->count(), 14);
    QCOMPARE(jxl->FormatList()->currentIndex(), 11);
    QCOMPARE(jxl->FormatList()->itemText(8), QString("QOI - Quite OK Image Format"));
    QCOMPARE(jxl->FormatList()->itemText(9), QString("WebP - Web Picture"));
    QCOMPARE(jxl->FormatList()->itemText(10), QString("AVIF - AV1 Image File"));
    QCOMPARE(jxl->FormatList()->itemText(11), QString("JPEG XL"));
    auto bmp = MakeWindow(Options(0, 24));
    QCOMPARE(OptionStates(*bmp), QString("00" "11111" "11" "000"));
  }

  void ditheringFollowsDepthAndTheCheckBox() {
    auto window = MakeWindow(Options(0, 24));
    QTest::mouseClick(window->Control(17), Qt::LeftButton);  // 1Bit
    QVERIFY(On(*window, 13) && On(*window, 16));
    QVERIFY(!On(*window, 24));
    static_cast<QCheckBox*>(window->Control(16))->setChecked(true);
    QVERIFY(On(*window, 24));
    QTest::mouseClick(window->Control(21), Qt::LeftButton);  // 32Bit
    QVERIFY(!On(*window, 13) && !On(*window, 16) && !On(*window, 24));
  }

  void bestPaletteItemChoosesTheQualityPalette() {
    auto window = MakeWindow(Options(1, 8));
    QCOMPARE(window->ReadJobOptions().palette, PaletteMethod::Learned);
    QAction* item = window->OptionAction("BestPalette");
    QVERIFY(item);
    item->trigger();
    QCOMPARE(window->ReadJobOptions().palette, PaletteMethod::Quality);
    QCOMPARE(window->CurrentOptions().options.at("BestPalette"), 1);
  }

  void minimumSize() {
    auto window = MakeWindow();
    window->show();
    window->resize(300, 200);
    QTRY_COMPARE(window->centralWidget()->size(), QSize(840, 600));
    QCOMPARE(window->FileList()->height(), 207);
    // The thumbnail column, shown by default, takes its room from the file name's.
    const int thumbnails = window->FileList()->columnWidth(MainWindow::kThumbnailColumn);
    QCOMPARE(window->FileList()->columnWidth(0) + thumbnails, 600);
    // The dry run's output column takes no room while hidden, and shares the
    // file name's once shown.
    QCOMPARE(window->FileList()->header()->length(), 800);
    window->ShowOutputColumn(true);
    QCOMPARE(window->FileList()->columnWidth(0) + window->FileList()->columnWidth(MainWindow::kOutputColumn) + thumbnails,
             600);
    window->ShowOutputColumn(false);
    QCOMPARE(window->FileList()->header()->length(), 800);
    window->resize(1000, 800 + window->menuBar()->height());
    QTRY_COMPARE(window->FileList()->height(), 800 - 393);
    QCOMPARE(window->ConvertButton()->pos(), QPoint(1000 - 135, 800 - 60));

    // A hand-edited size far beyond any screen opens as large as the screen.
    WindowOptions huge;
    huge.windowWidth = 9999999999;
    huge.windowHeight = 99999999;
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    const auto hugeWindow = MakeWindow(huge);
    QCOMPARE(hugeWindow->size(), QSize(std::max(840, screen.width()),
                                       std::max(600, screen.height()) + hugeWindow->menuBar()->sizeHint().height()));
  }

  void controlsStayWhereTheTablePutsThem() {
    auto window = MakeWindow();
    window->show();
    QWidget* area = window->Scroller()->widget();
    // Every control at the table's rectangle; the check boxes fitted to
    // their captions keep that width (9 is stretched again by a relayout).
    auto matchesTable = [&] {
      for (int id = 0; id <= MainWindow::kControlCount; ++id) {
        const QWidget* control = id < MainWindow::kControlCount ? window->Control(id) : window->ResizeLine();
        QRect expected = MainWindow::ControlRect(id, area->size());
        if (id == 16 || (id >= 22 && id <= 24)) expected.setWidth(control->width());
        if (control->geometry() != expected) {
          qWarning("control %d at %d,%d %dx%d", id, control->x(), control->y(), control->width(), control->height());
          return false;
        }
      }
      return window->FileList()->columnWidth(0) + window->FileList()->columnWidth(MainWindow::kThumbnailColumn) ==
             area->width() - 240;
    };
    QVERIFY(matchesTable());

    const int menu = window->menuBar()->height();
    window->resize(1000, 800 + menu);
    QTRY_COMPARE(area->size(), QSize(1000, 800));
    QVERIFY(matchesTable());
    // The table itself, at one size, for the edges each kind of rule follows.
    const QList<std::pair<int, QRect>> pinned = {
        {0, QRect(5, 5, 990, 503)},       {4, QRect(745, 475, 120, 27)},  {8, QRect(870, 538, 120, 27)},
        {9, QRect(10, 568, 980, 27)},     {21, QRect(350, 670, 50, 25)},  {25, QRect(5, 745, 855, 27)},
        {26, QRect(865, 740, 130, 35)},   {MainWindow::kControlCount, QRect(360, 568, 630, 27)}};
    for (const auto& [id, rect] : pinned) QCOMPARE(MainWindow::ControlRect(id, area->size()), rect);
    QCOMPARE(window->Control(24)->pos(), QPoint(500, 702));

    // New captions fit the check boxes; the next relayout keeps those widths.
    window->ApplyTexts();
    QCOMPARE(window->Control(9)->width(), window->Control(9)->sizeHint().width());
    window->resize(900, 650 + menu);
    QTRY_COMPARE(area->size(), QSize(900, 650));
    QVERIFY(matchesTable());
    QCOMPARE(window->Control(22)->width(), window->Control(22)->sizeHint().width());
  }

  void placementKeepsTheWindowOnTheScreen_data() {
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("inner");
    QTest::addColumn<QSize>("minimum");
    const QSize least(840, 625);  // 840 x 600 and a menu bar
    // 1600 x 1000 at scale factor 2, with a panel of 40 at the top: the
    // minimum shrinks to the screen, the title bar stays on it.
    QTest::newRow("scaled screen") << least << QRect(0, 40, 800, 460) << QRect(4, 70, 792, 426) << QSize(792, 426);
    QTest::newRow("roomy screen centres") << least << QRect(0, 0, 1920, 1080) << QRect(540, 240, 840, 625) << least;
    QTest::newRow("wide but low") << QSize(1000, 700) << QRect(100, 0, 1400, 650) << QRect(300, 30, 1000, 616)
                                  << QSize(840, 616);
    QTest::newRow("second screen to the left") << least << QRect(-1280, 0, 1280, 1024)
                                               << QRect(-1060, 212, 840, 625) << least;
  }
  void placementKeepsTheWindowOnTheScreen() {
    QFETCH(QSize, wanted);
    QFETCH(QRect, available);
    const QMargins frame(4, 30, 4, 4);
    const WindowPlacement placement = PlaceWindow(wanted, QSize(840, 625), frame, available);
    QTEST(placement.inner, "inner");
    QTEST(placement.minimum, "minimum");
    QVERIFY(available.contains(placement.inner.marginsAdded(frame)));
  }

  // 1366 x 768 at 125 % leaves about 1093 x 580 inside the task bar and the
  // title bar, a 1024 x 600 netbook less: the list gives up height so that
  // Convert stays on the screen without scrolling, and nothing overlaps. A
  // roomy screen keeps the designed least size; one below the controls'
  // own least size scrolls.
  void smallScreenKeepsConvertInView_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("1366 x 768 at 125 %") << QSize(1093, 614) << false;
    QTest::newRow("1024 x 600") << QSize(1024, 560) << false;
    QTest::newRow("roomy") << QSize(1920, 1040) << false;
    QTest::newRow("below the least size") << QSize(700, 440) << true;
  }
  void smallScreenKeepsConvertInView() {
    QFETCH(QSize, screen);
    QFETCH(bool, scrolls);
    auto window = MakeWindow();
    const QRect available(QGuiApplication::primaryScreen()->availableGeometry().topLeft(), screen);
    window->FitToScreen(available);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(available.contains(window->frameGeometry()));
    QWidget* area = window->Scroller()->widget();
    const QSize least = window->LeastAreaSize();
    QVERIFY2(least.width() <= 840 && least.height() <= 600 && least.height() >= 393 + 60,
             qPrintable(QString("%1 x %2").arg(least.width()).arg(least.height())));
    if (scrolls) {
      QTRY_VERIFY(window->Scroller()->verticalScrollBar()->isVisible());
      QCOMPARE(area->height(), least.height());
      QCOMPARE(window->FileList()->height(), least.height() - 393);
      return;
    }
    QTRY_COMPARE(area->size(), window->Scroller()->viewport()->size());
    QVERIFY(!window->Scroller()->verticalScrollBar()->isVisible());
    QVERIFY(!window->Scroller()->horizontalScrollBar()->isVisible());
    if (screen.height() > 700) QCOMPARE(area->minimumSize(), QSize(840, 600));
    else QVERIFY(area->height() < 600);
    QCOMPARE(window->FileList()->height(), area->height() - 393);
    QCOMPARE(window->ConvertButton()->pos(), QPoint(area->width() - 135, area->height() - 60));
    const QRect convert(window->ConvertButton()->mapToGlobal(QPoint(0, 0)), window->ConvertButton()->size());
    QVERIFY(available.contains(convert));

    // Where each control shows something: a check box as far as its caption.
    const auto shown = [&](int id) {
      const QWidget* control = id < MainWindow::kControlCount ? window->Control(id) : window->ResizeLine();
      QRect rect = control->geometry();
      if (qobject_cast<const QCheckBox*>(control)) rect.setWidth(std::min(rect.width(), control->sizeHint().width()));
      return rect;
    };
    const auto inFrame = [](int id) { return id >= 1 && id <= 5 ? 0 : (id >= 7 && id <= 24) || id == MainWindow::kControlCount ? 6 : -1; };
    for (int a = 0; a <= MainWindow::kControlCount; ++a) {
      QVERIFY2(area->rect().contains(shown(a)), qPrintable(QString("control %1 outside").arg(a)));
      if (inFrame(a) >= 0)
        QVERIFY2(shown(inFrame(a)).contains(shown(a)), qPrintable(QString("control %1 outside its frame").arg(a)));
      for (int b = a + 1; b <= MainWindow::kControlCount; ++b) {
        if (inFrame(b) == a) continue;
        QVERIFY2(!shown(a).intersects(shown(b)), qPrintable(QString("controls %1 and %2 overlap").arg(a).arg(b)));
      }
    }
  }

  // The first Browse… opens in the Pictures folder (the home folder without
  // one); later ones where the field or the last requester left off.
  void browseStartsInPicturesThenWhereTheLastLeftOff() {
#ifdef _WIN32
    QSKIP("the Pictures folder is the system's own here");
#else
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] {
      qputenv("HOME", oldHome);
      if (hadConfig) qputenv("XDG_CONFIG_HOME", oldConfig);
      else qunsetenv("XDG_CONFIG_HOME");
    });
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");  // no user-dirs.dirs: Pictures is ~/Pictures
    const QString pictures = home.path() + "/Pictures";
    const QString shots = home.path() + "/shots/";
    const QString out = home.path() + "/out";

    WindowOptions options;
    options.saveToSource = false;
    auto window = MakeWindow(options);
    QStringList starts;
    QStringList answer;
    SetFileRequesterForTesting([&](const FileRequest& request) {
      starts << request.startFolder;
      return answer;
    });
    auto browseFiles = [&] { static_cast<QPushButton*>(window->Control(2))->click(); };
    auto browseDestination = [&] { static_cast<QPushButton*>(window->Control(8))->click(); };
    browseFiles();
    browseDestination();
    QCOMPARE(starts, QStringList({home.path(), home.path()}));  // no Pictures folder: home
    QVERIFY(window->FileList()->topLevelItemCount() == 0 && window->DestinationText()->text().isEmpty());

    QVERIFY(QDir().mkpath(pictures));
    starts.clear();
    answer = {shots + "a.png"};
    browseFiles();
    browseFiles();
    SetRequesterAnswererForTesting([](RequesterKind, const QString&) { return true; });
    window->DeleteAll();  // the source field is emptied; the requester remembers
    answer = {};
    browseFiles();
    window->AddFolderByRequester();
    QCOMPARE(starts, QStringList({pictures, shots, shots, shots}));

    starts.clear();
    answer = {out};
    browseDestination();
    QCOMPARE(window->DestinationText()->text(), out + "/");
    browseDestination();
    window->DestinationText()->clear();
    browseDestination();
    QCOMPARE(starts, QStringList({pictures, out + "/", out + "/"}));
    QCOMPARE(DefaultBrowseFolder(), pictures);
#endif
  }

  void photoOptionsReachTheJob() {
    auto window = MakeWindow();
    JobOptions job = window->ReadJobOptions();
    QVERIFY(job.autoOrient && !job.keepProfile && !job.keepMetadata);
    for (const char* key : {"AutoOrient", "KeepProfile", "KeepMetadata"}) window->OptionAction(key)->trigger();
    job = window->ReadJobOptions();
    QVERIFY(!job.autoOrient && job.keepProfile && job.keepMetadata);
  }

  void batchOptionsReachTheJobAndComeBack() {
    WindowOptions stored;
    stored.resize = *ParseResizeSpec("1920x1080");
    stored.background = 0x000000;
    stored.options["SkipExisting"] = 1;
    auto window = MakeWindow(stored);
    JobOptions job = window->ReadJobOptions();
    QCOMPARE(job.resize.mode, ResizeMode::Fit);
    QCOMPARE(job.resize.width, 1920);
    QVERIFY(!job.resize.upscale);
    QVERIFY(job.background && *job.background == 0);
    QVERIFY(job.skipExisting);
    QVERIFY(window->ResizeLine()->text().contains("1920 × 1080"));
    QVERIFY(window->ResizeLine()->text().contains("tOptRESIZENEVERENLARGE"));
    QCOMPARE(window->CurrentOptions().background, 0);
    QCOMPARE(window->CurrentOptions().resize.height, 1080);

    // White is what the writers flatten onto anyway: no background is passed.
    window->BackgroundMenu()->actions()[0]->trigger();
    QVERIFY(!window->ReadJobOptions().background);
    window->BackgroundMenu()->actions()[2]->trigger();
    QCOMPARE(window->CurrentOptions().background, 0x808080);
    window->SetResize(ResizeSpec{});
    QVERIFY(window->ResizeLine()->text().isEmpty());
    QCOMPARE(window->ReadJobOptions().resize.mode, ResizeMode::Off);
  }

  void resizeRequesterGivesWhatWasChosen() {
    ResizeSpec current = *ParseResizeSpec("50%");
    ResizeRequester requester(nullptr, current, [](const char* key) { return QString::fromLatin1(key); });
    auto* mode = requester.findChild<QComboBox*>("mode");
    auto* width = requester.findChild<QSpinBox*>("width");
    auto* height = requester.findChild<QSpinBox*>("height");
    auto* percent = requester.findChild<QSpinBox*>("percent");
    auto* neverEnlarge = requester.findChild<QCheckBox*>("neverEnlarge");
    QVERIFY(mode && width && height && percent && neverEnlarge);
    QCOMPARE(mode->count(), 5);
    QCOMPARE(mode->currentIndex(), static_cast<int>(ResizeMode::Percent));
    QCOMPARE(percent->value(), 50);
    QVERIFY(percent->isEnabled() && !width->isEnabled() && !height->isEnabled());
    QVERIFY(neverEnlarge->isChecked());

    mode->setCurrentIndex(static_cast<int>(ResizeMode::Width));
    QVERIFY(width->isEnabled() && !height->isEnabled() && !percent->isEnabled());
    width->setValue(640);
    neverEnlarge->setChecked(false);
    ResizeSpec plan = requester.Chosen();
    QCOMPARE(plan.mode, ResizeMode::Width);
    QCOMPARE(plan.width, 640);
    QVERIFY(plan.upscale);
    QCOMPARE(ResizeSpecText(plan), std::string("640"));

    mode->setCurrentIndex(static_cast<int>(ResizeMode::Off));
    QVERIFY(!width->isEnabled() && !neverEnlarge->isEnabled());
    QCOMPARE(requester.Chosen().mode, ResizeMode::Off);
    QVERIFY(width->maximum() == 32767 && width->minimum() == 1);
  }

  void subFoldersInOrderAndTheirPlaceBelowTheRoot() {
    QTemporaryDir dir;
    const QString root = dir.path() + "/pics";
    for (const char* folder : {"/pics/sub 10", "/pics/sub 2/deep"}) QVERIFY(QDir().mkpath(dir.path() + folder));
    for (const char* name : {"/pics/b.png", "/pics/a.png", "/pics/sub 10/c.png", "/pics/sub 2/d.png",
                             "/pics/sub 2/deep/e.png", "/pics/sub 2/notes.txt"})
      Touch(dir.path() + name);
    QVERIFY(QFile::link(root, root + "/sub 2/loop"));
    auto window = MakeWindow();
    window->AddFolderFiles(root, FullExtensionList());
    QCOMPARE(window->FileList()->topLevelItemCount(), 2);  // sub-folders only when asked
    window->FileList()->clear();
    window->OptionAction("IncludeSubFolders")->trigger();
    window->AddFolderFiles(root, FullExtensionList());
    QStringList rows;
    for (int i = 0; i < window->FileList()->topLevelItemCount(); ++i)
      rows << QDir::fromNativeSeparators(
          window->FileList()->topLevelItem(i)->data(0, MainWindow::kPathRole).toString().mid(root.size() + 1));
    QCOMPARE(rows, (QStringList{"a.png", "b.png", "sub 2/d.png", "sub 2/deep/e.png", "sub 10/c.png"}));
    QCOMPARE(window->RowSubFolders(), std::vector<std::string>(5));  // structure not kept
    window->OptionAction("KeepFolderStructure")->trigger();
    QCOMPARE(window->RowSubFolders(), (std::vector<std::string>{"", "", "sub 2/", "sub 2/deep/", "sub 10/"}));
  }

  // Outputs written into a folder below the sources are not listed again.
  void destinationInsideTheTreeIsLeftOutOfTheWalk() {
    QTemporaryDir dir;
    const QString root = dir.path() + "/pics";
    for (const char* folder : {"/pics/web/web", "/pics/sub", "/elsewhere"}) QVERIFY(QDir().mkpath(dir.path() + folder));
    for (const char* name : {"/pics/a.png", "/pics/sub/b.png", "/pics/web/a.png", "/pics/web/web/a.png"})
      Touch(dir.path() + name);
    struct Case {
      QString destination;
      bool saveToSource;
      QStringList rows;
    };
    const QStringList all = {"a.png", "sub/b.png", "web/a.png", "web/web/a.png"};
    std::vector<Case> cases = {Case{root + "/web", false, {"a.png", "sub/b.png"}},
                               Case{root + "/web/", false, {"a.png", "sub/b.png"}},
                               Case{root + "/web/web", false, {"a.png", "sub/b.png", "web/a.png"}},
                               Case{root + "/web", true, all},  // next to the sources: no destination
                               Case{dir.path() + "/elsewhere", false, all}};
#ifndef _WIN32
    // The same folder through a link (QFile::link makes a shortcut file on Windows, not a folder).
    QVERIFY(QFile::link(root + "/web", dir.path() + "/elsewhere/link"));
    cases.push_back(Case{dir.path() + "/elsewhere/link", false, {"a.png", "sub/b.png"}});
#endif
    for (const Case& c : cases) {
      WindowOptions options;
      options.saveToSource = c.saveToSource;
      options.destination = c.destination;
      options.options["IncludeSubFolders"] = 1;
      auto window = MakeWindow(options);
      window->AddFolderFiles(root, FullExtensionList());
      QCOMPARE(RowPathsBelow(*window, root), c.rows);
    }
  }

  // Enter or leaving the field takes what was typed, as a drop would.
  void typedSourcePathIsAdded() {
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + "/pics"));
    for (const char* name : {"/pics/a.png", "/pics/b.jpg", "/pics/notes.txt", "/one.tga"}) Touch(dir.path() + name);
    struct Case {
      QString typed;
      QStringList rows;  // file names
      bool named;        // the tool tip names a missing path
    };
    for (const bool byEnter : {true, false}) {
      for (const Case& c : {Case{dir.path() + "/pics", {"a.png", "b.jpg"}, false},
                            Case{dir.path() + "/one.tga", {"one.tga"}, false},
                            Case{"  " + dir.path() + "/pics/notes.txt ", {"notes.txt"}, false},  // named: taken
                            Case{dir.path() + "/gone.png", {}, true}}) {
        auto window = MakeWindow();
        QLineEdit* field = window->SourceField();
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, c.typed);
        if (byEnter) {
          QTest::keyClick(field, Qt::Key_Return);
        } else {
          QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
          QApplication::sendEvent(field, &out);
        }
        QStringList rows;
        for (int i = 0; i < window->FileList()->topLevelItemCount(); ++i)
          rows << QFileInfo(window->FileList()->topLevelItem(i)->text(0)).fileName();
        QCOMPARE(rows, c.rows);
        QCOMPARE(window->ConvertButton()->isEnabled(), !c.rows.isEmpty());
        QCOMPARE(field->toolTip().contains(QDir::toNativeSeparators(dir.path() + "/gone.png")), c.named);
        if (c.named) QVERIFY(field->toolTip().startsWith("tMainNOSUCHPATH"));
        // The folder the field then shows is not added again on leaving it.
        const int count = window->FileList()->topLevelItemCount();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(window->FileList()->topLevelItemCount(), count);
      }
    }
    auto window = MakeWindow();
    QAction* addFolder = window->AddFolderItem();
    QVERIFY(addFolder && addFolder->associatedObjects() == window->MenuItem(0)->associatedObjects());  // the File menu
    QCOMPARE(addFolder->text(), QString("tMenuADDFOLDER"));
    window->EnterRunningState();
    QVERIFY(!addFolder->isEnabled());
    window->LeaveRunningState();
    QVERIFY(addFolder->isEnabled());
  }

  void losslessTargetSizeAndEnlargingReachTheJob() {
    WindowOptions options;
    options.fileType = FormatIndex(TakesLossless);
    QVERIFY(options.fileType >= 0);
    auto window = MakeWindow(options);
    QVERIFY(!window->ReadJobOptions().lossless && window->ReadJobOptions().targetSize == 0);
    QVERIFY(On(*window, 14) && On(*window, 22));
    window->OptionAction("Lossless")->trigger();
    QVERIFY(window->ReadJobOptions().lossless);
    QVERIFY(!On(*window, 14) && !On(*window, 22));  // the quality has no say
    window->FormatList()->setCurrentIndex(FormatIndex([](OutputFormat f) {
      return FormatInfo(f).takesQuality && !TakesLossless(f) && TakesTargetSize(f);
    }));  // JPEG: quality, no lossless
    QVERIFY(On(*window, 14) && On(*window, 22));

    window->SetTargetSize(200 * 1024);
    QCOMPARE(window->ReadJobOptions().targetSize, std::int64_t{200 * 1024});
    QVERIFY(!On(*window, 14) && On(*window, 22));  // the size chooses the quality
    QVERIFY(window->ResizeLine()->text().contains("200K"));
    QCOMPARE(window->CurrentOptions().targetSize, std::int64_t{200 * 1024});
    window->SetTargetSize(0);
    QVERIFY(On(*window, 14) && window->ResizeLine()->text().isEmpty());

    // A visual quality chooses it too; the button beside the slider asks for one.
    QVERIFY(window->VisualQualityButton()->isEnabled() && window->VisualQualityItem()->isEnabled());
    window->SetTargetDistance(1.5);
    QCOMPARE(window->ReadJobOptions().targetDistance, 1.5);
    QCOMPARE(window->CurrentOptions().targetDistance, 1.5);
    QVERIFY(!On(*window, 14) && On(*window, 22));
    QCOMPARE(window->ResizeLine()->text(), QString("tOptVISUALACTIVE 1.5"));
    window->FormatList()->setCurrentIndex(FormatIndex([](OutputFormat f) { return !TakesTargetSize(f); }));
    QVERIFY(!window->VisualQualityButton()->isEnabled());
    window->FormatList()->setCurrentIndex(FormatIndex([](OutputFormat f) {
      return FormatInfo(f).takesQuality && !TakesLossless(f) && TakesTargetSize(f);
    }));
    window->EnterRunningState();
    QVERIFY(!window->VisualQualityButton()->isEnabled());
    window->LeaveRunningState();
    QVERIFY(window->VisualQualityButton()->isEnabled());
    // It stays on the slider's row, between the value and the name tag.
    window->resize(window->width() + 40, window->height() + 120);
    QCoreApplication::processEvents();
    const QRect button = window->VisualQualityButton()->geometry();
    QCOMPARE(button.center().y(), window->Control(14)->geometry().center().y());
    QVERIFY(button.left() > window->Control(15)->geometry().right() && button.right() < window->Control(22)->x());
    window->SetTargetDistance(0);
    QVERIFY(On(*window, 14) && window->ResizeLine()->text().isEmpty());

    // Enlarging is the resize's own choice, in step with the Resize… requester.
    QAction* upscale = window->UpscaleItem();
    QVERIFY(upscale && upscale->isCheckable() && !upscale->isChecked());
    upscale->trigger();
    QVERIFY(window->Resize().upscale && window->ReadJobOptions().resize.upscale);
    ResizeSpec plan = *ParseResizeSpec("640");
    window->SetResize(plan);
    QVERIFY(!upscale->isChecked());
    plan.upscale = true;
    window->SetResize(plan);
    QVERIFY(upscale->isChecked());
  }

  void failureReasonsInTheWindowsWords_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");
    QTest::newRow("kind alone") << "truncated" << "<tFailTRUNCATED>";
    QTest::newRow("kind and detail") << "corrupt: PNG header: truncated" << "<tFailCORRUPT>: PNG header: truncated";
    QTest::newRow("several words") << "not a known picture format" << "<tFailNODECODER>";
    QTest::newRow("unsupported variant") << "unsupported PCX: version 2, 10 bits" << "<tFailUNSUPPORTED>: PCX: version 2, 10 bits";
    QTest::newRow("i/o with a phrase") << "i/o error: cannot open '/x y': No such file or directory"
                                       << "<tFailIO>: <tFailCANNOTOPEN> '/x y': No such file or directory";
    QTest::newRow("longer phrase first") << "cannot read the file" << "<tFailCANNOTREADFILE>";
    QTest::newRow("job's own words") << "the output would lie outside the destination /out/"
                                     << "<tFailOUTSIDE> /out/";
    QTest::newRow("a word that only begins alike") << "truncatedness" << "truncatedness";
    QTest::newRow("library words stay") << "JPEG: Bogus marker length" << "JPEG: Bogus marker length";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("bits refused") << "WebP keeps 8 bits a channel; the source has 16" << "<tFailKEEPSBITS>";
    QTest::newRow("bits refused, more after") << "WebP keeps 8 bits a channel; the source has 16 here"
                                              << "WebP keeps 8 bits a channel; the source has 16 here";
  }
  void failureReasonsInTheWindowsWords() {
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    QCOMPARE(TranslateFailureReason(reason, [](const QString& key) { return "<" + key + ">"; }), shown);
    // A language without the words keeps the engine's.
    QCOMPARE(TranslateFailureReason(reason, [](const QString&) { return QString(); }), reason);
  }

  // The bits refusal and the depth notes with their numbers, in German;
  // other notes as they are.
  void bitsInTheWindowsWords() {
    const QMap<QString, QString> german = {
        {"tFailKEEPSBITS", "%1 behält %2 Bit je Kanal; die Quelle hat %3"}, {"tDepthKEPT", "%1 Bit erhalten"},
        {"tDepthREDUCED", "auf %1 Bit reduziert"}, {"tDepthWIDENED", "auf %1 Bit erweitert"}};
    const auto text = [&](const QString& key) { return german.value(key); };
    QCOMPARE(TranslateFailureReason("AVIF keeps 12 bits a channel; the source has 16", text),
             QString("AVIF behält 12 Bit je Kanal; die Quelle hat 16"));
    const std::pair<const char*, const char*> notes[] = {{"16-bit kept", "16 Bit erhalten"},
                                                         {"10-bit kept", "10 Bit erhalten"},
                                                         {"reduced to 8 bits", "auf 8 Bit reduziert"},
                                                         {"reduced to 12 bits", "auf 12 Bit reduziert"},
                                                         {"widened to 16 bits", "auf 16 Bit erweitert"},
                                                         {"", ""},
                                                         {"reduced to many bits", "reduced to many bits"}};
    for (const auto& [note, shown] : notes) QCOMPARE(TranslateDepthNote(note, text), QString(shown));
    QCOMPARE(TranslateDepthNote("16-bit kept", [](const QString&) { return QString(); }), QString("16-bit kept"));
    // In a converted row's tool tip, after a replaced file's note.
    auto window = MakeWindow();
    window->AddFileRow("/a/one.png");
    QTreeWidgetItem* row = window->FileList()->topLevelItem(0);
    window->SetRowDepthNote(0, "16-bit kept");
    QCOMPARE(row->toolTip(0), QString("tDepthKEPT"));
    window->SetRowReplaced(0, true);
    QCOMPARE(row->toolTip(0), QString("tMainREPLACEDTIP\ntDepthKEPT"));
    window->SetRowDepthNote(0, QString());
    QCOMPARE(row->toolTip(0), QString("tMainREPLACEDTIP"));
  }

  // Fusion draws ticks darker than the window: on a dark palette they must
  // still stand out from it.
  void sliderTicksShowOnADarkPalette() {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    QVERIFY(fusion);
    WindowOptions options;
    options.fileType = FormatIndex([](OutputFormat f) { return FormatInfo(f).takesQuality; });
    auto window = MakeWindow(options);
    auto* slider = static_cast<QSlider*>(window->Control(14));
    slider->setStyle(fusion.get());
    for (const bool enabled : {true, false}) {
      for (const QColor back : {QColor(45, 45, 48), QColor(239, 239, 239)}) {
        QPalette palette = slider->palette();
        const bool dark = back.lightness() < 128;
        palette.setColor(QPalette::Window, back);
        palette.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(0, 0, 0));
        palette.setColor(QPalette::Button, dark ? QColor(60, 60, 64) : QColor(239, 239, 239));
        slider->setPalette(palette);
        slider->setEnabled(enabled);
        const QImage shot = slider->grab().toImage();
        // The tick rows: the lowest quarter, below the groove and handle.
        int standOut = 0;
        for (int y = shot.height() * 3 / 4; y < shot.height(); ++y)
          for (int x = 0; x < shot.width(); ++x) standOut += qAbs(qGray(shot.pixel(x, y)) - qGray(back.rgb())) > 40;
        QVERIFY2(standOut >= 11, qPrintable(QString("%1 tick pixels, %2, %3").arg(standOut).arg(dark ? "dark" : "light").arg(enabled)));
      }
    }
    slider->setStyle(nullptr);
  }

  void optionsMenuSitsBetweenFileAndLanguageAndKeepsItsItems() {
    auto window = MakeWindow();
    const QList<QAction*> menus = window->menuBar()->actions();
    QCOMPARE(menus.size(), 5);
    QCOMPARE(menus[1], window->OptionsMenu()->menuAction());
    QCOMPARE(menus[2], window->PresetsMenu()->menuAction());
    QCOMPARE(menus[1]->text(), QString("tMenuOPTIONS"));
    // The checkable items, a separator, Resize…, enlarging, Edits…, the
    // target size, the visual quality, the output names, pages and resolution and the background colours.
    QCOMPARE(window->OptionsMenu()->actions().size(), static_cast<qsizetype>(OptionItems().size() + 8));
    QVERIFY(window->OptionAction("NoSuchOption") == nullptr);
    QVERIFY(!window->OptionChecked("NoSuchOption"));

    // Stored states come in, each flipped from its default, and go back out.
    WindowOptions stored;
    for (const OptionItem& item : OptionItems())
      stored.options[item.settingsKey] = item.choices.empty() ? (item.defaultOn ? 0 : 1) : item.choices.back().value;
    auto restored = MakeWindow(stored);
    for (const OptionItem& item : OptionItems()) {
      if (!item.choices.empty()) {
        QCOMPARE(restored->OptionValue(item.settingsKey), item.choices.back().value);
        QCOMPARE(window->OptionValue(item.settingsKey), DefaultOptionValue(item));
        continue;
      }
      QAction* action = restored->OptionAction(item.settingsKey);
      QVERIFY(action && action->isCheckable());
      QCOMPARE(action->text(), QString::fromLatin1(item.textKey));
      QCOMPARE(restored->OptionChecked(item.settingsKey), !item.defaultOn);
      QCOMPARE(window->OptionChecked(item.settingsKey), item.defaultOn);
    }
    QCOMPARE(restored->CurrentOptions().options, stored.options);

    // A run takes its options once: the items stay put until it ends.
    restored->EnterRunningState();
    for (QAction* action : restored->OptionsMenu()->actions()) QVERIFY(action->isSeparator() || !action->isEnabled());
    restored->LeaveRunningState();
    // (The TIFF compression is shown for TIFF outputs only.)
    for (QAction* action : restored->OptionsMenu()->actions())
      QVERIFY2(!action->isVisible() || action->isEnabled(), qPrintable(action->text()));
  }

  void largestPictureChoiceBecomesTheRunsPixelLimit() {
    auto window = MakeWindow();
    QCOMPARE(window->ReadJobOptions().maxPixels, std::int64_t{-1});
    QAction* item = window->OptionAction(kMaxPixelsKey);
    QVERIFY(item && item->menu());
    QCOMPARE(item->text(), QString("tOptMAXPIXELS"));
    const QList<QAction*> choices = item->menu()->actions();
    QCOMPARE(choices.size(), 6);
    QCOMPARE(choices[0]->text(), QString("tOptNOLIMIT"));
    QVERIFY(choices[0]->isChecked());
    choices[3]->trigger();
    QVERIFY(!choices[0]->isChecked());
    QCOMPARE(window->ReadJobOptions().maxPixels, std::int64_t{100'000'000});
    QCOMPARE(window->CurrentOptions().options.at(kMaxPixelsKey), std::int64_t{100'000'000});
    choices[0]->trigger();
    QCOMPARE(window->ReadJobOptions().maxPixels, std::int64_t{-1});
  }

  // The stored choice stays as it is; the job gets it only where the format keeps it.
  void bitsChoiceReachesTheJobWhereTheFormatKeepsIt_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("sixteen");
    QTest::newRow("PNG as the source") << 1 << 0 << 0 << true << true;
    QTest::newRow("PNG 8") << 1 << 8 << 8 << true << true;
    QTest::newRow("PNG 16") << 1 << 16 << 16 << true << true;
    QTest::newRow("JPEG 2000 16") << 3 << 16 << 16 << true << true;
    QTest::newRow("PGM 8") << 4 << 8 << 8 << true << true;
    QTest::newRow("JPEG XL 16") << 11 << 16 << 16 << true << true;
    QTest::newRow("AVIF 8") << 10 << 8 << 8 << true << false;
    QTest::newRow("AVIF 16 acts as the source") << 10 << 16 << 0 << true << false;
    QTest::newRow("BMP keeps 8") << 0 << 16 << 0 << false << false;
    QTest::newRow("JPEG keeps 8") << 2 << 8 << 0 << false << false;
    QTest::newRow("WebP 16 acts as the source") << 9 << 16 << 0 << true << false;
    QTest::newRow("WebP 8, for lossless") << 9 << 8 << 8 << true << false;
    QTest::newRow("Base64") << 7 << 16 << 0 << false << false;
  }
  void bitsChoiceReachesTheJobWhereTheFormatKeepsIt() {
    QFETCH(int, format);
    QFETCH(int, stored);
    WindowOptions options = Options(format, 24);
    options.options[kBitsKey] = stored;
    auto window = MakeWindow(options);
    QAction* item = window->OptionAction(kBitsKey);
    QVERIFY(item && item->menu());
    const QList<QAction*> choices = item->menu()->actions();
    QCOMPARE(choices.size(), 3);
    QTEST(window->ReadJobOptions().bits, "bits");
    QTEST(item->isEnabled(), "enabled");
    QTEST(choices[2]->isEnabled(), "sixteen");
    QCOMPARE(window->CurrentOptions().options.at(kBitsKey), std::int64_t{stored});
    // A run greys it; its end and a change of format put it right.
    window->EnterRunningState();
    QVERIFY(!item->isEnabled());
    window->LeaveRunningState();
    QTEST(item->isEnabled(), "enabled");
    window->FormatList()->setCurrentIndex(format == 1 ? 2 : 1);
    QCOMPARE(item->isEnabled(), format != 1);
    QVERIFY(choices[2]->isEnabled() == (format != 1));
    QCOMPARE(window->ReadJobOptions().bits, format == 1 ? 0 : stored);
  }

  void bitsChoicesAreExclusiveAndComeBack() {
    auto window = MakeWindow();
    QAction* item = window->OptionAction(kBitsKey);
    QVERIFY(item && item->menu());
    QCOMPARE(item->text(), QString("tOptBITS"));
    const QList<QAction*> choices = item->menu()->actions();
    QCOMPARE(choices[0]->text(), QString("tOptBITSSOURCE"));
    QCOMPARE(choices[1]->text(), QString("tOptBITS8"));
    QCOMPARE(choices[2]->text(), QString("tOptBITS16"));
    QVERIFY(choices[0]->isChecked());
    QCOMPARE(window->ReadJobOptions().bits, 0);
    choices[2]->trigger();
    QVERIFY(!choices[0]->isChecked() && choices[2]->isChecked());
    QCOMPARE(window->ReadJobOptions().bits, 16);
    choices[1]->trigger();
    QVERIFY(!choices[2]->isChecked());
    QCOMPARE(window->ReadJobOptions().bits, 8);
    QCOMPARE(window->CurrentOptions().options.at(kBitsKey), std::int64_t{8});
  }

  void deleteAsksOnceForSeveralRowsAndNotWithoutSelection() {
    auto window = MakeWindow();
    int asked = 0;
    SetRequesterAnswererForTesting([&asked](RequesterKind kind, const QString& message) {
      ++asked;
      return kind == RequesterKind::Warning && message == "tReqDELETE";
    });
    for (const char* name : {"/a/one.png", "/a/two.png", "/a/three.png"}) window->AddSingleFile(name, FullExtensionList());
    window->DeleteSelected();
    QCOMPARE(asked, 0);
    window->FileList()->topLevelItem(0)->setSelected(true);
    window->FileList()->topLevelItem(2)->setSelected(true);
    window->DeleteSelected();
    QCOMPARE(asked, 1);
    QCOMPARE(window->FileList()->topLevelItemCount(), 1);
    QCOMPARE(window->FileList()->topLevelItem(0)->text(0), QDir::toNativeSeparators("/a/two.png"));
    QVERIFY(!On(*window, 4));
    QVERIFY(On(*window, 26));
  }

  void deleteAllAnsweredNoKeepsEverything() {
    auto window = MakeWindow();
    window->AddSingleFile("/pics/one.png", FullExtensionList());
    bool answer = false;
    SetRequesterAnswererForTesting([&answer](RequesterKind, const QString&) { return answer; });
    window->DeleteAll();
    QCOMPARE(window->FileList()->topLevelItemCount(), 1);
    QCOMPARE(window->SourceField()->text(), QDir::toNativeSeparators("/pics/"));
    answer = true;
    window->DeleteAll();
    QCOMPARE(window->FileList()->topLevelItemCount(), 0);
    QVERIFY(window->SourceField()->text().isEmpty());
    QVERIFY(!On(*window, 5) && !On(*window, 26));
  }

  void destinationGainsSeparatorOnFocusLoss() {
    WindowOptions options;
    options.saveToSource = false;
    auto window = MakeWindow(options);
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    for (const auto& [typed, expected] : {std::pair<QString, QString>{"/tmp/out", "/tmp/out/"},
                                          {"", ""},
                                          {"/tmp/out/", "/tmp/out/"}}) {
      window->DestinationText()->setFocus();
      window->DestinationText()->setText(typed);
      window->SourceField()->setFocus();
      QTRY_COMPARE(window->DestinationText()->text(), QDir::toNativeSeparators(expected));
    }
  }

  void dropsTakeOnlyTheDropList() {
    QTemporaryDir folder;
    const QString base = folder.path() + "/";
    for (const char* name : {"a.dds", "b.neo", "c.PNG", "d.txt", "e.pi1"}) Touch(base + name);
    QDir(base).mkdir("sub.png");
    auto window = MakeWindow();
    window->DropOnList({base + "a.dds", base + "c.PNG", base + "missing.png"});
    QCOMPARE(window->FileList()->topLevelItemCount(), 1);
    QCOMPARE(window->FileList()->topLevelItem(0)->text(1), QString("png"));
    QCOMPARE(window->FileList()->topLevelItem(0)->text(2), QString("1"));
    window->DropOnList({folder.path()});  // the folder: only c.PNG again
    QCOMPARE(window->FileList()->topLevelItemCount(), 2);
    QCOMPARE(window->SourceField()->text(), QDir::toNativeSeparators(base));
    window->AddFolderFiles(base + "missing", FullExtensionList());  // cannot be listed: nothing happens
    QCOMPARE(window->SourceField()->text(), QDir::toNativeSeparators(base));
    // The start argument's list takes what a drop refuses.
    QVERIFY(window->AddSingleFile(base + "a.dds", FullExtensionList()));
    window->AddFolderFiles(folder.path(), FullExtensionList());
    QCOMPARE(window->FileList()->topLevelItemCount(), 3 + 4);  // a, b, c, e; not d nor the folder

    // Real drop events reach the same handlers.
    window->show();
    auto drop = [](QWidget* target, const QString& path) {
      QMimeData mime;
      mime.setUrls({QUrl::fromLocalFile(path)});
      QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &enter);
      QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &event);
      return enter.isAccepted() && event.isAccepted();
    };
    QVERIFY(drop(window->FileList()->viewport(), base + "c.PNG"));
    QCOMPARE(window->FileList()->topLevelItemCount(), 8);
    const QString sourceText = window->SourceField()->text();
    QVERIFY(!window->SourceField()->acceptDrops());  // the source field is no drop target
    drop(window->SourceField(), base + "c.PNG");
    QCOMPARE(window->SourceField()->text(), sourceText);
    QVERIFY(!drop(window->DestinationText(), folder.path()));  // disabled while saving to the source
    static_cast<QCheckBox*>(window->Control(9))->setChecked(false);
    QVERIFY(drop(window->DestinationText(), folder.path()));
    QCOMPARE(window->DestinationText()->text(), QDir::toNativeSeparators(base));
    window->DestinationText()->clear();

    window->DropOnDestination({base + "c.PNG", folder.path()});
    QVERIFY(window->DestinationText()->text().isEmpty());
    window->DropOnDestination({folder.path()});
    QCOMPARE(window->DestinationText()->text(), QDir::toNativeSeparators(base));
  }

  void folderFilesInTheCommandLinesOrder() {
    QTemporaryDir folder;
    for (const char* name : {"IMG_10.png", "img_1.png", "IMG_2.png", "b.png", "A.png"})
      Touch(folder.path() + "/" + name);
    auto window = MakeWindow();
    window->AddFolderFiles(folder.path(), FullExtensionList());
    QStringList names;
    for (int i = 0; i < window->FileList()->topLevelItemCount(); ++i)
      names << QFileInfo(window->FileList()->topLevelItem(i)->text(0)).fileName();
    QCOMPARE(names, QStringList({"A.png", "b.png", "img_1.png", "IMG_2.png", "IMG_10.png"}));
  }

  // A folder whose files cannot be listed is a red row that says why; the
  // rows around it stay as they are.
  void folderThatCannotBeListedIsARedRow() {
#ifdef _WIN32
    QSKIP("every folder of the test can be listed there");
#else
    QTemporaryDir dir;
    const QString root = dir.path() + "/pics";
    QVERIFY(QDir().mkpath(root));
    const testing::TooDeepFolders deep(FromQString(root), "m");
    QVERIFY(deep.Made());
    for (const char* name : {"/a.png", "/z.png", "/m/b.png"}) Touch(root + name);
    WindowOptions options;
    options.options["IncludeSubFolders"] = 1;
    options.options["KeepFolderStructure"] = 1;
    auto window = MakeWindow(options);
    window->AddFolderFiles(root, FullExtensionList());
    const QString unlisted = ToQString(deep.firstUnlisted) + "/";
    QCOMPARE(RowPathsBelow(*window, root), (QStringList{"a.png", "m/b.png", unlisted.mid(root.size() + 1), "z.png"}));
    QTreeWidgetItem* row = window->FileList()->topLevelItem(2);
    QCOMPARE(row->data(0, MainWindow::kMarkerRole).toString(), QString("bullet_red"));
    QCOMPARE(row->toolTip(0), QString("tInfoERRORLOAD tFailIO: tFailCANNOTLIST: File name too long"));
    QCOMPARE(window->FailureDetails(), unlisted + "\n    " + row->toolTip(0));
    QCOMPARE(window->RowSubFolders()[2], deep.firstUnlisted.substr(root.size() + 1) + "/");
    QVERIFY(window->ConvertButton()->isEnabled());
    // The folder dropped cannot be listed itself: its own row (permissions
    // do not stop root).
    if (::geteuid() == 0) return;
    const QString shut = dir.path() + "/shut";
    QVERIFY(QDir().mkpath(shut));
    QVERIFY(QFile::setPermissions(shut, QFileDevice::Permissions()));
    window->FileList()->clear();
    window->AddFolderFiles(shut, FullExtensionList());
    QFile::setPermissions(shut, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(window->FileList()->topLevelItemCount(), 1);
    QCOMPARE(window->FileList()->topLevelItem(0)->data(0, MainWindow::kPathRole).toString(), shut + "/");
    QCOMPARE(window->FileList()->topLevelItem(0)->toolTip(0),
             QString("tInfoERRORLOAD tFailIO: tFailCANNOTLIST: Permission denied"));
#endif
  }

  // Windows opens the device for such a name: the row says it is skipped.
  void deviceNamesAreNotedAsSkipped() {
    QTemporaryDir dir;
    Touch(dir.path() + "/a.png");
    // The long form takes the name as a file's.
    const std::string device = FromQString(QDir::toNativeSeparators(dir.path() + "/nul.png"));
    const testing::DeviceNamedFile made(device, kDeviceNamesReserved);
    std::vector<FolderEntry> entries;
    std::string reason;
    ListFolder(FromQString(dir.path()), entries, reason);
    if (entries.size() != 2) QSKIP("no file named nul.png here");
    auto window = MakeWindow();
    window->AddFolderFiles(dir.path(), FullExtensionList());
    QCOMPARE(window->FileList()->topLevelItemCount(), 2);
    QTreeWidgetItem* row = window->FileList()->topLevelItem(1);
    QCOMPARE(QFileInfo(row->text(0)).fileName(), QString("nul.png"));
    QCOMPARE(row->toolTip(0), kDeviceNamesReserved ? QString("tMainDEVICENAME") : QString());
    QVERIFY(window->FailureDetails().isEmpty());
  }

  void columnTitlesSortTheRows() {
    QTemporaryDir folder;
    const QString base = folder.path() + "/";
    const std::pair<const char*, int> files[] = {{"IMG_10.png", 3}, {"img_9.jpg", 1}, {"IMG_100.bmp", 20}};
    for (const auto& [name, size] : files) {
      QFile file(base + name);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(QByteArray(size, 'x'));
    }
    auto window = MakeWindow();
    for (const auto& [name, size] : files) window->AddFileRow(base + name);
    window->show();
    QHeaderView* header = window->FileList()->header();
    const auto click = [&](int column) {
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(column) + 5, 5));
    };
    const auto names = [&] {
      QStringList list;
      for (const std::string& path : window->RowPaths()) list << QFileInfo(QString::fromStdString(path)).fileName();
      return list;
    };
    click(0);
    QCOMPARE(names(), QStringList({"img_9.jpg", "IMG_10.png", "IMG_100.bmp"}));
    click(0);
    QCOMPARE(names(), QStringList({"IMG_100.bmp", "IMG_10.png", "img_9.jpg"}));
    click(2);
    QCOMPARE(names(), QStringList({"img_9.jpg", "IMG_10.png", "IMG_100.bmp"}));  // 1, 3, 20 bytes, not "1", "20", "3"
    click(1);
    QCOMPARE(names(), QStringList({"IMG_100.bmp", "img_9.jpg", "IMG_10.png"}));
  }

  void extensionsAndFilters() {
    QCOMPARE(PathExtension("/x/scan.old copy"), QString());
    QCOMPARE(PathExtension("/x.y/name"), QString());
    QCOMPARE(PathExtension("/x/PHOTO.JPG"), QString("JPG"));
    QCOMPARE(FilterPairs("Pictures|*.png;*.jpg|All|*.*"), QStringList({"Pictures (*.png *.jpg)", "All (*.*)"}));
  }
};

static RegisterTestClass<MainWindowTest> registered;

}  // namespace rastello::test

#include "main_window_test.moc"
