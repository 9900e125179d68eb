// The list's thumbnails and the facts its tool tips tell.
#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/app_tests.h"
#include "app/file_facts.h"
#include "app/main_window.h"
#include "app/requester.h"
#include "app/thumbnails.h"
#include "core/byte_sink.h"
#include "core/image.h"
#include "formats/registration.h"
#include "support/dng_fixture.h"

namespace rastello::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A plain picture of one colour through the program's own writer.
Bytes Encode(std::uint32_t encoder, int width, int height, std::int32_t colour, int depth = 24) {
  ImageTable table;
  if (!table.NewImage(1, width, height, 24, colour)) return {};
  EncodeSettings settings;
  settings.depth = depth;
  settings.quality = 9;
  MemorySink sink;
  if (!table.EncodeImage(1, encoder, settings, sink)) return {};
  return sink.Take();
}

void Put16(Bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void Entry(Bytes& b, unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
  Put16(b, tag);
  Put16(b, type);
  Put32(b, count);
  Put32(b, value);
}

// An EXIF block (little-endian): the orientation, a GPS directory when
// asked, and the JPEG thumbnail when one is given.
Bytes Exif(int orientation, bool gps, const Bytes& thumbnail) {
  Bytes b = {'I', 'I', 42, 0};
  Put32(b, 8);
  const std::uint32_t ifd0 = 8, gpsAt = ifd0 + 30, ifd1 = gpsAt + 18, thumbAt = ifd1 + 30;
  Put16(b, gps ? 2 : 1);
  Entry(b, 0x0112, 3, 1, static_cast<std::uint32_t>(orientation));
  if (gps) Entry(b, 0x8825, 4, 1, gpsAt);
  Put32(b, thumbnail.empty() ? 0 : ifd1);
  b.resize(gpsAt, 0);
  Put16(b, 1);
  Entry(b, 0x0000, 1, 4, 0x00000202);  // GPSVersionID 2.2.0.0
  Put32(b, 0);
  b.resize(ifd1, 0);
  Put16(b, 2);
  Entry(b, 0x0201, 4, 1, thumbAt);
  Entry(b, 0x0202, 4, 1, static_cast<std::uint32_t>(thumbnail.size()));
  Put32(b, 0);
  b.insert(b.end(), thumbnail.begin(), thumbnail.end());
  return b;
}

// The JPEG with the block as its APP1 segment, right after SOI.
Bytes WithExif(const Bytes& jpeg, const Bytes& exif) {
  Bytes segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), exif.begin(), exif.end());
  const std::size_t length = segment.size() - 2;
  segment[2] = std::uint8_t(length >> 8);
  segment[3] = std::uint8_t(length);
  Bytes out = jpeg;
  out.insert(out.begin() + 2, segment.begin(), segment.end());
  return out;
}

void Write(const QString& path, const Bytes& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())),
           static_cast<qint64>(bytes.size()));
}

constexpr std::int32_t kRed = Rgb(220, 20, 20), kBlue = Rgb(20, 20, 220), kGreen = Rgb(20, 200, 20);

// Whether the picture's middle is near the colour.
bool Near(const QImage& picture, std::int32_t colour) {
  if (picture.isNull()) return false;
  const QColor c = picture.pixelColor(picture.width() / 2, picture.height() / 2);
  return std::abs(c.red() - (colour & 0xFF)) < 40 && std::abs(c.green() - (colour >> 8 & 0xFF)) < 40 &&
         std::abs(c.blue() - (colour >> 16 & 0xFF)) < 40;
}

std::unique_ptr<MainWindow> MakeWindow(const WindowOptions& options = {}) {
  auto window = std::make_unique<MainWindow>([](const QString& key) { return key; },
                                             [](const QString&) {
                                               QImage image(16, 16, QImage::Format_ARGB32);
                                               image.fill(Qt::gray);
                                               return image;
                                             },
                                             MakeFonts());
  window->BuildMainWindow(options, {"English"}, 5);
  return window;
}

