// The Edits… requester and the window's edits: stored in the settings,
// shown and changed in the requester, reaching the run, summarised beside
// the resize, and previewed on the selected file.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_shell.h"
#include "app/app_tests.h"
#include "app/edits_requester.h"
#include "app/main_window.h"
#include "app/option_items.h"
#include "app/pages_requester.h"
#include "app/requester.h"
#include "app/settings.h"

namespace rastello::test {
namespace {

QString Key(const char* key) { return QString::fromLatin1(key); }

// A binary PPM whose pixel (x, y) is (40x, 60y, 100): every place tells
// where it came from.
QByteArray Gradient(int width, int height) {
  QByteArray bytes = "P6\n" + QByteArray::number(width) + " " + QByteArray::number(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bytes.append(char(40 * x)).append(char(60 * y)).append(char(100));
  return bytes;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A program folder with the built packs, a user folder for the settings.
struct Shell {
  QTemporaryDir root;
  QString program = root.path() + "/program/", user = root.path() + "/user/", out = root.path() + "/out/";
  std::unique_ptr<AppShell> shell;

  Shell() {
    for (const QString& folder : {program, out}) QDir().mkpath(folder);
    for (const char* pack : {"Rastello.lang", "Kestrane.theme"})
      QFile::copy(QString(RASTELLO_BIN_DIR) + "/" + pack, program + pack);
    SetRequesterAnswererForTesting([](RequesterKind, const QString&) { return true; });
  }
  ~Shell() {
    if (shell) shell->Shutdown();
    SetRequesterAnswererForTesting({});
  }
  void Start() {
    shell = std::make_unique<AppShell>();
    QVERIFY(shell->StartUp({"rastello"}, {program.toStdString(), user.toStdString(), "en_GB"}));
  }
  MainWindow& Window() { return *shell->Window(); }
};

EditSpec Thumbnails() {
  EditSpec plan;
  plan.crop = ParseCropBox("50%x80%+10+5");
  plan.cropRatio = {16, 9};
  plan.gravity = Gravity::NorthEast;
  plan.trim = true;
  plan.trimFuzz = 9;
  plan.padRatio = {1, 1};
  plan.rotate = 270;
  plan.flip = Flip::Vertical;
  return plan;
}

// A watermark in the north-west, sharpened, with nothing at a default.
EditSpec Marked(const QString& file) {
  EditSpec plan;
  plan.watermark = file.toStdString();
  plan.watermarkGravity = Gravity::NorthWest;
  plan.watermarkSize = 22.5;
  plan.watermarkOpacity = 40;
  plan.watermarkMargin = 3;
  plan.sharpen = true;
  plan.sharpenAmount = 1.5;
  plan.sharpenRadius = 2.345;  // finer than the box shows: kept while untouched
  return plan;
}

}  // namespace

class EditsWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void storedEditsComeBackThroughTheRequesterIntoTheJob() {
    Shell s;
    s.Start();
    QCOMPARE(s.Window().Edits(), EditSpec());
    s.Window().SetEdits(Thumbnails());
    s.shell->Shutdown();
    Settings written;
    QVERIFY(LoadSettings(written, s.user.toStdString()));
    QCOMPARE(written.edits, Thumbnails());
    s.Start();
    QCOMPARE(s.Window().Edits(), Thumbnails());
    QCOMPARE(s.Window().ReadJobOptions().edits, Thumbnails());

    // The requester shows every edit as it is and gives it back untouched.
    EditsRequester requester(&s.Window(), s.Window().ReadJobOptions(), QString(), [](const char* key) { return Key(key); });
    QCOMPARE(requester.Chosen(), std::optional<EditSpec>(Thumbnails()));
    QVERIFY(requester.findChild<QCheckBox*>("crop")->isChecked());
    QCOMPARE(requester.findChild<QLineEdit*>("cropBox")->text(), QString("50%x80%+10+5"));
    QCOMPARE(requester.findChild<QComboBox*>("ratio")->currentText(), QString("16:9"));
    QCOMPARE(requester.findChild<QComboBox*>("padMode")->currentIndex(), 2);
    QCOMPARE(requester.findChild<QSpinBox*>("fuzz")->value(), 9);
    // Changed through its controls: a pad to a size, no ratio, a half turn.
    requester.findChild<QComboBox*>("ratio")->setCurrentIndex(0);
    requester.findChild<QComboBox*>("padMode")->setCurrentIndex(1);
    requester.findChild<QLineEdit*>("padValue")->setText("640x480");
    requester.findChild<QComboBox*>("rotate")->setCurrentIndex(2);
    requester.findChild<QCheckBox*>("trim")->setChecked(false);
    EditSpec changed = Thumbnails();
    changed.cropRatio = {};
    changed.padRatio = {};
    changed.pad = std::pair{640, 480};
    changed.rotate = 180;
    changed.trim = false;
    changed.trimFuzz = 0;
    QCOMPARE(requester.Chosen(), std::optional<EditSpec>(changed));
    // Text that does not read holds the requester open.
    auto* ok = requester.findChild<QPushButton*>("affirmative");
    requester.findChild<QLineEdit*>("cropBox")->setText("0x5");
    QVERIFY(!requester.Chosen());
    QVERIFY(!ok->isEnabled());
    requester.findChild<QLineEdit*>("cropBox")->setText("20x20");
    QVERIFY(ok->isEnabled());
    // Without Resize ▸ Fit inside there is no fill to the resize's size.
    QVERIFY(!requester.findChild<QCheckBox*>("fill")->isEnabled());
    requester.findChild<QPushButton*>("reset")->click();
    QCOMPARE(requester.Chosen(), std::optional<EditSpec>(EditSpec()));

    // Hand-edited values that do not read are off; no edits, no keys.
    WriteFile(s.user + "Rastello.prefs", "[Options]\nEditCrop = 0x0\nEditRotate = 45\nEditFlip = vertical\n");
    Settings read;
    QVERIFY(LoadSettings(read, s.user.toStdString()));
    EditSpec flipped;
    flipped.flip = Flip::Vertical;
    QCOMPARE(read.edits, flipped);
    read.edits = EditSpec();
    QVERIFY(SaveSettings(read, s.user.toStdString()));
    QFile file(s.user + "Rastello.prefs");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("Edit"));
  }

