// The before/after preview: its bytes are the run's, it follows the
// settings and the selection, keeps only the newest request, and its
// divider and zoom answer the mouse.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <atomic>

#include "app/app_shell.h"
#include "app/app_tests.h"
#include "app/main_window.h"
#include "app/preview_window.h"
#include "app/preview_worker.h"
#include "app/requester.h"
#include "app/settings.h"
#include "formats/formats.h"

namespace rastello::test {
namespace {

// A binary PPM of smooth colours with some detail, so lossy settings differ.
QByteArray Photo(int width, int height) {
  QByteArray bytes = "P6\n" + QByteArray::number(width) + " " + QByteArray::number(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bytes.append(char(x * 255 / width)).append(char((x * y) % 251)).append(char(y * 255 / height));
  return bytes;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Shell {
  QTemporaryDir root;
  QString program = root.path() + "/program/", user = root.path() + "/user/", sources = root.path() + "/sources/",
          out = root.path() + "/out/";
  std::unique_ptr<AppShell> shell;

  Shell() {
    for (const QString& folder : {program, sources, out}) QDir().mkpath(folder);
    for (const char* pack : {"Rastello.lang", "Kestrane.theme"})
      QFile::copy(QString(RASTELLO_BIN_DIR) + "/" + pack, program + pack);
    SetRequesterAnswererForTesting([](RequesterKind, const QString&) { return true; });
    SetChoiceAnswererForTesting([](RequesterKind, const QString&) { return 1; });
  }
  ~Shell() {
    if (shell) shell->Shutdown();
    SetRequesterAnswererForTesting({});
    SetChoiceAnswererForTesting({});
  }
  void Start(const QString& file) {
    shell = std::make_unique<AppShell>();
    QVERIFY(shell->StartUp({"rastello", file}, {program.toStdString(), user.toStdString(), "en_GB"}));
    static_cast<QCheckBox*>(Window().Control(9))->setChecked(false);  // not beside the source
    Window().DestinationText()->setText(out);
  }
  MainWindow& Window() { return *shell->Window(); }
  PreviewWindow& Preview() {
    Window().OptionAction("ShowPreview")->setChecked(true);
    return *Window().Preview();
  }
  void WaitForPreview() { QTRY_VERIFY_WITH_TIMEOUT(!Window().Preview()->Busy(), 20000); }
  // What a run with the window's settings writes for the one row.
  QByteArray Converted() {
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    shell->StartConversion(true);
    if (!QTest::qWaitFor([this] { return !shell->State().running; }, 20000)) return QByteArray("run did not end");
    const QFileInfoList files = QDir(out).entryInfoList(QDir::Files);
    return files.size() == 1 ? ReadFile(files.front().filePath()) : QByteArray();
  }
  QString T(const char* key) { return shell->Text(key); }
};

QByteArray Bytes(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

class PreviewWindowTest : public QObject {
  Q_OBJECT
 private slots:
  // Every image format, and settings that change the pixels on the way
  // (resize, edits, a palette with dithering, a background, a target size):
  // the preview's bytes are the file a run writes, byte for byte.
  void afterBytesAreTheWrittenFile() {
    Shell s;
    WriteFile(s.sources + "photo.ppm", Photo(96, 64));
    s.Start(s.sources + "photo.ppm");
    PreviewWindow& preview = s.Preview();
    QVERIFY(preview.isVisible());
    for (int index = 0; index < OutputFormatCount(); ++index) {
      const std::optional<OutputFormat> format = OutputFormatFromIndex(index);
      QVERIFY(format);
      s.Window().FormatList()->setCurrentIndex(index);
      s.WaitForPreview();
      const QString name = QString::fromLatin1(FormatInfo(*format).extension);
      if (!IsImageFormat(*format)) {
        // A raw export: nothing to look at, and the window says so.
        QVERIFY2(preview.Shown().bytes.empty(), qPrintable(name));
        QCOMPARE(preview.StatusLine()->text(), s.T("tPrevRAW"));
        continue;
      }
      QVERIFY2(!preview.Shown().after.isNull(), qPrintable(name + ": " + preview.StatusLine()->text()));
      QVERIFY2(Bytes(preview.Shown().bytes) == s.Converted(), qPrintable(name));
    }
    // PNG at a palette depth with dithering on a grey background, resized and cropped.
    s.Window().FormatList()->setCurrentIndex(static_cast<int>(OutputFormat::Png));
    s.Window().SelectDepth(8);
    static_cast<QCheckBox*>(s.Window().Control(16))->setChecked(true);
    ResizeSpec half;
    half.mode = ResizeMode::Percent;
    half.percent = 50;
    s.Window().SetResize(half);
    EditSpec edits;
    edits.rotate = 90;
    edits.pad = std::pair{60, 60};
    s.Window().SetEdits(edits);
    s.Window().SetBackground(0x808080);
    s.WaitForPreview();
    QCOMPARE(preview.Shown().after.size(), QSize(60, 60));
    QVERIFY(Bytes(preview.Shown().bytes) == s.Converted());
    // JPEG aiming at a file size: the chosen trial's bytes.
    s.Window().FormatList()->setCurrentIndex(static_cast<int>(OutputFormat::Jpeg));
    s.Window().SetTargetSize(1500);
    s.WaitForPreview();
    QVERIFY(!preview.Shown().bytes.empty() && preview.Shown().bytes.size() <= 1500);
    QVERIFY(Bytes(preview.Shown().bytes) == s.Converted());
  }

  // Lower quality, fewer bytes; the size line says so, with the ratio to the source.
  void qualityChangesTheSizeShown() {
    Shell s;
    WriteFile(s.sources + "photo.ppm", Photo(200, 150));
    s.Start(s.sources + "photo.ppm");
    s.Window().FormatList()->setCurrentIndex(static_cast<int>(OutputFormat::Jpeg));
    auto* quality = s.Window().findChild<QSlider*>();
    QVERIFY(quality);
    quality->setValue(quality->maximum());
    PreviewWindow& preview = s.Preview();
    s.WaitForPreview();
    const std::size_t best = preview.Shown().bytes.size();
    const QString line = preview.SizeLine()->text();
    QVERIFY2(line.contains("% of the source"), qPrintable(line));
    quality->setValue(quality->minimum());
    s.WaitForPreview();
    QVERIFY(preview.Shown().bytes.size() < best);
    QVERIFY(preview.SizeLine()->text() != line);
    QCOMPARE(QDir::fromNativeSeparators(preview.ShownPath()), s.sources + "photo.ppm");
  }

  // A burst of changes: one answer, for the last of them, and the window is
  // never held up meanwhile.
  void newestRequestWins() {
    Shell s;
    WriteFile(s.sources + "photo.ppm", Photo(400, 300));
    s.Start(s.sources + "photo.ppm");
    PreviewWindow& preview = s.Preview();
    s.WaitForPreview();
    const int formats[] = {static_cast<int>(OutputFormat::Png), static_cast<int>(OutputFormat::Bmp),
                           static_cast<int>(OutputFormat::Jpeg)};
    for (int round = 0; round < 3; ++round)
      for (int format : formats) {
        s.Window().FormatList()->setCurrentIndex(format);
        QTest::qWait(170);  // past the settle time: each one reaches the worker
      }
    s.WaitForPreview();
    const QByteArray shown = Bytes(preview.Shown().bytes);
    QVERIFY(shown.startsWith("\xFF\xD8"));  // the JPEG asked for last
    QVERIFY(shown == s.Converted());
  }

  // While one request is worked on, later ones replace each other: the
  // stale answers are dropped and only the newest is delivered.
  void workerDeliversOnlyTheNewest() {
    std::vector<int> delivered;
    std::vector<int> worked;
    std::atomic<bool> letGo{false}, firstBegun{false};
    std::mutex lock;
    {
      NewestRequestWorker worker;
      const auto request = [&](int number) {
        worker.Request([&, number]() -> NewestRequestWorker::Delivery {
          if (number == 1) firstBegun = true;
          while (number == 1 && !letGo) std::this_thread::yield();
          {
            const std::lock_guard<std::mutex> held(lock);
            worked.push_back(number);
          }
          return [&delivered, number] { delivered.push_back(number); };
        });
      };
      request(1);
      QTRY_VERIFY(firstBegun);
      for (int number = 2; number <= 4; ++number) request(number);
      letGo = true;
      QTRY_VERIFY(!worker.Busy());
      QCOMPARE(delivered, std::vector<int>{4});
      const std::lock_guard<std::mutex> held(lock);
      QCOMPARE(worked, (std::vector<int>{1, 4}));
    }
  }

  void dividerAndZoomFollowTheMouse() {
    Shell s;
    WriteFile(s.sources + "photo.ppm", Photo(1200, 900));
    s.Start(s.sources + "photo.ppm");
    PreviewWindow& preview = s.Preview();
    preview.resize(640, 520);
    s.WaitForPreview();
    SplitView* view = preview.View();
    QVERIFY(view->Fitted());
    QVERIFY(view->Scale() < 1);  // fitted: the whole picture in the room
    QVERIFY(view->rect().toRectF().contains(view->FrameRect().adjusted(1, 1, -1, -1)));
    // The divider goes where it is dragged.
    const int y = view->height() / 2;
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(view->width() / 2, y));
    QTest::mouseMove(view, QPoint(view->width() / 4, y));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() / 4, y));
    QVERIFY(std::abs(view->Divider() - 0.25) < 0.02);
    // 100 %: one picture pixel a screen pixel; dragging pans.
    auto* actual = preview.findChild<QPushButton*>("actual");
    actual->click();
    QCOMPARE(view->Scale(), 1.0);
    QVERIFY(actual->isChecked());
    const QRectF before = view->FrameRect();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(view->width() * 3 / 4, y));
    QTest::mouseMove(view, QPoint(view->width() * 3 / 4 - 50, y - 30));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() * 3 / 4 - 50, y - 30));
    QCOMPARE(view->FrameRect().topLeft(), before.topLeft() + QPointF(-50, -30));
    // The wheel zooms in around the pointer: the picture point under it stays.
    const QPointF at(100, 80);
    const QPointF under = (at - view->FrameRect().topLeft()) / view->Scale();
    QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    QCOMPARE(view->Scale(), 1.25);
    const QPointF now = (at - view->FrameRect().topLeft()) / view->Scale();
    QVERIFY(std::abs(now.x() - under.x()) < 0.01 && std::abs(now.y() - under.y()) < 0.01);
    QVERIFY(!actual->isChecked());
    // Fit again, and the keyboard's ways to the same.
    preview.findChild<QPushButton*>("fit")->click();
    QVERIFY(view->Fitted());
    const double fitted = view->Scale();
    QTest::keyClick(view, Qt::Key_Plus);
    QCOMPARE(view->Scale(), fitted * 1.25);
    QTest::keyClick(view, Qt::Key_0);
    QVERIFY(view->Fitted());
    const double divider = view->Divider();
    QTest::keyClick(view, Qt::Key_Left, Qt::ShiftModifier);
    QVERIFY(std::abs(view->Divider() - (divider - 0.05)) < 1e-9);
  }

  // A file that cannot be read says why; closing the window unticks its item.
  void unreadableFileSaysWhyAndClosingUnticks() {
    Shell s;
    WriteFile(s.sources + "broken.png", QByteArray("\x89PNG\r\n\x1a\n broken", 16));
    s.Start(s.sources + "broken.png");
    PreviewWindow& preview = s.Preview();
    s.WaitForPreview();
    QVERIFY(preview.Shown().before.isNull() && preview.Shown().bytes.empty());
    const QString status = preview.StatusLine()->text();
    QVERIFY2(status.startsWith(s.T("tPrevCANNOTREAD") + " ") && status.size() > s.T("tPrevCANNOTREAD").size() + 1,
             qPrintable(status));
    preview.close();
    QVERIFY(!s.Window().OptionChecked("ShowPreview"));
    // An empty list: nothing to preview, said so.
    s.Window().OptionAction("ShowPreview")->setChecked(true);
    s.Window().DeleteAll();
    s.WaitForPreview();
    QCOMPARE(preview.StatusLine()->text(), s.T("tPrevNOFILE"));
  }

  // Open at the quit, open again at the next start.
  void openAtQuitOpensAgain() {
    Shell s;
    WriteFile(s.sources + "photo.ppm", Photo(16, 16));
    s.Start(s.sources + "photo.ppm");
    QVERIFY(!s.Window().Preview());
    s.Preview();
    s.shell->Shutdown();
    Settings written;
    QVERIFY(LoadSettings(written, s.user.toStdString()));
    QCOMPARE(written.options["ShowPreview"], std::int64_t{1});
    s.shell.reset();
    s.Start(s.sources + "photo.ppm");
    s.Window().show();
    QTRY_VERIFY(s.Window().Preview() && s.Window().Preview()->isVisible());
  }
};

static RegisterTestClass<PreviewWindowTest> registered;

}  // namespace rastello::test

#include "preview_window_test.moc"