QImage RowPicture(const MainWindow& window, int row) {
  return window.FileList()->topLevelItem(row)->data(MainWindow::kThumbnailColumn, Qt::DecorationRole).value<QPixmap>().toImage();
}

}  // namespace

class ThumbnailsTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString Path(const QString& name) const { return dir_.filePath(name); }

 private slots:
  void initTestCase() {
    RegisterCodecs();
    QVERIFY(dir_.isValid());
    Write(Path("plain.jpg"), Encode(kIdJpeg, 640, 480, kRed));
    // The embedded thumbnail is blue, the picture red: the colour tells which was shown.
    Write(Path("camera.jpg"), WithExif(Encode(kIdJpeg, 320, 240, kRed), Exif(1, true, Encode(kIdJpeg, 160, 120, kBlue))));
    // Stored on its side (orientation 6): shown upright, taller than wide.
    Write(Path("turned.jpg"), WithExif(Encode(kIdJpeg, 160, 80, kRed), Exif(6, false, {})));
    // A thumbnail of another shape (bars) is passed over.
    Write(Path("bars.jpg"), WithExif(Encode(kIdJpeg, 300, 100, kRed), Exif(1, false, Encode(kIdJpeg, 160, 120, kBlue))));
    Write(Path("wide.png"), Encode(kIdPng, 100, 50, kGreen));
    Write(Path("palette.png"), Encode(kIdPng, 30, 30, kGreen, 8));
    // A camera raw file with a preview large enough: the preview is shown,
    // the raw picture's size told.
    testing::DngFixture dng;
    dng.previewWidth = 64;
    dng.previewHeight = 48;
    dng.previewJpeg = Encode(kIdJpeg, 64, 48, kGreen);
    testing::WriteDng(Path("camera.dng").toStdString(), dng);
    Write(Path("broken.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
  }

  void routes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("colour");
    QTest::newRow("JPEG, reduced decode") << "plain.jpg" << "scaled" << QSize(40, 30) << kRed;
    QTest::newRow("JPEG, EXIF thumbnail") << "camera.jpg" << "exif" << QSize(40, 30) << kBlue;
    QTest::newRow("JPEG, turned upright") << "turned.jpg" << "scaled" << QSize(20, 40) << kRed;
    QTest::newRow("JPEG, thumbnail of another shape") << "bars.jpg" << "scaled" << QSize(40, 13) << kRed;
    QTest::newRow("camera raw, its preview") << "camera.dng" << "preview" << QSize(40, 30) << kGreen;
    QTest::newRow("PNG, decoded whole") << "wide.png" << "full" << QSize(40, 20) << kGreen;
    QTest::newRow("PNG, smaller than the side") << "palette.png" << "full" << QSize(30, 30) << kGreen;
  }
  void routes() {
    QFETCH(QString, name);
    QFETCH(QString, route);
    QFETCH(QSize, size);
    QFETCH(int, colour);
    const Thumbnail made = MakeThumbnail(Path(name).toStdString(), 40, -1);
    QVERIFY2(made.facts.read, qPrintable(made.facts.failure));
    QCOMPARE(made.route, route);
    QCOMPARE(made.picture.size(), size);
    QVERIFY(Near(made.picture, colour));
  }

  void unreadableFile() {
    const Thumbnail made = MakeThumbnail(Path("broken.png").toStdString(), 40, -1);
    QVERIFY(made.picture.isNull());
    QVERIFY(!made.facts.read);
    QVERIFY(!made.facts.failure.isEmpty());
    // Missing files and pictures beyond the limit fail the same way.
    QVERIFY(!MakeThumbnail(Path("missing.png").toStdString(), 40, -1).facts.read);
    QVERIFY(!MakeThumbnail(Path("wide.png").toStdString(), 40, 100 * 50 - 1).facts.read);
    QVERIFY(MakeThumbnail(Path("wide.png").toStdString(), 40, 100 * 50).facts.read);
  }

  void factsText_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("EXIF with a position") << "camera.jpg"
                                         << QStringList{"tFactFORMAT: JPEG, tFactBASELINE, RGB", "tFactSIZE: 320 × 240",
                                                        "tFactDEPTH: tFactDEPTHBITS", "tFactFRAMES: 1",
                                                        "tFactPROFILE: tFactNONE", "tFactORIENTATION: tFactUPRIGHT",
                                                        "tFactMETADATA: EXIF tGenYES, XMP tGenNO, GPS tGenYES"};
    QTest::newRow("turned") << "turned.jpg"
                            << QStringList{"tFactSIZE: 160 × 80", "tFactORIENTATION: tFactTURNED",
                                           "tFactMETADATA: EXIF tGenYES, XMP tGenNO, GPS tGenNO"};
    QTest::newRow("palette PNG") << "palette.png"
                                 << QStringList{"tFactFORMAT: PNG, tFactPALETTE", "tFactSIZE: 30 × 30",
                                                "tFactDEPTH: tFactPALETTEBITS", "tFactPROFILE: tFactNONE",
                                                "tFactMETADATA: EXIF tGenNO, XMP tGenNO, GPS tGenNO"};
    QTest::newRow("camera raw") << "camera.dng"
                                << QStringList{"tFactFORMAT: RAW, RGB", "tFactSIZE: 64 × 48", "tFactDEPTH: tFactDEPTHBITS",
                                               "tFactMETADATA: EXIF tGenYES, XMP tGenNO, GPS tGenNO"};
    QTest::newRow("unreadable") << "broken.png" << QStringList{};
  }
  void factsText() {
    QFETCH(QString, name);
    QFETCH(QStringList, lines);
    const Thumbnail made = MakeThumbnail(Path(name).toStdString(), 40, -1);
    const QString text = FactsText(made.facts, "out.webp", [](const char* key) { return QString::fromLatin1(key); });
    const QStringList shown = text.split('\n');
    for (const QString& line : lines) QVERIFY2(shown.contains(line), qPrintable(line + " not in\n" + text));
    QCOMPARE(shown.last(), QString("tFactOUTPUT: out.webp"));
    if (lines.isEmpty()) QCOMPARE(shown.size(), 2);  // why it was not read, and the name
  }

  // Through the window: the column fills in, the cache answers a second
  // listing, and a file changed since is read again.
  void listShowsThumbnailsAndCaches() {
    QTemporaryDir folder;
    Write(folder.filePath("a.jpg"), Encode(kIdJpeg, 640, 480, kRed));
    Write(folder.filePath("b.png"), Encode(kIdPng, 100, 50, kGreen));
    Write(folder.filePath("c.jpg"), WithExif(Encode(kIdJpeg, 320, 240, kRed), Exif(1, false, Encode(kIdJpeg, 160, 120, kBlue))));
    auto window = MakeWindow();
    ThumbnailLoader* loader = window->Thumbnails();
    QVERIFY(!window->FileList()->isColumnHidden(MainWindow::kThumbnailColumn));
    window->AddFolderFiles(folder.path(), FullExtensionList());
    QCOMPARE(window->FileList()->topLevelItemCount(), 3);
    QTRY_COMPARE(loader->Pending(), 0);
    QCOMPARE(loader->Made(), 3);
    QVERIFY(Near(RowPicture(*window, 0), kRed));
    QVERIFY(Near(RowPicture(*window, 1), kGreen));
    QVERIFY(Near(RowPicture(*window, 2), kBlue));
    // The facts end with the name the current settings give the output: a
    // PNG beside its source, which takes the name away.
    const QString facts = window->FactsText(1);
    QVERIFY2(facts.startsWith("tFactFORMAT: PNG, RGB\ntFactSIZE: 100 × 50\n"), qPrintable(facts));
    QCOMPARE(facts.section('\n', -1), "tFactOUTPUT: " + QDir::toNativeSeparators(folder.filePath("b_conv.png")));
    // They are the row's tool tip, where it has none of its own.
    window->show();
    QTreeWidget* list = window->FileList();
    const QRect row = list->visualItemRect(list->topLevelItem(1));
    const QPoint at(list->header()->sectionViewportPosition(1) + 4, row.center().y());
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), facts);
    QToolTip::hideText();

    window->AddFolderFiles(folder.path(), FullExtensionList());
    QCOMPARE(loader->Pending(), 0);
    QCOMPARE(loader->Hits(), 3);
    QVERIFY(Near(RowPicture(*window, 4), kGreen));

    // Other bytes and another time: made again, the rows showing it updated.
    Write(folder.filePath("b.png"), Encode(kIdPng, 100, 50, kBlue));
    QFile changed(folder.filePath("b.png"));
    QVERIFY(changed.open(QIODevice::ReadWrite));
    QVERIFY(changed.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    changed.close();
    window->AddFolderFiles(folder.path(), FullExtensionList());
    QTRY_COMPARE(loader->Made(), 4);
    QVERIFY(Near(RowPicture(*window, 7), kBlue));
    QVERIFY(Near(RowPicture(*window, 1), kBlue));

    // Off: the column goes and nothing more is made.
    window->OptionAction("Thumbnails")->trigger();
    QVERIFY(window->FileList()->isColumnHidden(MainWindow::kThumbnailColumn));
    QCOMPARE(window->CurrentOptions().options.at("Thumbnails"), 0);
    window->AddFolderFiles(folder.path(), FullExtensionList());
    QCOMPARE(loader->Pending(), 0);
    QCOMPARE(loader->Hits(), 5);
    QCOMPARE(loader->Made(), 4);
  }

  // 1,000 files with a reader that takes its time: every row is listed at
  // once, the event loop keeps running while the thumbnails come, and rows
  // that go take their waiting work with them.
  void thousandFilesStayResponsive() {
    QTemporaryDir folder;
    for (int i = 0; i < 1000; ++i) Write(folder.filePath(QString("f%1.png").arg(i, 4, 10, QChar('0'))), {1});
    auto window = MakeWindow();
    ThumbnailLoader* loader = window->Thumbnails();
    std::atomic<int> started{0};
    loader->SetMakerForTesting([&started](const std::string&, int side, std::int64_t) {
      ++started;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Thumbnail made;
      made.picture = QImage(side, side, QImage::Format_RGB32);
      made.picture.fill(Qt::darkCyan);
      made.facts.read = true;
      return made;
    });
    window->show();
    window->AddFolderFiles(folder.path(), FullExtensionList());
    QCOMPARE(window->FileList()->topLevelItemCount(), 1000);
    QVERIFY(loader->Pending() > 900);
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    window->FileList()->scrollToItem(window->FileList()->topLevelItem(999));
    QTest::qWait(400);
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QVERIFY(loader->Made() > 0);
    QVERIFY(loader->Pending() > 0);
    // Every row the same height, made or not.
    const QTreeWidget* list = window->FileList();
    QCOMPARE(list->visualItemRect(list->topLevelItem(999)).height(), list->visualItemRect(list->topLevelItem(0)).height());

    SetRequesterAnswererForTesting([](RequesterKind, const QString&) { return true; });
    window->DeleteAll();
    SetRequesterAnswererForTesting({});
    QCOMPARE(loader->Pending(), 0);
    const int begun = started.load();
    QTest::qWait(200);
    // Only what was already running when the rows went may still have begun.
    QVERIFY2(started.load() <= begun + 3, qPrintable(QString("%1 then %2").arg(begun).arg(started.load())));
    QVERIFY(started.load() < 500);
  }
};

static RegisterTestClass<ThumbnailsTest> registered;

}  // namespace rastello::test

#include "thumbnails_test.moc"