  void theWatermarkAndSharpeningGoThroughTheRequester() {
    JobOptions job;
    job.format = OutputFormat::Png;
    job.edits = Marked("/pictures/logo.png");
    EditsRequester requester(nullptr, job, QString(), [](const char* key) { return Key(key); });
    QCOMPARE(requester.Chosen(), std::optional<EditSpec>(job.edits));
    QVERIFY(requester.findChild<QCheckBox*>("watermark")->isChecked());
    QCOMPARE(requester.findChild<QLineEdit*>("watermarkFile")->text(), QString("/pictures/logo.png"));
    QCOMPARE(requester.findChild<QComboBox*>("watermarkGravity")->currentText(), QString("tOptGRAVNORTHWEST"));
    QCOMPARE(requester.findChild<QComboBox*>("watermarkGravity")->count(), 9);  // no attention, no entropy
    QCOMPARE(requester.findChild<QDoubleSpinBox*>("watermarkSize")->value(), 22.5);
    QCOMPARE(requester.findChild<QSpinBox*>("watermarkOpacity")->value(), 40);
    QCOMPARE(requester.findChild<QSpinBox*>("watermarkMargin")->value(), 3);
    // Tiled, the position means nothing.
    auto* tile = requester.findChild<QCheckBox*>("watermarkTile");
    tile->setChecked(true);
    QVERIFY(!requester.findChild<QComboBox*>("watermarkGravity")->isEnabled());
    EditSpec tiled = job.edits;
    tiled.watermarkTile = true;
    tiled.watermarkGravity = Gravity::SouthEast;
    QCOMPARE(requester.Chosen(), std::optional<EditSpec>(tiled));
    requester.findChild<QDoubleSpinBox*>("sharpenRadius")->setValue(4);
    tiled.sharpenRadius = 4;
    QCOMPARE(requester.Chosen(), std::optional<EditSpec>(tiled));
    // A watermark without a file holds the requester open; off, its values go back to their defaults.
    auto* file = requester.findChild<QLineEdit*>("watermarkFile");
    file->setText("  ");
    QVERIFY(!requester.Chosen());
    QVERIFY(!requester.findChild<QPushButton*>("affirmative")->isEnabled());
    requester.findChild<QCheckBox*>("watermark")->setChecked(false);
    requester.findChild<QCheckBox*>("sharpen")->setChecked(false);
    QVERIFY(!file->isEnabled());
    QVERIFY(!requester.findChild<QDoubleSpinBox*>("sharpenAmount")->isEnabled());
    QCOMPARE(requester.Chosen(), std::optional<EditSpec>(EditSpec()));
  }

  void thePreviewLaysTheWatermark() {
    QTemporaryDir dir;
    WriteFile(dir.filePath("grid.ppm"), Gradient(6, 4));
    WriteFile(dir.filePath("mark.ppm"), QByteArray("P6\n1 1\n255\n\xff\x00\x00", 14));
    JobOptions job;
    job.format = OutputFormat::Png;
    job.edits.watermark = dir.filePath("mark.ppm").toStdString();
    job.edits.watermarkGravity = Gravity::NorthWest;
    job.edits.watermarkSize = 50;
    job.edits.watermarkMargin = 0;
    EditsRequester requester(nullptr, job, dir.filePath("grid.ppm"), [](const char* key) { return Key(key); });
    QTRY_VERIFY2_WITH_TIMEOUT(!requester.PreviewBusy() && !requester.PreviewImage().isNull(),
                              qPrintable(requester.PreviewLabel()->text()), 10000);
    const QImage shown = requester.PreviewImage();
    QCOMPARE(shown.size(), QSize(6, 4));
    // Half the shorter side, in the top-left corner; the rest as it was.
    QCOMPARE(shown.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(shown.pixel(1, 1), qRgb(255, 0, 0));
    QCOMPARE(shown.pixel(2, 0), qRgb(80, 0, 100));
    QCOMPARE(shown.pixel(0, 2), qRgb(0, 120, 100));
    // A watermark that cannot be read is the preview's reason.
    requester.findChild<QLineEdit*>("watermarkFile")->setText(dir.filePath("gone.png"));
    QTRY_VERIFY_WITH_TIMEOUT(!requester.PreviewBusy() && requester.PreviewImage().isNull(), 10000);
    QVERIFY(requester.PreviewLabel()->text().startsWith("tOptEDITNOPREVIEW"));
  }

  void pagesDpiAndTiffCompressionReachTheJobAndTheSettings() {
    // The requester: a page list that does not read holds it open.
    PagesRequester requester(nullptr, {*ParsePageSelection("2-4"), 300}, [](const char* key) { return Key(key); });
    QCOMPARE(requester.findChild<QLineEdit*>("pages")->text(), QString("2-4"));
    QCOMPARE(requester.findChild<QSpinBox*>("dpi")->value(), 300);
    requester.findChild<QLineEdit*>("pages")->setText("3-1");
    QVERIFY(!requester.Choice());
    QVERIFY(!requester.findChild<QPushButton*>("affirmative")->isEnabled());
    requester.findChild<QLineEdit*>("pages")->setText(" ");
    QCOMPARE(requester.Choice(), std::optional<PagesChoice>(PagesChoice{PageSelection(), 300}));

    Shell s;
    s.Start();
    QCOMPARE(s.Window().ReadJobOptions().pages, PageSelection());
    QCOMPARE(s.Window().ReadJobOptions().dpi, 150);
    QCOMPARE(s.Window().ResizeLine()->text(), QString());
    s.Window().SetPages({*ParsePageSelection("1,5-"), 600});
    QCOMPARE(s.Window().ResizeLine()->text(), QString("Pages: 1,5-, 600 dpi"));
    // The compression is offered for TIFF outputs alone, and reaches the job.
    QAction* compression = s.Window().OptionAction(kTiffCompressionKey);
    QVERIFY(compression && compression->menu());
    int tiff = -1;
    for (int i = 0; i < OutputFormatCount(); ++i)
      if (OutputFormatFromIndex(i) == OutputFormat::Tiff) tiff = i;
    s.Window().FormatList()->setCurrentIndex(1);
    QVERIFY(!compression->isVisible());
    s.Window().FormatList()->setCurrentIndex(tiff);
    QVERIFY(compression->isVisible());
    QCOMPARE(s.Window().ReadJobOptions().tiffCompression, TiffCompression::Deflate);
    compression->menu()->actions()[1]->trigger();  // LZW
    QCOMPARE(s.Window().ReadJobOptions().tiffCompression, TiffCompression::Lzw);
    const JobOptions job = s.Window().ReadJobOptions();
    QCOMPARE(PageSelectionText(job.pages), std::string("1,5-"));
    QCOMPARE(job.dpi, 600);
    s.shell->Shutdown();
    Settings written;
    QVERIFY(LoadSettings(written, s.user.toStdString()));
    QCOMPARE(written.pages, std::string("1,5-"));
    QCOMPARE(written.dpi, std::int64_t{600});
    QCOMPARE(written.options[kTiffCompressionKey], std::int64_t{2});
    s.Start();
    QCOMPARE(s.Window().ReadJobOptions().tiffCompression, TiffCompression::Lzw);
    QCOMPARE(s.Window().ReadJobOptions().pages, *ParsePageSelection("1,5-"));
    QCOMPARE(s.Window().ReadJobOptions().dpi, 600);
    // Hand-edited values that do not read are the first page at 150 dpi.
    s.shell->Shutdown();
    WriteFile(s.user + "Rastello.prefs", "[Options]\nPages = 0-3\nDpi = 99999\n");
    Settings read;
    QVERIFY(LoadSettings(read, s.user.toStdString()));
    QCOMPARE(read.pages, std::string());
    QCOMPARE(read.dpi, std::int64_t{150});
  }

  void aRunFromTheWindowCropsAndTurns() {
    Shell s;
    WriteFile(s.root.path() + "/grid.ppm", Gradient(6, 4));
    s.Start();
    s.Window().AddFileRow(s.root.path() + "/grid.ppm");
    static_cast<QCheckBox*>(s.Window().Control(9))->setChecked(false);
    s.Window().FormatList()->setCurrentIndex(1);  // PNG
    s.Window().DestinationText()->setText(s.out);
    s.Window().ConvertButton()->setEnabled(true);
    EditSpec plan;
    plan.crop = ParseCropBox("4x2+1+1");
    plan.rotate = 90;
    s.Window().SetEdits(plan);
    QCOMPARE(s.Window().ResizeLine()->text(), QString("Edits: Crop 4x2+1+1, Rotate clockwise 90°"));
    s.shell->StartConversion();
    QTRY_VERIFY_WITH_TIMEOUT(!s.shell->State().running, 20000);
    const QImage result(s.out + "grid.png");
    QCOMPARE(result.size(), QSize(2, 4));
    // Turned clockwise: the crop's bottom-left corner (source 1, 2) is now top left.
    for (const auto& [x, y, sx, sy] : {std::tuple{0, 0, 1, 2}, std::tuple{1, 0, 1, 1}, std::tuple{0, 3, 4, 2},
                                       std::tuple{1, 3, 4, 1}})
      QCOMPARE(result.pixel(x, y), qRgb(40 * sx, 60 * sy, 100));
  }

  void theSummaryNamesEachEditOnce_data() {
    QTest::addColumn<QString>("plan");  // as the settings hold it: key=value;...
    QTest::addColumn<QString>("summary");
    QTest::newRow("none") << "" << "";
    QTest::newRow("gravity alone says nothing") << "EditGravity=south" << "";
    QTest::newRow("crop and trim") << "EditCrop=10x20+3+4;EditTrim=1;EditTrimFuzz=5"
                                   << "tOptEDITSACTIVE tOptEDITCROP 10x20+3+4, tOptEDITTRIMACTIVE (5)";
    QTest::newRow("ratio and pad placed once") << "EditCropRatio=16:9;EditPadRatio=1:1;EditGravity=attention"
                                               << "tOptEDITSACTIVE tOptEDITRATIO 16:9 (tOptGRAVATTENTION), tOptEDITPAD 1:1";
    QTest::newRow("fill, pad, turn") << "EditFill=1;EditPad=300x200;EditRotate=180;EditFlip=horizontal"
                                     << "tOptEDITSACTIVE tOptEDITFILLACTIVE, tOptEDITPAD 300 × 200, "
                                        "tOptEDITROTATE 180°, tOptEDITFLIP tOptEDITFLIPH";
    QTest::newRow("watermark by its file name, sharpened")
        << "EditWatermark=/a/b/logo.png;EditWatermarkOpacity=50;EditSharpen=1"
        << "tOptEDITSACTIVE tOptEDITWATERMARK logo.png, tOptEDITSHARPEN";
  }
  void theSummaryNamesEachEditOnce() {
    QFETCH(QString, plan);
    QFETCH(QString, summary);
    std::vector<std::pair<std::string, std::string>> settings;
    for (const QString& pair : plan.split(';', Qt::SkipEmptyParts))
      settings.emplace_back(pair.section('=', 0, 0).toStdString(), pair.section('=', 1).toStdString());
    QCOMPARE(EditsSummary(EditSpecFromSettings(settings), [](const char* key) { return Key(key); }), summary);
  }

  void thePreviewShowsTheNewestEditsOfTheFile() {
    QTemporaryDir dir;
    WriteFile(dir.filePath("grid.ppm"), Gradient(6, 4));
    JobOptions job;
    job.format = OutputFormat::Png;
    job.edits.rotate = 90;
    EditsRequester requester(nullptr, job, dir.filePath("grid.ppm"), [](const char* key) { return Key(key); });
    const auto shown = [&] { return requester.PreviewImage(); };
    QTRY_VERIFY_WITH_TIMEOUT(!requester.PreviewBusy() && !shown().isNull(), 10000);
    QCOMPARE(shown().size(), QSize(4, 6));
    QCOMPARE(shown().pixel(0, 0), qRgb(0, 180, 100));  // the bottom-left corner, turned to the top
    QVERIFY(!requester.PreviewLabel()->pixmap().isNull());
    // Several changes at once: the last one is shown.
    auto* rotate = requester.findChild<QComboBox*>("rotate");
    rotate->setCurrentIndex(2);
    rotate->setCurrentIndex(0);
    requester.findChild<QComboBox*>("padMode")->setCurrentIndex(1);
    requester.findChild<QLineEdit*>("padValue")->setText("8x8");
    QTRY_VERIFY_WITH_TIMEOUT(!requester.PreviewBusy() && shown().size() == QSize(8, 8), 10000);
    // Padded onto white (PNG at 24 bits keeps no alpha), the picture centred.
    QCOMPARE(shown().pixel(0, 0), qRgb(255, 255, 255));
    QCOMPARE(shown().pixel(1, 2), qRgb(0, 0, 100));

    // The largest canvas is worked at the preview's scale, not in gigabytes.
    WriteFile(dir.filePath("dot.ppm"), Gradient(1, 1));
    JobOptions huge = job;
    huge.edits.pad = std::pair{32767, 32767};
    EditsRequester dot(nullptr, huge, dir.filePath("dot.ppm"), [](const char* key) { return Key(key); });
    QTRY_VERIFY_WITH_TIMEOUT(!dot.PreviewBusy() && !dot.PreviewImage().isNull(), 10000);
    QVERIFY(dot.PreviewImage().width() <= 240 && dot.PreviewImage().width() == dot.PreviewImage().height());

    // A file that cannot be read says so in place of the picture.
    EditsRequester missing(nullptr, job, dir.filePath("gone.ppm"), [](const char* key) { return Key(key); });
    QTRY_VERIFY_WITH_TIMEOUT(missing.PreviewLabel()->text().startsWith("tOptEDITNOPREVIEW"), 10000);
    EditsRequester none(nullptr, job, QString(), [](const char* key) { return Key(key); });
    QCOMPARE(none.PreviewLabel()->text(), QString("tOptEDITNOFILE"));
  }
};

static RegisterTestClass<EditsWindowTest> registered;

}  // namespace rastello::test

#include "edits_window_test.moc"
