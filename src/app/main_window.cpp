#include "app/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QStyle>
#include <QShortcut>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "app/failure_text.h"
#include "app/option_items.h"
#include "app/preview_window.h"
#include "app/preset_requester.h"
#include "app/qt_text.h"
#include "app/requester.h"
#include "app/edits_requester.h"
#include "convert/lossless_jpeg.h"
#include "app/resize_requester.h"
#include "app/name_template_requester.h"
#include "app/target_size_requester.h"
#include "app/text_keys.h"
#include "app/thumbnails.h"
#include "app/theme.h"
#include "convert/conversion_job.h"
#include "convert/folder_order.h"
#include "convert/folder_walk.h"
#include "convert/output_name.h"
#include "convert/target_size.h"
#include "formats/formats.h"
#include "core/codec_threads.h"
#include "core/native_path.h"

namespace rastello {

const QEvent::Type MainWindow::kJobFinishedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

namespace {

constexpr int kMinWidth = 840;
constexpr int kMinHeight = 600;
// The file list is the working area's height less this (what stands above and below it).
constexpr int kAboveAndBelowList = 393;
// Rows the list keeps visible on a screen too low for the designed size.
constexpr int kLeastListRows = 3;

FileRequestAnswerer gFileAnswerer;

QStringList AskFileRequester(QWidget* parent, const FileRequest& request, const QString& filters = {}) {
  if (gFileAnswerer) return gFileAnswerer(request);
  if (request.folder) {
    const QString picked = QFileDialog::getExistingDirectory(parent, request.title, request.startFolder);
    return picked.isEmpty() ? QStringList() : QStringList{picked};
  }
  return QFileDialog::getOpenFileNames(parent, request.title, request.startFolder, filters, nullptr);
}

// The first of the given folders that is named, else the default.
QString StartFolder(std::initializer_list<QString> candidates) {
  for (const QString& folder : candidates)
    if (!folder.isEmpty()) return folder;
  return DefaultBrowseFolder();
}

QFont MakeFont(const QString& face, int points, bool bold, double dpi) {
  QFont font(face);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(static_cast<int>(std::lround(points * dpi / 72.0)));
  font.setBold(bold);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

QStringList DroppedPaths(const QMimeData* mime) {
  QStringList paths;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}

// Files from the desktop shell are taken as a copy.
void AcceptFiles(QDropEvent* event) {
  if (event->mimeData()->hasUrls()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
}

bool IsSeparator(QChar c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// Everything up to and including the last separator, in the native form
// that the window shows everywhere.
QString FolderPart(const QString& path) {
  for (qsizetype i = path.size() - 1; i >= 0; --i)
    if (IsSeparator(path[i])) return QDir::toNativeSeparators(path.left(i + 1));
  return QString();
}

// Control ids of the option groups.
enum : int { kQualityLabel = 11, kDepthLabel = 12, kDitherLabel = 13, kSlider = 14, kSliderValue = 15 };

// One coordinate of a control: a fixed number, or the working area's width
// (for x and widths) or height (for y and heights) less a number. Only the
// ones that follow the area move on a relayout; fixed ones keep what they
// were given, such as the widths fitted to a caption.
enum class Side { Across, Down };
template <Side kSide>
struct Coord {
  int offset = 0;
  bool followsArea = false;
  int least = std::numeric_limits<int>::min();

  constexpr Coord(int fixed) : offset(fixed) {}  // not explicit: the table reads as plain numbers
  static constexpr Coord Area() {
    Coord c(0);
    c.followsArea = true;
    return c;
  }
  constexpr Coord AtLeast(int floor) const {
    Coord c = *this;
    c.least = floor;
    return c;
  }
  constexpr int At(int areaSide) const { return std::max(least, followsArea ? areaSide + offset : offset); }
  // On a relayout: the new value, or the current one when fixed.
  constexpr int Relaid(int areaSide, int current) const { return followsArea ? At(areaSide) : current; }
};
template <Side kSide>
constexpr Coord<kSide> operator-(Coord<kSide> c, int n) {
  c.offset -= n;
  return c;
}
using XCoord = Coord<Side::Across>;
using YCoord = Coord<Side::Down>;
// W and H of the working area.
constexpr XCoord kW = XCoord::Area();
constexpr YCoord kH = YCoord::Area();

struct ControlPlace {
  XCoord x;
  YCoord y;
  XCoord width;
  YCoord height;
};

// Every control's place by its number, the resize line last. The check
// boxes 9, 16, 22, 23 and 24 start at the width given here and are then
// fitted to their captions; only 9's width follows the window again.
constexpr std::array<ControlPlace, MainWindow::kControlCount + 1> kControlPlaces{{
    {5, 5, kW - 10, kH - 297},            // 0 source frame
    {10, 23, kW - 145, 27},               // 1 source folder
    {kW - 130, 23, 120, 27},              // 2 browse for files
    {10, 63, kW - 20, kH - 393},          // 3 file list
    {kW - 255, kH - 325, 120, 27},        // 4 delete
    {kW - 130, kH - 325, 120, 27},        // 5 delete all
    {5, kH - 280, kW - 10, 214},          // 6 destination frame
    {10, kH - 262, kW - 145, 27},         // 7 destination folder
    {kW - 130, kH - 262, 120, 27},        // 8 browse for the destination
    {10, kH - 232, kW - 20, 27},          // 9 save next to the source
    {10, kH - 202, kW - 20, 27},          // 10 output format
    {10, kH - 160, 100, 25},              // 11 quality label
    {10, kH - 127, 100, 25},              // 12 depth label
    {10, kH - 94, 100, 25},               // 13 dithering label
    {135, kH - 160, 200, 25},             // 14 quality slider
    {350, kH - 160, 25, 25},              // 15 the slider's value
    {140, kH - 100, 200, 25},             // 16 Floyd-Steinberg
    {140, kH - 130, 45, 25},              // 17 1Bit
    {190, kH - 130, 45, 25},              // 18 4Bit
    {240, kH - 130, 45, 25},              // 19 8Bit
    {290, kH - 130, 50, 25},              // 20 24Bit
    {350, kH - 130, 50, 25},              // 21 32Bit
    {500, kH - 160, 100, 25},             // 22 quality in the name
    {500, kH - 130, 100, 25},             // 23 depth in the name
    {500, kH - 98, 100, 25},              // 24 dithering in the name
    {5, kH - 55, kW - 145, 27},           // 25 progress
    {kW - 135, kH - 60, 130, 35},         // 26 convert
    {360, kH - 232, (kW - 370).AtLeast(100), 27},  // the resize line
}};
// The list's file name column; the other two are 100 wide.
constexpr XCoord kNameColumnWidth = kW - 240;
constexpr int kResizeLineRow = MainWindow::kControlCount;

QColor Blend(const QColor& from, const QColor& to, double share) {
  const auto mix = [share](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * share)); };
  return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
}

// Styles such as Fusion draw a slider's ticks a shade darker than the
// window, which all but vanishes on a dark palette. There the ticks are
// drawn on their own, in a shade between the window and its text.
class QualitySlider : public QSlider {
 public:
  using QSlider::QSlider;

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QColor window = palette().color(QPalette::Window);
    // The active text: a disabled palette's own may be no lighter than its window.
    const QColor text = palette().color(QPalette::Active, QPalette::WindowText);
    if (tickPosition() == NoTicks || window.lightness() >= text.lightness()) {
      QSlider::paintEvent(event);
      return;
    }
    QStylePainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    painter.drawComplexControl(QStyle::CC_Slider, option);
    // The style darkens the window colour by 140 % for its tick pen.
    const QColor tick = Blend(window, text, isEnabled() ? 0.6 : 0.35);
    option.subControls = QStyle::SC_SliderTickmarks;
    option.palette.setColor(QPalette::Window, tick.lighter(140));
    painter.drawComplexControl(QStyle::CC_Slider, option);
  }
};

QRect PlaceIn(const ControlPlace& place, QSize area) {
  return QRect(place.x.At(area.width()), place.y.At(area.height()), place.width.At(area.width()),
               place.height.At(area.height()));
}

// The rectangle after a relayout: what follows the area moves, the rest stays.
QRect Relaid(const ControlPlace& place, QSize area, const QRect& now) {
  return QRect(place.x.Relaid(area.width(), now.x()), place.y.Relaid(area.height(), now.y()),
               place.width.Relaid(area.width(), now.width()), place.height.Relaid(area.height(), now.height()));
}

}  // namespace

AppFonts MakeFonts() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  AppFonts fonts;
  fonts.text = MakeFont("Arial", 11, false, dpi);
  fonts.button = MakeFont("Arial", 14, true, dpi);
  fonts.list = MakeFont("Arial", 10, false, dpi);
  fonts.message = MakeFont("Arial", 12, true, dpi);
  fonts.title = MakeFont("Tahoma", 25, false, dpi);
  return fonts;
}

namespace {

// The summary line: a text longer than its room ends in "…" (the whole of
// it in the tool tip), where a right-aligned label would lose its start.
class SummaryLine : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect room = contentsRect();
    painter.drawText(room, static_cast<int>(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
  }
};
QStringList ToStringList(std::span<const std::string_view> extensions) {
  QStringList list;
  for (std::string_view e : extensions) list << QString::fromLatin1(e.data(), static_cast<qsizetype>(e.size()));
  return list;
}
}  // namespace

const QStringList& FullExtensionList() {
  static const QStringList list = ToStringList(FolderExtensions());
  return list;
}

const QStringList& DropExtensionList() {
  static const QStringList list = ToStringList(DropExtensions());
  return list;
}

QString PathExtension(const QString& path) {
  const qsizetype dot = path.lastIndexOf('.');
  if (dot < 0) return QString();
  const QString after = path.mid(dot + 1);
  if (after.contains(' ') || after.contains('/') || after.contains('\\')) return QString();
  return after;
}

QString EnsureTrailingSeparator(const QString& path) {
  const QString native = QDir::toNativeSeparators(path);
  if (native.isEmpty() || IsSeparator(native.back())) return native;
  return native + QDir::separator();
}

WindowPlacement PlaceWindow(QSize wanted, QSize minimum, const QMargins& frame, const QRect& available) {
  const QSize room(std::max(1, available.width() - frame.left() - frame.right()),
                   std::max(1, available.height() - frame.top() - frame.bottom()));
  WindowPlacement placement;
  placement.minimum = minimum.boundedTo(room);
  const QSize inner = wanted.boundedTo(room).expandedTo(placement.minimum);
  const QSize outer = inner.grownBy(frame);
  // Centred, then pulled in so the title bar and every edge are on the screen.
  const int x = available.left() + std::max(0, (available.width() - outer.width()) / 2);
  const int y = available.top() + std::max(0, (available.height() - outer.height()) / 2);
  placement.inner = QRect(QPoint(x + frame.left(), y + frame.top()), inner);
  return placement;
}

QStringList FilterPairs(const QString& pattern) {
  const QStringList parts = pattern.split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    filters << parts[i] + " (" + patterns.simplified() + ")";
  }
  return filters;
}

QChar MenuMnemonic(const QString& caption) {
  for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] != '&') return caption[i + 1].toUpper();
    ++i;  // "&&"
  }
  return QChar();
}

QString WithoutMnemonic(const QString& caption) {
  QString plain;
  plain.reserve(caption.size());
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    plain += caption[i];
  }
  return plain;
}

QString DefaultBrowseFolder() {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return QDir::toNativeSeparators(pictures);
  return QDir::toNativeSeparators(QDir::homePath());
}

void SetFileRequesterForTesting(FileRequestAnswerer answerer) { gFileAnswerer = std::move(answerer); }

namespace {
// A name that carries no mark of its own (a language's) gets one on its
// first letter or digit that no other item of the menu has taken.
QString MarkFreeLetter(const QString& name, QString& taken) {
  QString escaped = name;
  escaped.replace('&', "&&");
  for (qsizetype i = 0; i < escaped.size(); ++i) {
    const QChar c = escaped[i];
    if (!c.isLetterOrNumber() || taken.contains(c.toUpper())) continue;
    taken += c.toUpper();
    return escaped.left(i) + '&' + escaped.mid(i);
  }
  return escaped;
}
}  // namespace

void FileListWidget::dragEnterEvent(QDragEnterEvent* event) { AcceptFiles(event); }

void FileListWidget::dragMoveEvent(QDragMoveEvent* event) { AcceptFiles(event); }

void FileListWidget::dropEvent(QDropEvent* event) {
  const QStringList paths = DroppedPaths(event->mimeData());
  if (paths.isEmpty()) return;
  AcceptFiles(event);
  emit pathsDropped(paths);
}

void DestinationField::dragEnterEvent(QDragEnterEvent* event) { AcceptFiles(event); }

void DestinationField::dragMoveEvent(QDragMoveEvent* event) { AcceptFiles(event); }

void DestinationField::dropEvent(QDropEvent* event) {
  const QStringList paths = DroppedPaths(event->mimeData());
  if (paths.isEmpty()) return;
  AcceptFiles(event);
  emit pathsDropped(paths);
}

void DestinationField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  emit focusLost();
}

namespace {

const QString kWindowTitle = QStringLiteral("Kestrane::Rastello v1.3 (x64) - Vellmark");

// The list's extensions that a preset's source types keep (all without any).
QStringList KeptExtensions(const QStringList& extensions, const std::vector<std::string>& types) {
  if (types.empty()) return extensions;
  QStringList kept;
  for (const QString& extension : extensions)
    if (std::find(types.begin(), types.end(), FromQString(extension)) != types.end()) kept << extension;
  return kept;
}

}  // namespace

MainWindow::MainWindow(TextLookup text, PictureLookup picture, const AppFonts& fonts)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      text_(std::move(text)),
      picture_(std::move(picture)),
      fonts_(fonts) {
  setWindowTitle(kWindowTitle);
  presetFolder_ = ToQString(PresetFolder());
  setAttribute(Qt::WA_DeleteOnClose, false);
}

QAction* MainWindow::MenuItem(int id) const {
  if (id >= 0 && id < kMenuItemCount) return menuItems_[static_cast<std::size_t>(id)];
  const int index = id - kFirstLanguageId;
  if (index >= 0 && index < static_cast<int>(languageItems_.size())) return languageItems_[static_cast<std::size_t>(index)];
  return nullptr;
}

void MainWindow::BuildMainWindow(const WindowOptions& options, const QStringList& languageNames,
                                 int checkedLanguageId) {
  // A hand-edited size far beyond the screen would ask for a backing store
  // the system cannot give: the window opens at most as large as the screen.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize largest = screen ? screen->availableGeometry().size() : QSize(8192, 8192);
  const int width = static_cast<int>(
      std::clamp<std::int64_t>(options.windowWidth, kMinWidth, std::max(kMinWidth, largest.width())));
  const int height = static_cast<int>(
      std::clamp<std::int64_t>(options.windowHeight, kMinHeight, std::max(kMinHeight, largest.height())));
  area_ = new QWidget;
  area_->setMinimumSize(kMinWidth, kMinHeight);
  area_->resize(width, height);
  // On a screen smaller than the least size (a high scale factor) the
  // window shrinks to the screen and its content scrolls.
  scroller_ = new QScrollArea(this);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(true);
  scroller_->setWidget(area_);
  setCentralWidget(scroller_);
  BuildMenus(languageNames, checkedLanguageId);
  BuildControls();
  ApplyTexts();
  ShowOutputColumn(false);
  ApplyInitialStates(options);
  area_->installEventFilter(this);
  const int menuHeight = menuBar() ? menuBar()->sizeHint().height() : 0;
  setMinimumSize(kMinWidth, kMinHeight + menuHeight);
  resize(width, height + menuHeight);
  LayoutControls();
  SetRequesterOwner(this);
  HookPreview();
}

void MainWindow::BuildMenus(const QStringList& languageNames, int checkedLanguageId) {
  QMenuBar* bar = menuBar();
  fileMenu_ = bar->addMenu(QString());
  optionsMenu_ = bar->addMenu(QString());
  for (const OptionItem& option : OptionItems()) {
    if (!option.choices.empty()) {
      // A submenu of exclusive values; its own action stands for the item.
      QMenu* submenu = optionsMenu_->addMenu(QString());
      auto* group = new QActionGroup(submenu);
      std::vector<QAction*>& choices = optionChoices_[option.settingsKey];
      for (const OptionChoice& choice : option.choices) {
        QAction* action = submenu->addAction(QString());
        action->setCheckable(true);
        action->setData(QVariant::fromValue<qlonglong>(choice.value));
        action->setChecked(choice.value == DefaultOptionValue(option));
        group->addAction(action);
        choices.push_back(action);
      }
      optionActions_.emplace_back(option.settingsKey, submenu->menuAction());
      continue;
    }
    QAction* action = optionsMenu_->addAction(QString());
    action->setCheckable(true);
    action->setChecked(option.defaultOn);
    optionActions_.emplace_back(option.settingsKey, action);
  }
  // What the window shows beside the list, in a submenu of its own.
  showMenu_ = optionsMenu_->addMenu(QString());
  for (const auto& [key, action] : optionActions_)
    if (key == std::string_view("Thumbnails") || key == std::string_view("ShowPreview")) {
      optionsMenu_->removeAction(action);
      showMenu_->addAction(action);
    }
  optionsMenu_->addSeparator();
  resizeItem_ = optionsMenu_->addAction(QString());
  connect(resizeItem_, &QAction::triggered, this, [this] {
    if (const std::optional<ResizeSpec> plan = AskResize(this, resize_, [this](const char* key) { return T(key); }))
      SetResize(*plan);
  });
  upscaleItem_ = optionsMenu_->addAction(QString());
  upscaleItem_->setCheckable(true);
  connect(upscaleItem_, &QAction::toggled, this, [this](bool on) {
    if (resize_.upscale == on) return;
    ResizeSpec plan = resize_;
    plan.upscale = on;
    SetResize(plan);
  });
  editsItem_ = optionsMenu_->addAction(QString());
  connect(editsItem_, &QAction::triggered, this, [this] {
    if (const std::optional<EditSpec> plan =
            AskEdits(this, ReadJobOptions(), PreviewPath(), [this](const char* key) { return T(key); }))
      SetEdits(*plan);
  });
  targetSizeItem_ = optionsMenu_->addAction(QString());
  connect(targetSizeItem_, &QAction::triggered, this, [this] {
    if (const std::optional<std::int64_t> bytes =
            AskTargetSize(this, targetSize_, [this](const char* key) { return T(key); }))
      SetTargetSize(*bytes);
  });
  visualQualityItem_ = optionsMenu_->addAction(QString());
  connect(visualQualityItem_, &QAction::triggered, this, [this] { AskAndSetTargetDistance(); });
  nameTemplateItem_ = optionsMenu_->addAction(QString());
  connect(nameTemplateItem_, &QAction::triggered, this, [this] {
    if (const std::optional<QString> pattern =
            AskNameTemplate(this, nameTemplate_, ReadJobOptions(), [this](const char* key) { return T(key); }))
      SetNameTemplate(*pattern);
  });
  pagesItem_ = optionsMenu_->addAction(QString());
  connect(pagesItem_, &QAction::triggered, this, [this] {
    if (const std::optional<PagesChoice> choice = AskPages(this, pages_, [this](const char* key) { return T(key); }))
      SetPages(*choice);
  });
  backgroundMenu_ = optionsMenu_->addMenu(QString());
  auto* colours = new QActionGroup(this);
  for (std::int64_t colour : {std::int64_t{0xFFFFFF}, std::int64_t{0}, std::int64_t{0x808080}, std::int64_t{-1}}) {
    QAction* action = backgroundMenu_->addAction(QString());
    action->setCheckable(true);
    colours->addAction(action);
    backgroundItems_.emplace_back(colour, action);
    connect(action, &QAction::triggered, this, [this, colour] {
      if (colour >= 0) {
        SetBackground(colour);
        return;
      }
      const QColor now(static_cast<int>(background_ & 0xFF), static_cast<int>(background_ >> 8 & 0xFF),
                       static_cast<int>(background_ >> 16 & 0xFF));
      const QColor chosen = QColorDialog::getColor(now, this, WithoutMnemonic(T("tOptBACKGROUND")));
      SetBackground(chosen.isValid() ? chosen.red() | chosen.green() << 8 | chosen.blue() << 16 : background_);
    });
  }
  optionsMenu_->menuAction()->setVisible(!optionsMenu_->actions().isEmpty());
  if (QAction* lossless = OptionAction("Lossless"))
    connect(lossless, &QAction::toggled, this, [this] { UpdateQualityGroup(); });
  if (QAction* dryRun = OptionAction("DryRun"))
    connect(dryRun, &QAction::toggled, this, [this] { UpdateConvertCaption(); });
  if (QAction* thumbnails = OptionAction("Thumbnails"))
    connect(thumbnails, &QAction::toggled, this, [this](bool on) { ShowThumbnails(on); });
  presetsMenu_ = bar->addMenu(QString());
  savePresetItem_ = new QAction(this);
  connect(savePresetItem_, &QAction::triggered, this, &MainWindow::SavePresetByRequester);
  managePresetsItem_ = new QAction(this);
  connect(managePresetsItem_, &QAction::triggered, this, &MainWindow::ManagePresets);
  // Files copied into the folder meanwhile show up the next time it opens.
  connect(presetsMenu_, &QMenu::aboutToShow, this, &MainWindow::RefreshPresetsMenu);
  RefreshPresetsMenu();
  languageMenu_ = bar->addMenu(QString());
  helpMenu_ = bar->addMenu(QString());
  auto item = [this](QMenu* menu, int id, const char* image) {
    QAction* action = menu->addAction(QIcon(QPixmap::fromImage(picture_(QString::fromLatin1(image)))), QString());
    connect(action, &QAction::triggered, this, [this, id] { emit menuChosen(id); });
    menuItems_[static_cast<std::size_t>(id)] = action;
  };
  item(fileMenu_, 0, "Open");
  addFolderItem_ = fileMenu_->addAction(QIcon(QPixmap::fromImage(picture_("Open"))), QString());
  connect(addFolderItem_, &QAction::triggered, this, &MainWindow::AddFolderByRequester);
  fileMenu_->addSeparator();
  item(fileMenu_, 1, "Exit");
  item(helpMenu_, 2, "Help");
  helpMenu_->addSeparator();
  item(helpMenu_, 3, "About");
  helpMenu_->addSeparator();
  item(helpMenu_, 4, "Web");
  // Add files… as in every Windows program; the caption stays the language's.
  menuItems_[0]->setShortcut(QKeySequence::Open);
  QString takenLetters;
  for (int i = 0; i < languageNames.size(); ++i) {
    QAction* action = languageMenu_->addAction(MarkFreeLetter(languageNames[i], takenLetters));
    action->setCheckable(true);
    const int id = kFirstLanguageId + i;
    action->setChecked(id == checkedLanguageId);
    connect(action, &QAction::triggered, this, [this, action, id] {
      // The check mark moves only when the switch is made.
      action->setChecked(!action->isChecked());
      emit menuChosen(id);
    });
    languageItems_.push_back(action);
  }
  // On the working area, so F1 is dead while the About window or a
  // requester holds the main window, like the menu.
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), area_);
  connect(help, &QShortcut::activated, this, [this] { emit menuChosen(2); });
}

QAction* MainWindow::OptionAction(std::string_view settingsKey) const {
  for (const auto& [key, action] : optionActions_)
    if (key == settingsKey) return action;
  return nullptr;
}

void MainWindow::SetResize(const ResizeSpec& plan) {
  resize_ = plan;
  if (upscaleItem_) {
    const QSignalBlocker quiet(upscaleItem_);
    upscaleItem_->setChecked(resize_.upscale);
  }
  UpdateSummaryLine();
}

void MainWindow::SetTargetSize(std::int64_t bytes) {
  targetSize_ = bytes > 0 ? bytes : 0;
  UpdateSummaryLine();
  if (formats_) UpdateQualityGroup();
}

void MainWindow::AskAndSetTargetDistance() {
  if (const std::optional<double> distance =
          AskVisualQuality(this, targetDistance_, [this](const char* key) { return T(key); }))
    SetTargetDistance(*distance);
}

void MainWindow::SetTargetDistance(double distance) {
  targetDistance_ = distance > 0 ? distance : 0;
  UpdateSummaryLine();
  if (formats_) UpdateQualityGroup();
}

void MainWindow::SetNameTemplate(const QString& pattern) {
  nameTemplate_ = pattern;
  UpdateSummaryLine();
}

void MainWindow::SetEdits(const EditSpec& plan) {
  edits_ = plan;
  UpdateSummaryLine();
}

void MainWindow::SetPages(const PagesChoice& choice) {
  pages_ = choice;
  pages_.dpi = std::clamp(pages_.dpi, 1, kMaxDpi);
  UpdateSummaryLine();
}

QString MainWindow::PreviewPath() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  const QTreeWidgetItem* row = !selected.isEmpty() ? selected.first()
                               : list_->topLevelItemCount() > 0 ? list_->topLevelItem(0)
                                                                : nullptr;
  return row ? row->data(0, kPathRole).toString() : QString();
}

// The preview goes first: the controls it reads may not change under it while they go.
MainWindow::~MainWindow() { delete preview_.data(); }

PreviewWindow* MainWindow::Preview() const { return preview_.data(); }

void MainWindow::ShowPreview(bool shown) {
  if (!shown) {
    if (preview_) preview_->hide();
    return;
  }
  if (!preview_) {
    preview_ = new PreviewWindow(this, [this](const char* key) { return T(key); });
    // Closed by its own close box: the item follows.
    preview_->closed = [this] {
      if (QAction* item = OptionAction("ShowPreview")) item->setChecked(false);
    };
  }
  if (!preview_->isVisible()) {
    preview_->show();
    preview_->raise();
  }
  SchedulePreview();
}

void MainWindow::SchedulePreview() {
  // A run's rows select themselves: the preview waits for its end.
  if (preview_ && preview_->isVisible() && !running_) preview_->Schedule(PreviewPath(), ReadJobOptions());
}

// Every control that changes what a run would write, and the selection.
void MainWindow::HookPreview() {
  if (QAction* item = OptionAction("ShowPreview")) connect(item, &QAction::toggled, this, &MainWindow::ShowPreview);
  const auto changed = [this] { SchedulePreview(); };
  for (const auto& [key, action] : optionActions_) {
    if (key == "ShowPreview") continue;
    if (const auto choices = optionChoices_.find(key); choices != optionChoices_.end())
      for (QAction* choice : choices->second) connect(choice, &QAction::toggled, this, changed);
    else
      connect(action, &QAction::toggled, this, changed);
  }
  connect(formats_, &QComboBox::currentIndexChanged, this, changed);
  connect(quality_, &QSlider::valueChanged, this, changed);
  connect(dither_, &QCheckBox::toggled, this, changed);
  connect(depthGroup_, &QButtonGroup::idToggled, this, changed);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, changed);
  connect(list_->model(), &QAbstractItemModel::rowsInserted, this, changed);
  connect(list_->model(), &QAbstractItemModel::rowsRemoved, this, changed);
}

void MainWindow::UpdateSummaryLine() {
  if (!resizeLine_) return;
  SchedulePreview();  // resize, edits, target size: what the preview shows changes with them
  QStringList parts;
  const auto text = [this](const char* key) { return T(key); };
  if (const QString resize = ResizeSummary(resize_, text); !resize.isEmpty()) parts << resize;
  if (const QString edits = EditsSummary(edits_, text); !edits.isEmpty()) parts << edits;
  if (const QString pages = PagesSummary(pages_, text); !pages.isEmpty()) parts << pages;
  if (targetSize_ > 0) parts << TargetSizeSummary(targetSize_, text);
  if (targetDistance_ > 0) parts << VisualQualitySummary(targetDistance_, text);
  if (!nameTemplate_.isEmpty()) parts << T("tOptNAMESACTIVE") + " " + nameTemplate_;
  resizeLine_->setText(parts.join(QStringLiteral("   ")));
  resizeLine_->setToolTip(resizeLine_->text());
}

void MainWindow::UpdateConvertCaption() {
  // During a run the button cancels, whatever the run is.
  if (convert_) convert_->setText(running_ ? T("tMainCANCEL") : DryRun() ? T("tMainDRYRUN") : T("tMainCONVERT"));
}

// Lossless writing and a target size take the place of the quality where
// the format has them: the slider would change nothing.
void MainWindow::UpdateQualityGroup() {
  const std::optional<OutputFormat> format = OutputFormatFromIndex(formats_->currentIndex());
  if (!format || running_) return;
  const bool takesQuality = FormatInfo(*format).takesQuality;
  const bool lossless = OptionChecked("Lossless") && TakesLossless(*format);
  const bool aimed = (targetSize_ > 0 || targetDistance_ > 0) && TakesTargetSize(*format) && !lossless;
  for (QWidget* control : {static_cast<QWidget*>(qualityLabel_), static_cast<QWidget*>(quality_),
                           static_cast<QWidget*>(qualityValue_)})
    control->setEnabled(takesQuality && !lossless && !aimed);
  qualityTag_->setEnabled(takesQuality && !lossless);
  visualQualityButton_->setEnabled(TakesTargetSize(*format) && !lossless);
}

// Bits a channel means something only where the output keeps more than 8;
// 16 only where it keeps 16 (a stored 16 then acts as "as the source").
void MainWindow::UpdateBitsItem(const OutputFormatInfo& info) {
  if (running_) return;
  // WebP keeps 8 bits, but its lossless writing asks: "8 bits" lets a deep source be reduced.
  if (QAction* item = OptionAction(kBitsKey)) item->setEnabled(TakesBitsChoice(info.format));
  if (QAction* item = OptionAction(kTiffCompressionKey)) item->setVisible(info.options == EncoderOptions::TiffCompression);
  if (const auto choices = optionChoices_.find(kBitsKey); choices != optionChoices_.end())
    for (QAction* choice : choices->second) {
      const int bits = static_cast<int>(choice->data().toLongLong());
      choice->setEnabled(bits == 0 || WritesBits(info.format, bits));
    }
}

void MainWindow::SetBackground(std::int64_t colour) {
  background_ = colour & 0xFFFFFF;
  SchedulePreview();
  bool named = false;
  for (const auto& [value, action] : backgroundItems_) {
    const bool match = value == background_;
    named |= match;
    action->setChecked(match);
  }
  if (!named && !backgroundItems_.empty()) backgroundItems_.back().second->setChecked(true);
}

std::int64_t MainWindow::OptionValue(std::string_view settingsKey) const {
  const auto choices = optionChoices_.find(std::string(settingsKey));
  if (choices == optionChoices_.end()) return OptionChecked(settingsKey) ? 1 : 0;
  for (const QAction* action : choices->second)
    if (action->isChecked()) return action->data().toLongLong();
  return 0;
}

bool MainWindow::OptionChecked(std::string_view settingsKey) const {
  const QAction* action = OptionAction(settingsKey);
  return action && action->isChecked();
}

void MainWindow::CheckLanguage(int id) {
  for (std::size_t i = 0; i < languageItems_.size(); ++i)
    languageItems_[i]->setChecked(static_cast<int>(i) + kFirstLanguageId == id);
}

void MainWindow::BuildControls() {
  const QSize area = area_->size();
  auto place = [this, area](int id, QWidget* control, const QFont* font) {
    control->setGeometry(PlaceIn(kControlPlaces[static_cast<std::size_t>(id)], area));
    if (font) control->setFont(*font);
    control->setObjectName(QString("control%1").arg(id));
    controls_[static_cast<std::size_t>(id)] = control;
  };
  const QFont* textFont = &fonts_.text;

  sourceFrame_ = new QGroupBox(area_);
  place(0, sourceFrame_, nullptr);
  source_ = new QLineEdit(area_);
  // Not a drop target: a dropped file would otherwise land in it as text.
  source_->setAcceptDrops(false);
  place(1, source_, textFont);
  browseFiles_ = new QPushButton(area_);
  place(2, browseFiles_, textFont);
  list_ = new FileListWidget(area_);
  place(3, list_, &fonts_.list);
  list_->setColumnCount(5);  // the fourth is shown by a dry run, the fifth (shown first) holds thumbnails
  list_->header()->moveSection(kThumbnailColumn, 0);
  list_->setColumnWidth(kThumbnailColumn, kThumbnailSide + 8);
  thumbnails_ = new ThumbnailLoader(static_cast<int>(std::ceil(kThumbnailSide * devicePixelRatioF())), this);
  connect(thumbnails_, &ThumbnailLoader::ready, this, &MainWindow::ThumbnailReady);
  list_->viewport()->installEventFilter(this);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setAllColumnsShowFocus(true);
  list_->setUniformRowHeights(true);
  list_->setAcceptDrops(true);
  list_->viewport()->setAcceptDrops(true);
  list_->setDragDropMode(QAbstractItemView::DropOnly);
  list_->header()->setStretchLastSection(false);
  // A click on a column title sorts the rows by it (again: the other way);
  // the rows' order is the order they are converted in.
  list_->header()->setSectionsClickable(true);
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    QHeaderView* header = list_->header();
    // Once shown, the header turns its indicator itself before telling us.
    if (!header->isSortIndicatorShown()) {
      header->setSortIndicatorShown(true);
      header->setSortIndicator(column, Qt::AscendingOrder);
    }
    list_->sortItems(header->sortIndicatorSection(), header->sortIndicatorOrder());
  });
  list_->setColumnWidth(0, kNameColumnWidth.At(area.width()));
  list_->setColumnWidth(1, 100);
  list_->setColumnWidth(2, 100);
  {
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    list_->setPalette(palette);
  }
  delete_ = new QPushButton(area_);
  place(4, delete_, textFont);
  delete_->setEnabled(false);
  deleteAll_ = new QPushButton(area_);
  place(5, deleteAll_, textFont);
  deleteAll_->setEnabled(false);

  destinationFrame_ = new QGroupBox(area_);
  place(6, destinationFrame_, nullptr);
  destination_ = new DestinationField(area_);
  place(7, destination_, textFont);
  destination_->setAcceptDrops(true);
  browseDestination_ = new QPushButton(area_);
  place(8, browseDestination_, textFont);
  saveToSource_ = new QCheckBox(area_);
  place(9, saveToSource_, textFont);
  formats_ = new QComboBox(area_);
  place(10, formats_, textFont);
  for (const OutputFormatInfo& info : OutputFormats())
    formats_->addItem(QString::fromUtf8(info.listText.data(), static_cast<qsizetype>(info.listText.size())));

  qualityLabel_ = new QLabel(area_);
  place(kQualityLabel, qualityLabel_, textFont);
  quality_ = new QualitySlider(Qt::Horizontal, area_);
  place(kSlider, quality_, nullptr);
  quality_->setRange(0, 10);
  quality_->setTickPosition(QSlider::TicksBelow);
  quality_->setTickInterval(1);
  quality_->setPageStep(1);
  qualityValue_ = new QLabel(area_);
  place(kSliderValue, qualityValue_, textFont);
  qualityTag_ = new QCheckBox(area_);
  place(22, qualityTag_, textFont);
  // Beside the slider's value, in the gap before the name tag.
  visualQualityButton_ = new QPushButton(area_);
  visualQualityButton_->setObjectName("visualQuality");
  visualQualityButton_->setGeometry(385, PlaceIn(kControlPlaces[kSlider], area).y(), 105, 25);
  visualQualityButton_->setFont(*textFont);
  visualQualityButton_->setAutoDefault(false);
  connect(visualQualityButton_, &QPushButton::clicked, this, [this] { AskAndSetTargetDistance(); });

  depthLabel_ = new QLabel(area_);
  place(kDepthLabel, depthLabel_, textFont);
  depthGroup_ = new QButtonGroup(this);
  for (int i = 0; i < 5; ++i) {
    const std::string_view label = kDepthLabels[i];
    auto* button = new QRadioButton(QString::fromLatin1(label.data(), static_cast<qsizetype>(label.size())), area_);
    place(17 + i, button, textFont);
    // The buttons stand 50 pixels apart: keep the caption beside the mark.
    button->setStyleSheet("QRadioButton { spacing: 2px; }");
    depthGroup_->addButton(button, kDepthChoices[i]);
    depths_[static_cast<std::size_t>(i)] = button;
  }
  depthTag_ = new QCheckBox(area_);
  place(23, depthTag_, textFont);

  ditherLabel_ = new QLabel(area_);
  place(kDitherLabel, ditherLabel_, textFont);
  dither_ = new QCheckBox(area_);
  place(16, dither_, textFont);
  ditherTag_ = new QCheckBox(area_);
  place(24, ditherTag_, textFont);
  // Not one of the numbered controls: the active resize, on the right of
  // the save-to-source row, above the format list.
  resizeLine_ = new SummaryLine(area_);
  resizeLine_->setGeometry(PlaceIn(kControlPlaces[kResizeLineRow], area));
  resizeLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  if (textFont) resizeLine_->setFont(*textFont);

  progress_ = new QProgressBar(area_);
  place(25, progress_, nullptr);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  convert_ = new QPushButton(area_);
  place(26, convert_, &fonts_.button);
  convert_->setEnabled(false);

  // Handlers.
  connect(browseFiles_, &QPushButton::clicked, this, &MainWindow::AddFilesByRequester);
  // Only what the user typed is taken: the field also shows the folder of
  // the last addition, which leaving the field must not add again.
  connect(source_, &QLineEdit::textEdited, this, [this] {
    sourceTyped_ = true;
    source_->setToolTip(T("tMainSOURCETIP"));
  });
  connect(source_, &QLineEdit::editingFinished, this, &MainWindow::AddTypedSource);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &MainWindow::ListEvent);
  connect(list_, &QTreeWidget::itemPressed, this, &MainWindow::ListEvent);
  connect(list_, &FileListWidget::pathsDropped, this, &MainWindow::DropOnList);
  connect(delete_, &QPushButton::clicked, this, &MainWindow::DeleteSelected);
  connect(deleteAll_, &QPushButton::clicked, this, &MainWindow::DeleteAll);
  connect(destination_, &DestinationField::focusLost, this,
          [this] { destination_->setText(EnsureTrailingSeparator(destination_->text())); });
  connect(destination_, &DestinationField::pathsDropped, this, &MainWindow::DropOnDestination);
  connect(browseDestination_, &QPushButton::clicked, this, &MainWindow::ChooseDestination);
  connect(saveToSource_, &QCheckBox::toggled, this, [this](bool ticked) {
    destination_->setEnabled(!ticked);
    browseDestination_->setEnabled(!ticked);
  });
  connect(quality_, &QSlider::valueChanged, this, [this](int value) { qualityValue_->setText(QString::number(value)); });
  for (int i = 0; i < 5; ++i) {
    connect(depths_[static_cast<std::size_t>(i)], &QRadioButton::clicked, this, [this, i] {
      if (i <= 2) {
        // A palette depth without the colour reducer (PGM's 8 bits) has no dithering.
        const std::optional<OutputFormat> format = OutputFormatFromIndex(formats_->currentIndex());
        if (format && !FormatInfo(*format).takesDither) return;
        ditherLabel_->setEnabled(true);
        dither_->setEnabled(true);
        ditherTag_->setEnabled(dither_->isChecked());
      } else {
        ditherLabel_->setEnabled(false);
        dither_->setEnabled(false);
        ditherTag_->setEnabled(false);
      }
    });
  }
  connect(dither_, &QCheckBox::toggled, this, [this](bool ticked) { ditherTag_->setEnabled(ticked); });
  connect(convert_, &QPushButton::clicked, this, &MainWindow::convertPressed);
}

void MainWindow::ApplyInitialStates(const WindowOptions& options) {
  for (const auto& [key, action] : optionActions_) {
    const auto found = options.options.find(key);
    if (found == options.options.end()) continue;
    if (const auto choices = optionChoices_.find(key); choices != optionChoices_.end()) {
      for (QAction* choice : choices->second)
        if (choice->data().toLongLong() == found->second) choice->setChecked(true);
    } else {
      action->setChecked(found->second != 0);
    }
  }
  SetResize(options.resize);
  SetTargetSize(options.targetSize);
  SetTargetDistance(options.targetDistance);
  SetNameTemplate(options.nameTemplate);
  SetEdits(options.edits);
  SetPages(options.pages);
  SetBackground(options.background);
  saveToSource_->setChecked(options.saveToSource);
  formats_->setCurrentIndex(options.fileType >= 0 && options.fileType < OutputFormatCount()
                                ? static_cast<int>(options.fileType)
                                : -1);
  quality_->setValue(static_cast<int>(std::clamp<std::int64_t>(options.quality, 0, 10)));
  qualityValue_->setText(QString::number(options.quality));
  dither_->setChecked(options.dither);
  qualityTag_->setChecked(options.addQuality);
  depthTag_->setChecked(options.addBit);
  ditherTag_->setChecked(options.addDither);
  destination_->setText(options.destination);
  SelectDepth(static_cast<int>(options.bit));
  if (options.saveToSource) {
    destination_->setEnabled(false);
    browseDestination_->setEnabled(false);
  }
  ShowThumbnails(OptionChecked("Thumbnails"));
  ApplyFormatRule(static_cast<int>(options.fileType), FormatOccasion::StartUp);
  // Connected only now: the initial selection is not a change.
  connect(formats_, &QComboBox::currentIndexChanged, this,
          [this](int index) { ApplyFormatRule(index, FormatOccasion::FormatChange); });
}

int MainWindow::SelectedDepth() const {
  const int id = depthGroup_->checkedId();
  return id < 0 ? 0 : id;
}

void MainWindow::SelectDepth(int depth) {
  QAbstractButton* button = depthGroup_->button(DepthBit(depth) ? depth : -2);
  if (button) {
    button->setChecked(true);
    return;
  }
  depthGroup_->setExclusive(false);
  for (QRadioButton* each : depths_) each->setChecked(false);
  depthGroup_->setExclusive(true);
}

void MainWindow::UpdateDitherByDepth() {
  const int depth = SelectedDepth();
  const bool palette = depth == 1 || depth == 4 || depth == 8;
  ditherLabel_->setEnabled(palette);
  dither_->setEnabled(palette);
  ditherTag_->setEnabled(palette && dither_->isChecked());
}

void MainWindow::ApplyFormatRule(int format, FormatOccasion occasion) {
  const std::optional<OutputFormat> chosen = OutputFormatFromIndex(format);
  if (!chosen) return;
  const OutputFormatInfo& info = FormatInfo(*chosen);
  if (occasion == FormatOccasion::StartUp && info.startUpDepth != 0) {
    SelectDepth(info.startUpDepth);
  } else if (occasion == FormatOccasion::FormatChange) {
    const int current = SelectedDepth();
    const int next = DepthAfterFormatChange(*chosen, current);
    if (next != current) SelectDepth(next);
  }
  for (QWidget* control : {static_cast<QWidget*>(qualityLabel_), static_cast<QWidget*>(quality_),
                           static_cast<QWidget*>(qualityValue_), static_cast<QWidget*>(qualityTag_)})
    control->setEnabled(info.takesQuality);
  for (int i = 0; i < 5; ++i)
    depths_[static_cast<std::size_t>(i)]->setEnabled((info.allowedDepths & DepthBit(kDepthChoices[i])) != 0);
  UpdateQualityGroup();
  UpdateBitsItem(info);
  depthLabel_->setEnabled(info.allowedDepths != 0);
  depthTag_->setEnabled(info.allowedDepths != 0);
  if (info.takesDither) {
    UpdateDitherByDepth();
  } else {
    ditherLabel_->setEnabled(false);
    dither_->setEnabled(false);
    ditherTag_->setEnabled(false);
  }
}

QIcon MainWindow::MarkerIcon(const QString& name) const {
  auto found = icons_.find(name);
  if (found == icons_.end()) {
    // The list is disabled during a run: its markers must keep their colours.
    const QPixmap pixmap = QPixmap::fromImage(picture_(name));
    QIcon icon(pixmap);
    icon.addPixmap(pixmap, QIcon::Disabled);
    found = icons_.emplace(name, icon).first;
  }
  return found->second;
}

namespace {

// A list row that sorts as the folders are listed: names by NaturalNameLess,
// sizes as numbers.
class FileRow : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const std::string path = FromQString(text(0));
    const std::string otherPath = FromQString(other.text(0));
    if (column == 2) {
      const qint64 size = text(2).toLongLong(), otherSize = other.text(2).toLongLong();
      if (size != otherSize) return size < otherSize;
    } else if ((column == 1 || column == MainWindow::kOutputColumn) && text(column) != other.text(column)) {
      return NaturalNameLess(FromQString(text(column)), FromQString(other.text(column)));
    }
    return NaturalNameLess(path, otherPath);
  }
};

}  // namespace

void MainWindow::AddFileRow(const QString& path, const QString& subFolder) {
  auto* item = new FileRow(list_);
  // Paths from requesters and drops come with "/": one form, the native one.
  item->setText(0, QDir::toNativeSeparators(path));
  item->setData(0, kPathRole, QDir::toNativeSeparators(path));
  item->setData(0, kSubFolderRole, subFolder);
  item->setText(1, PathExtension(path).toLower());
  item->setText(2, QString::number(QFileInfo(path).size()));
  item->setIcon(0, MarkerIcon("bullet_grey"));
  item->setData(0, kMarkerRole, QStringLiteral("bullet_grey"));
  RequestThumbnail(item);
}

void MainWindow::ShowThumbnails(bool shown) {
  if (!list_) return;
  list_->setColumnHidden(kThumbnailColumn, !shown);
  if (shown) {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) RequestThumbnail(list_->topLevelItem(i));
  } else {
    thumbnails_->CancelAll();
    waitingCells_.clear();
  }
  LayoutControls();
}

void MainWindow::RequestThumbnail(QTreeWidgetItem* item) {
  if (list_->isColumnHidden(kThumbnailColumn)) return;
  // Whole-picture decodes for thumbnails keep within the loads' limit, and
  // within one that leaves the machine room when there is none.
  constexpr std::int64_t kThumbnailPixelLimit = 150'000'000;
  const std::int64_t limit = OptionValue(kMaxPixelsKey);
  thumbnails_->SetPixelLimit(limit > 0 ? std::min(limit, kThumbnailPixelLimit) : kThumbnailPixelLimit);
  const Thumbnail* made = thumbnails_->Request(item->data(0, kPathRole).toString());
  QPixmap pixmap;
  if (made && !made->picture.isNull()) {
    pixmap = QPixmap::fromImage(made->picture);
  } else {
    // Until it comes, a blank of the same size keeps every row as high.
    pixmap = QPixmap(thumbnails_->Side(), thumbnails_->Side());
    pixmap.fill(Qt::transparent);
    if (!made) {
      const QString path = item->data(0, kPathRole).toString();
      QList<QPersistentModelIndex>& cells = waitingCells_[path];
      if (cells.isEmpty() && thumbnails_->Cached(path)) {
        // The file changed since: the rows showing it before get the new picture too.
        for (int i = 0; i < list_->topLevelItemCount(); ++i)
          if (list_->topLevelItem(i) != item && list_->topLevelItem(i)->data(0, kPathRole).toString() == path)
            cells.append(list_->indexFromItem(list_->topLevelItem(i), kThumbnailColumn));
      }
      cells.append(list_->indexFromItem(item, kThumbnailColumn));
    }
  }
  pixmap.setDevicePixelRatio(devicePixelRatioF());
  item->setData(kThumbnailColumn, Qt::DecorationRole, pixmap);
}

void MainWindow::ThumbnailReady(const QString& path) {
  const QList<QPersistentModelIndex> cells = waitingCells_.take(path);
  const Thumbnail* made = thumbnails_->Cached(path);
  if (!made || made->picture.isNull()) return;
  QPixmap pixmap = QPixmap::fromImage(made->picture);
  pixmap.setDevicePixelRatio(devicePixelRatioF());
  for (const QPersistentModelIndex& cell : cells)
    if (cell.isValid()) list_->model()->setData(cell, pixmap, Qt::DecorationRole);
}

QString MainWindow::RowOutputName(const QTreeWidgetItem* item) const {
  const JobOptions options = ReadJobOptions();
  const std::string source = FromQString(item->data(0, kPathRole).toString());
  NameContext context;
  context.subFolder = FromQString(item->data(0, kSubFolderRole).toString());
  context.row = list_->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
  context.date = NameDateFor({}, source);
  const Thumbnail* made = thumbnails_->Cached(item->data(0, kPathRole).toString());
  if (made && made->facts.read && options.resize.mode == ResizeMode::Off) {
    const bool across = options.autoOrient && made->facts.orientation >= 5;
    context.size = PictureSize{across ? made->facts.height : made->facts.width,
                               across ? made->facts.width : made->facts.height};
  }
  const OutputStem stem = OutputStemFor(options, options.destination, source, context);
  return QDir::toNativeSeparators(ToQString(ResolveOutputName(stem.base, stem.extension)));
}

QString MainWindow::FactsText(int row) const {
  const QTreeWidgetItem* item = list_->topLevelItem(row);
  if (!item) return {};
  const Thumbnail* made = thumbnails_->Cached(item->data(0, kPathRole).toString());
  const auto text = [this](const char* key) { return T(key); };
  if (!made) return T("tFactREADING") + '\n' + T("tFactOUTPUT") + QStringLiteral(": ") + RowOutputName(item);
  FileFacts facts = made->facts;
  facts.failure = TranslateFailureReason(facts.failure, text_);
  return rastello::FactsText(facts, RowOutputName(item), text);
}

void MainWindow::AddFolderFiles(const QString& folder, const QStringList& extensions) {
  const QString base = EnsureTrailingSeparator(folder);
  if (KindOfPath(FromQString(folder)) != PathKind::Folder) return;  // nothing there to list
  std::vector<std::string> names;
  for (const QString& extension : KeptExtensions(extensions, presetSourceTypes_)) names.push_back(FromQString(extension));
  const std::vector<std::string_view> accepted(names.begin(), names.end());
  WalkOptions walk;
  walk.extensions = accepted;
  walk.subFolders = OptionChecked("IncludeSubFolders");
  // Outputs written below the sources would be listed (and converted) again
  // on the next run: the destination's own tree is left out of the walk.
  DestinationFolder destination;
  if (walk.subFolders && !saveToSource_->isChecked() && !destination_->text().isEmpty())
    destination = DestinationFolder(FromQString(destination_->text()));
  if (!destination.Holds(FromQString(base))) walk.leaveOut = &destination;
  for (const WalkEntry& entry : WalkFolder(FromQString(base), walk)) {
    AddFileRow(ToQString(entry.path), ToQString(entry.subFolder));
    QTreeWidgetItem* item = list_->topLevelItem(list_->topLevelItemCount() - 1);
    if (entry.kind == WalkEntry::Kind::Unlisted) {
      // Its files could not be listed: a failed row that says why.
      item->setText(2, QString());
      item->setIcon(0, MarkerIcon(theme::kBulletRed));
      item->setData(0, kMarkerRole, QString::fromLatin1(theme::kBulletRed));
      item->setData(0, kFailureKindRole, 1);
      item->setData(0, kReasonRole, ToQString(UnlistedReason(entry.reason)));
      ComposeFailure(item);
    } else if (entry.kind == WalkEntry::Kind::DeviceName) {
      item->setData(0, kNoteRole, QString::fromLatin1(text::kMainDeviceName));
      ComposeFailure(item);
    }
  }
  if (list_->topLevelItemCount() > 0) {
    source_->setText(base);
    deleteAll_->setEnabled(true);
    convert_->setEnabled(true);
  }
}

bool MainWindow::AddSingleFile(const QString& path, const QStringList& extensions) {
  if (!KeptExtensions(extensions, presetSourceTypes_).contains(PathExtension(path).toLower())) return false;
  source_->setText(FolderPart(path));
  AddFileRow(path);
  deleteAll_->setEnabled(true);
  convert_->setEnabled(true);
  return true;
}

void MainWindow::AddFilesByRequester() {
  const QStringList filters = FilterPairs(QString::fromStdString(
      OpenFilterPattern(T("tReqOPENALLPICTURES").toStdString(), T("tReqOPENALLFILES").toStdString())));
  // The folder of the last addition; once the list is emptied, where the
  // last requester was left; the first time, the Pictures folder.
  const FileRequest request{false, T("tReqOPENFILE"), StartFolder({FolderPart(source_->text()), lastSourceFolder_})};
  const QStringList chosen = AskFileRequester(this, request, filters.join(";;"));
  if (chosen.isEmpty()) return;
  source_->setText(FolderPart(chosen.first()));
  lastSourceFolder_ = source_->text();
  for (const QString& path : chosen) AddFileRow(path);
  deleteAll_->setEnabled(true);
  convert_->setEnabled(true);
}

void MainWindow::AddFolderByRequester() {
  const FileRequest request{true, T("tReqADDFOLDER"), StartFolder({source_->text(), lastSourceFolder_})};
  const QStringList picked = AskFileRequester(this, request);
  if (picked.isEmpty() || picked.first().isEmpty()) return;
  lastSourceFolder_ = QDir::toNativeSeparators(picked.first());
  DropOnList({picked.first()});
}

void MainWindow::AddTypedSource() {
  if (!sourceTyped_) return;
  sourceTyped_ = false;
  QString typed = source_->text().trimmed();
  if (typed.isEmpty()) return;
  if (typed == "~" || typed.startsWith("~/")) typed = QDir::homePath() + typed.mid(1);
  // A relative path means one below the home folder, as in a file requester.
  const QString path = QDir::cleanPath(QDir::home().absoluteFilePath(QDir::fromNativeSeparators(typed)));
  const QFileInfo info(path);
  if (info.isDir()) {
    DropOnList({path});
  } else if (info.isFile()) {
    // Named by hand, like a file chosen in the requester: no extension test.
    source_->setText(FolderPart(path));
    AddFileRow(path);
    deleteAll_->setEnabled(true);
    convert_->setEnabled(true);
  } else {
    const QString message = T("tMainNOSUCHPATH") + '\n' + QDir::toNativeSeparators(path);
    source_->setToolTip(message);
    QToolTip::showText(source_->mapToGlobal(QPoint(0, source_->height())), message, source_);
    source_->selectAll();
  }
}

void MainWindow::DropOnList(const QStringList& paths) {
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (info.isDir()) {
      AddFolderFiles(path, DropExtensionList());
    } else if (info.isFile()) {
      AddSingleFile(path, DropExtensionList());
    }
  }
}

void MainWindow::DropOnDestination(const QStringList& paths) {
  if (paths.isEmpty()) return;
  if (QFileInfo(paths.first()).isDir()) destination_->setText(EnsureTrailingSeparator(paths.first()));
}

void MainWindow::ListEvent() {
  if (!running_ && list_->topLevelItemCount() > 0) {
    delete_->setEnabled(true);
    deleteAll_->setEnabled(true);
  }
}

void MainWindow::DeleteSelected() {
  if (list_->selectedItems().isEmpty()) return;
  if (!ShowRequester(RequesterKind::Warning, T("tReqDELETE"))) return;
  {
    // One pass is enough: removal does not select anything else.
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    QStringList gone;
    for (QTreeWidgetItem* item : selected) {
      gone << item->data(0, kPathRole).toString();
      delete item;
    }
    // Thumbnails still to come for the rows that went are not made.
    gone.removeDuplicates();
    for (int i = 0; i < list_->topLevelItemCount() && !gone.isEmpty(); ++i)
      gone.removeAll(list_->topLevelItem(i)->data(0, kPathRole).toString());
    for (const QString& path : gone) {
      thumbnails_->Cancel(path);
      waitingCells_.remove(path);
    }
  }
  delete_->setEnabled(false);
  if (list_->topLevelItemCount() == 0) {
    source_->clear();
    deleteAll_->setEnabled(false);
    convert_->setEnabled(false);
  }
}

void MainWindow::DeleteAll() {
  if (!ShowRequester(RequesterKind::Warning, T("tReqDELETEALL"))) return;
  thumbnails_->CancelAll();
  waitingCells_.clear();
  list_->clear();
  source_->clear();
  delete_->setEnabled(false);
  deleteAll_->setEnabled(false);
  convert_->setEnabled(false);
  SchedulePreview();
}

void MainWindow::ChooseDestination() {
  const FileRequest request{true, T("tReqSAVEPATH"), StartFolder({destination_->text(), lastDestinationFolder_})};
  const QStringList picked = AskFileRequester(this, request);
  if (picked.isEmpty() || picked.first().isEmpty()) return;
  destination_->setText(EnsureTrailingSeparator(QDir::toNativeSeparators(picked.first())));
  lastDestinationFolder_ = destination_->text();
}

void MainWindow::EnterRunningState() {
  running_ = true;
  convert_->setText(T("tMainCANCEL"));
  for (QAction* item : menuItems_) item->setEnabled(false);
  // A run reads its options once at its start: they stay as they are until it ends.
  for (const auto& entry : optionActions_) entry.second->setEnabled(false);
  resizeItem_->setEnabled(false);
  editsItem_->setEnabled(false);
  pagesItem_->setEnabled(false);
  upscaleItem_->setEnabled(false);
  targetSizeItem_->setEnabled(false);
  visualQualityItem_->setEnabled(false);
  visualQualityButton_->setEnabled(false);
  nameTemplateItem_->setEnabled(false);
  addFolderItem_->setEnabled(false);
  backgroundMenu_->setEnabled(false);
  showMenu_->setEnabled(false);
  for (int id : {1, 2, 3, 4, 5, 7, 8, 9, 10, 14, 22, 17, 18, 19, 20, 21, 23, 16, 24})
    Control(id)->setEnabled(false);
}

void MainWindow::LeaveRunningState() {
  running_ = false;
  for (QAction* item : menuItems_) item->setEnabled(true);
  for (const auto& entry : optionActions_) entry.second->setEnabled(true);
  resizeItem_->setEnabled(true);
  editsItem_->setEnabled(true);
  pagesItem_->setEnabled(true);
  upscaleItem_->setEnabled(true);
  targetSizeItem_->setEnabled(true);
  visualQualityItem_->setEnabled(true);
  nameTemplateItem_->setEnabled(true);
  addFolderItem_->setEnabled(true);
  backgroundMenu_->setEnabled(true);
  showMenu_->setEnabled(true);
  UpdateConvertCaption();
  progress_->setValue(0);
  SchedulePreview();
  source_->setEnabled(true);
  browseFiles_->setEnabled(true);
  list_->setEnabled(true);
  delete_->setEnabled(!list_->selectedItems().isEmpty());
  deleteAll_->setEnabled(true);
  destination_->setEnabled(!saveToSource_->isChecked());
  browseDestination_->setEnabled(!saveToSource_->isChecked());
  saveToSource_->setEnabled(true);
  formats_->setEnabled(true);
  ApplyFormatRule(formats_->currentIndex(), FormatOccasion::EndOfRun);
}

void MainWindow::SizeToCaption(QWidget* control) {
  control->resize(control->sizeHint().width(), control->height());
}

void MainWindow::ApplyTexts() {
  fileMenu_->setTitle(T("tMenuFILE"));
  optionsMenu_->setTitle(T("tMenuOPTIONS"));
  for (std::size_t i = 0; i < optionActions_.size(); ++i) {
    const OptionItem& item = OptionItems()[i];
    optionActions_[i].second->setText(T(item.textKey));
    if (const auto choices = optionChoices_.find(item.settingsKey); choices != optionChoices_.end())
      for (std::size_t c = 0; c < item.choices.size(); ++c) choices->second[c]->setText(T(item.choices[c].textKey));
  }
  showMenu_->setTitle(T("tOptSHOW"));
  resizeItem_->setText(T("tOptRESIZE"));
  upscaleItem_->setText(T("tOptUPSCALE"));
  editsItem_->setText(T("tOptEDITS"));
  pagesItem_->setText(T("tOptPAGES"));
  if (preview_) preview_->ApplyTexts();
  targetSizeItem_->setText(T("tOptTARGETSIZE"));
  visualQualityItem_->setText(T("tOptVISUAL"));
  visualQualityButton_->setText(T("tMainVISUAL"));
  nameTemplateItem_->setText(T("tOptNAMES"));
  addFolderItem_->setText(T("tMenuADDFOLDER"));
  backgroundMenu_->setTitle(T("tOptBACKGROUND"));
  const char* colourKeys[] = {"tOptWHITE", "tOptBLACK", "tOptGREY", "tOptOTHERCOLOUR"};
  for (std::size_t i = 0; i < backgroundItems_.size(); ++i) backgroundItems_[i].second->setText(T(colourKeys[i]));
  SetResize(resize_);
  presetsMenu_->setTitle(T(text::kMenuPresets));
  savePresetItem_->setText(T(text::kPresetSave));
  managePresetsItem_->setText(T(text::kPresetManage));
  RefreshPresetsMenu();
  languageMenu_->setTitle(T("tMenuLANGUAGES"));
  helpMenu_->setTitle(T("tMenuHELP"));
  const char* itemKeys[] = {"tMenuOPEN", "tMenuQUIT", "tMenuOPENHELP", "tMenuABOUT", "tMenuOPENWEB"};
  for (int i = 0; i < kMenuItemCount; ++i) menuItems_[static_cast<std::size_t>(i)]->setText(T(itemKeys[i]));

  sourceFrame_->setTitle(T("tMainSOURCE"));
  browseFiles_->setText(T("tGenBROWSE"));
  delete_->setText(T("tMainDELETE"));
  deleteAll_->setText(T("tMainDELETEALL"));
  destinationFrame_->setTitle(T("tMainDESTINATION"));
  browseDestination_->setText(T("tGenBROWSE"));
  saveToSource_->setText(T("tMainSAVETOSOURCE"));
  qualityLabel_->setText(T("tMainQUALITY"));
  depthLabel_->setText(T("tMainDEPTH"));
  ditherLabel_->setText(T("tMainDITHER"));
  dither_->setText(T("tMainFLOYEDSTEINBERG"));
  qualityTag_->setText(T("tMainADDTOFILENAME"));
  depthTag_->setText(T("tMainADDTOFILENAME"));
  ditherTag_->setText(T("tMainADDTOFILENAME"));
  // The button keeps its role's text: during a run it still cancels.
  UpdateConvertCaption();
  source_->setToolTip(T("tMainSOURCETIP"));
  destination_->setToolTip(T("tMainSOURCETIP"));
  list_->setHeaderLabels({T("tMainFILENAME"), T("tMainEXTENSION"), T("tMainSIZE"), T("tMainOUTPUT"), QString()});
  list_->headerItem()->setToolTip(kThumbnailColumn, T("tMainTHUMBNAIL"));
  for (int i = 0; i < list_->topLevelItemCount(); ++i) ComposeFailure(list_->topLevelItem(i));
  for (QWidget* control : {static_cast<QWidget*>(saveToSource_), static_cast<QWidget*>(qualityTag_),
                           static_cast<QWidget*>(depthTag_), static_cast<QWidget*>(dither_),
                           static_cast<QWidget*>(ditherTag_)})
    SizeToCaption(control);
  // Longer captions may need more room on a small screen.
  ApplyAreaMinimum();
}

void MainWindow::LayoutControls() {
  if (!area_) return;
  const QSize area = area_->size();
  for (int id = 0; id < kControlCount; ++id) {
    QWidget* control = Control(id);
    control->setGeometry(Relaid(kControlPlaces[static_cast<std::size_t>(id)], area, control->geometry()));
  }
  // A dry run's output names share the file name column's room.
  // So does the thumbnail column.
  const int names = kNameColumnWidth.At(area.width()) -
                    (list_->isColumnHidden(kThumbnailColumn) ? 0 : list_->columnWidth(kThumbnailColumn));
  const bool outputs = !list_->isColumnHidden(kOutputColumn);
  list_->setColumnWidth(0, outputs ? names / 2 : names);
  if (outputs) list_->setColumnWidth(kOutputColumn, names - names / 2);
  resizeLine_->setGeometry(Relaid(kControlPlaces[kResizeLineRow], area, resizeLine_->geometry()));
  visualQualityButton_->move(visualQualityButton_->x(), Control(kSlider)->y());
}

QRect MainWindow::ControlRect(int id, QSize area) {
  if (id < 0 || id > kResizeLineRow) return QRect();
  return PlaceIn(kControlPlaces[static_cast<std::size_t>(id)], area);
}

JobOptions MainWindow::ReadJobOptions() const {
  JobOptions options;
  options.format = OutputFormatFromIndex(formats_->currentIndex()).value_or(OutputFormat::Bmp);
  options.quality = quality_->value();
  options.depth = SelectedDepth();
  options.dither = dither_->isChecked();
  options.saveToSource = saveToSource_->isChecked();
  options.destination = FromQString(destination_->text());
  options.qualityTag = qualityTag_->isChecked();
  options.depthTag = depthTag_->isChecked();
  options.ditherTag = ditherTag_->isChecked();
  options.autoOrient = OptionChecked("AutoOrient");
  options.keepProfile = OptionChecked("KeepProfile");
  options.keepMetadata = OptionChecked("KeepMetadata");
  options.lossless = OptionChecked("Lossless");
  options.targetSize = targetSize_;
  options.targetDistance = targetDistance_;
  options.nameTemplate = FromQString(nameTemplate_);
  options.resize = resize_;
  // The edits are for pictures; other outputs (raw data) have none.
  if (IsImageFormat(options.format)) options.edits = edits_;
  // White is where the writers flatten anyway; PGM and PPM keep their colours.
  if (background_ != 0xFFFFFF) options.background = static_cast<std::int32_t>(background_);
  options.skipExisting = OptionChecked("SkipExisting");
  if (OptionChecked("BestPalette")) options.palette = PaletteMethod::Quality;
  options.smallerFiles = OptionChecked("SmallerFiles");
  options.keepSmaller = OptionChecked("KeepSmaller");
  options.keepAnimation = OptionChecked("KeepAnimation");
  options.pages = pages_.pages;
  options.dpi = pages_.dpi;
  const std::int64_t compression = OptionValue(kTiffCompressionKey);
  options.tiffCompression = compression >= 0 && compression <= static_cast<int>(TiffCompression::Jpeg)
                                ? static_cast<TiffCompression>(compression)
                                : TiffCompression::Deflate;
  options.workers = OptionChecked("UseAllCores") ? UsableCores() : 1;
  const std::int64_t maxPixels = OptionValue(kMaxPixelsKey);
  options.maxPixels = maxPixels > 0 ? maxPixels : -1;
  const int bits = static_cast<int>(OptionValue(kBitsKey));
  options.bits = TakesBitsChoice(options.format) && WritesBits(options.format, bits) ? bits : 0;
  // What the chosen preset says and no control shows.
  options.existing = presetExisting_;
  options.sizeTag = presetSizeTag_;
  options.progressive = presetProgressive_ && options.format == OutputFormat::Jpeg;
  options.subsampling = options.format == OutputFormat::Jpeg ? presetSubsampling_ : ChromaSubsampling::Library;
  options.smallestFiles = presetSmallestFiles_ && options.smallerFiles;
  options.optimizeSeconds = presetOptimizeSeconds_;
  options.rawPreview = presetRawPreview_;
  // A turn kept lossless asks for nothing that needs the pixels: an edit or
  // format chosen since the preset ends it, as on the command line.
  options.losslessOnly = presetLosslessOnly_ && OptionsNeedingPixels(options).empty();
  options.presetName = FromQString(chosenPreset_);
  return ApplyTagConditions(options);
}

std::vector<std::string> MainWindow::RowPaths() const {
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(list_->topLevelItemCount()));
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    paths.push_back(FromQString(list_->topLevelItem(i)->data(0, kPathRole).toString()));
  return paths;
}

std::vector<std::string> MainWindow::RowSubFolders() const {
  std::vector<std::string> folders(static_cast<std::size_t>(list_->topLevelItemCount()));
  if (!OptionChecked("KeepFolderStructure")) return folders;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    folders[static_cast<std::size_t>(i)] =
        FromQString(list_->topLevelItem(i)->data(0, kSubFolderRole).toString());
  return folders;
}

WindowOptions MainWindow::CurrentOptions() const {
  WindowOptions options;
  options.fileType = formats_->currentIndex();
  options.quality = quality_->value();
  options.bit = SelectedDepth();
  options.dither = dither_->isChecked();
  options.saveToSource = saveToSource_->isChecked();
  options.addQuality = qualityTag_->isChecked();
  options.addBit = depthTag_->isChecked();
  options.addDither = ditherTag_->isChecked();
  options.destination = destination_->text();
  options.windowWidth = area_->width();
  options.windowHeight = area_->height();
  for (const auto& entry : optionActions_) options.options[entry.first] = OptionValue(entry.first);
  options.resize = resize_;
  options.background = background_;
  options.targetSize = targetSize_;
  options.targetDistance = targetDistance_;
  options.nameTemplate = nameTemplate_;
  options.edits = edits_;
  options.pages = pages_;
  return options;
}

void MainWindow::SetPresetFolder(const QString& folder) {
  presetFolder_ = folder;
  RefreshPresetsMenu();
}

void MainWindow::RefreshPresetsMenu() {
  presetsMenu_->clear();
  presetItems_.clear();
  // One group for the menu's life: its items come and go with the folder's files.
  if (!presetGroup_) presetGroup_ = new QActionGroup(presetsMenu_);
  // The names get the letters the two fixed items leave free, as the languages do.
  QString taken;
  for (const QAction* fixed : {savePresetItem_, managePresetsItem_})
    if (const QChar letter = MenuMnemonic(fixed->text()); !letter.isNull()) taken += letter;
  for (const std::string& name : PresetNames(FromQString(presetFolder_))) {
    QAction* action = presetsMenu_->addAction(MarkFreeLetter(ToQString(name), taken));
    action->setCheckable(true);
    action->setData(ToQString(name));
    action->setChecked(ToQString(name) == chosenPreset_);
    presetGroup_->addAction(action);
    connect(action, &QAction::triggered, this, [this, action] {
      const QString chosen = action->data().toString();
      // The tick moves with the controls, or not at all.
      action->setChecked(chosen == chosenPreset_);
      ApplyPreset(chosen);
    });
    presetItems_.push_back(action);
  }
  presetsMenu_->addSeparator();
  presetsMenu_->addAction(savePresetItem_);
  presetsMenu_->addAction(managePresetsItem_);
}

bool MainWindow::ApplyPreset(const QString& name) {
  const std::string folder = FromQString(presetFolder_);
  const std::optional<std::string> found = FindPresetName(folder, FromQString(name));
  std::vector<std::string> warnings;
  const std::optional<Preset> read = found ? LoadPreset(folder, *found, &warnings) : std::nullopt;
  if (!read) return false;
  const Preset preset = Normalised(*read);
  const JobOptions& job = preset.job;
  int index = -1;
  for (int i = 0; i < OutputFormatCount(); ++i)
    if (OutputFormatFromIndex(i) == job.format) index = i;
  formats_->setCurrentIndex(index);
  SelectDepth(job.depth);
  quality_->setValue(job.quality);
  qualityValue_->setText(QString::number(job.quality));
  dither_->setChecked(job.dither);
  saveToSource_->setChecked(job.saveToSource);
  if (!job.saveToSource || !job.destination.empty()) destination_->setText(ToQString(job.destination));
  qualityTag_->setChecked(job.qualityTag);
  depthTag_->setChecked(job.depthTag);
  ditherTag_->setChecked(job.ditherTag);
  const auto set = [this](std::string_view key, std::int64_t value) {
    if (const auto choices = optionChoices_.find(std::string(key)); choices != optionChoices_.end()) {
      // A value the menu does not offer is its first choice.
      QAction* chosen = choices->second.front();
      for (QAction* choice : choices->second)
        if (choice->data().toLongLong() == value) chosen = choice;
      chosen->setChecked(true);
    } else if (QAction* action = OptionAction(key)) {
      action->setChecked(value != 0);
    }
  };
  set("AutoOrient", job.autoOrient);
  set("KeepProfile", job.keepProfile);
  set("KeepMetadata", job.keepMetadata);
  set("IncludeSubFolders", preset.recursive);
  set("KeepFolderStructure", preset.keepTree);
  set("SkipExisting", ExistingPolicyOf(job) == ExistingPolicy::Skip);
  set("BestPalette", job.palette == PaletteMethod::Quality);
  set("SmallerFiles", job.smallerFiles);
  set("KeepSmaller", job.keepSmaller);
  set("Lossless", job.lossless);
  set("KeepAnimation", job.keepAnimation);
  set(kTiffCompressionKey, static_cast<std::int64_t>(job.tiffCompression));
  set(kBitsKey, job.bits);
  set(kMaxPixelsKey, job.maxPixels > 0 ? job.maxPixels : 0);
  SetResize(job.resize);
  SetTargetSize(job.targetSize);
  SetTargetDistance(job.targetDistance);
  SetBackground(job.background ? *job.background : 0xFFFFFF);
  // The enabled states as after a run: the depth chosen stays.
  ApplyFormatRule(index, FormatOccasion::EndOfRun);
  presetExisting_ =
      ExistingPolicyOf(job) == ExistingPolicy::KeepBoth ? ExistingPolicy::KeepBoth : ExistingPolicy::Replace;
  SetNameTemplate(ToQString(job.nameTemplate));
  SetEdits(job.edits);
  presetSizeTag_ = job.sizeTag;
  presetProgressive_ = job.progressive;
  presetSubsampling_ = job.subsampling;
  presetSmallestFiles_ = job.smallestFiles;
  presetOptimizeSeconds_ = job.optimizeSeconds;
  SetPages({job.pages, job.dpi});
  presetRawPreview_ = job.rawPreview;
  presetLosslessOnly_ = job.losslessOnly;
  presetSourceTypes_ = preset.sourceTypes;
  presetUnknown_ = preset.unknown;
  chosenPreset_ = ToQString(*found);
  setWindowTitle(kWindowTitle + " - " + chosenPreset_);
  for (QAction* item : presetItems_) item->setChecked(item->data().toString() == chosenPreset_);
  SchedulePreview();  // also for what no control shows (TIFF compression)
  if (!warnings.empty()) {
    QStringList lines;
    for (const std::string& warning : warnings) lines << ToQString(warning);
    ShowRequester(RequesterKind::Warning, T(text::kPresetWarnings), lines.join('\n'));
  }
  return true;
}

Preset MainWindow::CurrentPreset() const {
  Preset preset;
  preset.job = ReadJobOptions();
  preset.recursive = OptionChecked("IncludeSubFolders");
  preset.keepTree = OptionChecked("KeepFolderStructure");
  preset.sourceTypes = presetSourceTypes_;
  preset.unknown = presetUnknown_;
  return Normalised(preset);
}

bool MainWindow::SavePresetAs(const QString& name) {
  if (!SavePreset(FromQString(presetFolder_), FromQString(name), CurrentPreset())) return false;
  chosenPreset_ = name;
  setWindowTitle(kWindowTitle + " - " + chosenPreset_);
  RefreshPresetsMenu();
  return true;
}

void MainWindow::SavePresetByRequester() {
  const std::optional<QString> name = AskPresetName(this, WithoutMnemonic(T(text::kPresetNameTitle)), chosenPreset_,
                                                    [this](const char* key) { return T(key); });
  if (!name) return;
  const std::string folder = FromQString(presetFolder_);
  const std::optional<std::string> existing = FindPresetName(folder, FromQString(*name));
  const bool taken = existing && (HasPresetFile(folder, *existing) || IsBuiltInPreset(*existing));
  if (taken && !ShowRequester(RequesterKind::Question, T(text::kPresetExists).arg(*name))) return;
  if (!SavePresetAs(*name))
    ShowRequester(RequesterKind::Error,
                  T(text::kPresetNotSaved) + "\n" + ToQString(PresetPath(folder, FromQString(*name))));
}

void MainWindow::ManagePresets() {
  PresetManager manager(this, presetFolder_, [this](const char* key) { return T(key); });
  manager.setWindowModality(Qt::ApplicationModal);
  manager.exec();
  // A chosen preset that is gone (deleted or renamed) is no longer shown as chosen.
  if (!chosenPreset_.isEmpty() && !FindPresetName(FromQString(presetFolder_), FromQString(chosenPreset_))) {
    chosenPreset_.clear();
    setWindowTitle(kWindowTitle);
  }
  RefreshPresetsMenu();
}

void MainWindow::SetRowMarker(int row, const QString& imageName) {
  if (QTreeWidgetItem* item = list_->topLevelItem(row)) {
    item->setIcon(0, MarkerIcon(imageName));
    item->setData(0, kMarkerRole, imageName);
  }
}

void MainWindow::SelectRow(int row) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  if (!item) return;
  list_->clearSelection();
  item->setSelected(true);
  list_->scrollToItem(item);
}

void MainWindow::SetProgressValue(int value) { progress_->setValue(value); }

void MainWindow::SetRowFailure(int row, bool failed, bool loadFailed, const QString& reason,
                               const QString& outputPath) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  if (!item) return;
  item->setData(0, kFailureKindRole, failed ? (loadFailed ? 1 : 2) : 0);
  item->setData(0, kReasonRole, failed ? reason : QString());
  item->setData(0, kOutputRole, failed ? outputPath : QString());
  ComposeFailure(item);
}

// In the active language: the reason's fixed words are the window's texts.
void MainWindow::ComposeFailure(QTreeWidgetItem* item) const {
  const int kind = item->data(0, kFailureKindRole).toInt();
  const QString reason = TranslateFailureReason(item->data(0, kReasonRole).toString(), text_);
  QString text;
  if (kind == 1) text = T("tInfoERRORLOAD") + ' ' + reason;
  if (kind == 2) {
    const QString output = item->data(0, kOutputRole).toString();
    // A row that failed before its name was chosen has no output to name.
    text = T("tInfoERRORSAVE") + ' ' + (output.isEmpty() ? QString() : QDir::toNativeSeparators(output) + ": ") + reason;
  }
  item->setData(0, kFailureRole, text);
  // A row the run leaves alone says why where no failure does.
  const QString note = item->data(0, kNoteRole).toString();
  const QString depth = TranslateDepthNote(item->data(0, kDepthNoteRole).toString(), text_);
  const QString replaced = item->data(0, kReplacedRole).toBool() ? T("tMainREPLACEDTIP") : QString();
  item->setToolTip(0, !text.isEmpty()     ? text
                      : !note.isEmpty()    ? text_(note)
                      : replaced.isEmpty() ? depth
                      : depth.isEmpty()    ? replaced
                                           : replaced + '\n' + depth);
}

void MainWindow::SetRowDepthNote(int row, const QString& note) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  if (!item) return;
  item->setData(0, kDepthNoteRole, note);
  ComposeFailure(item);
}

void MainWindow::SetRowReplaced(int row, bool replaced) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  if (!item) return;
  item->setData(0, kReplacedRole, replaced);
  ComposeFailure(item);
}

void MainWindow::SetRowOutput(int row, const QString& outputPath) {
  if (QTreeWidgetItem* item = list_->topLevelItem(row)) item->setText(kOutputColumn, QDir::toNativeSeparators(outputPath));
}

void MainWindow::ShowOutputColumn(bool shown) {
  for (int i = 0; i < list_->topLevelItemCount(); ++i) list_->topLevelItem(i)->setText(kOutputColumn, QString());
  // Shown first: a section hidden before the header had its titles would
  // still count in the list's width.
  list_->setColumnHidden(kOutputColumn, false);
  list_->setColumnHidden(kOutputColumn, !shown);
  LayoutControls();
}

QString MainWindow::FailureDetails() const {
  QStringList lines;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list_->topLevelItem(i);
    const QString failure = item->data(0, kFailureRole).toString();
    if (!failure.isEmpty()) lines << item->text(0) << "    " + failure;
  }
  return lines.join('\n');
}

QSize MainWindow::LeastAreaSize() const {
  // Down: the list keeps its header and a few rows; everything else keeps
  // its height, the list's neighbours following the area's bottom edge.
  const int row = std::max(list_->sizeHintForRow(0), QFontMetrics(list_->font()).height() + 4);
  const int list = list_->header()->sizeHint().height() + kLeastListRows * row + 2 * list_->frameWidth();
  // Across: the controls at fixed places keep clear of the destination
  // frame's right edge (5 inside the area's); the check boxes count with
  // the width their captions need.
  int right = ControlRect(kResizeLineRow, QSize(0, 0)).right();
  for (int id = 0; id < kControlCount; ++id) {
    const ControlPlace& place = kControlPlaces[static_cast<std::size_t>(id)];
    if (place.x.followsArea || id == 0 || id == 6) continue;
    const QWidget* control = Control(id);
    const int width = qobject_cast<const QCheckBox*>(control) ? control->sizeHint().width() : control->width();
    if (!place.width.followsArea || qobject_cast<const QCheckBox*>(control))
      right = std::max(right, place.x.At(0) + width - 1);
  }
  return QSize(std::min(kMinWidth, right + 1 + 10), std::min(kMinHeight, kAboveAndBelowList + list));
}

void MainWindow::ApplyAreaMinimum() {
  if (!area_ || !areaRoom_.isValid()) return;
  area_->setMinimumSize(QSize(kMinWidth, kMinHeight).boundedTo(areaRoom_).expandedTo(LeastAreaSize()));
}

void MainWindow::FitToScreen(const QRect& available) {
  // Before the window is shown the system has not framed it yet: allow for
  // a usual title bar and borders.
  const QRect outer = frameGeometry(), inner = geometry();
  QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                 outer.bottom() - inner.bottom());
  if (frame.isNull()) {
    const int border = 4;
    frame = QMargins(border, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) + border, border, border);
  }
  fittedTo_ = available;
  const int menuHeight = menuBar() ? menuBar()->sizeHint().height() : 0;
  const QSize room = available.size().shrunkBy(frame) - QSize(0, menuHeight);
  // A screen with room for the designed size changes nothing.
  areaRoom_ = room.width() >= kMinWidth && room.height() >= kMinHeight ? QSize() : room;
  ApplyAreaMinimum();
  const WindowPlacement placement =
      PlaceWindow(size(), area_->minimumSize() + QSize(0, menuHeight), frame, available);
  setMinimumSize(placement.minimum);
  resize(placement.inner.size());
  move(placement.inner.topLeft() - QPoint(frame.left(), frame.top()));
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == kJobFinishedEvent) {
    emit jobFinished();
    return true;
  }
  return QMainWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The shell decides; it closes the program itself.
  event->ignore();
  // While the About window holds the main window, its close box is dead.
  if (area_ && !area_->isEnabled()) return;
  emit closeRequested();
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The preview comes back with the window when it was open at the last quit.
  if (OptionChecked("ShowPreview") && !event->spontaneous()) ShowPreview(true);
  // Once shown, the system's own frame may be known: a window that came out
  // beyond the screen's edge with the estimated one is fitted again.
  if (fittedTo_.isValid() && !event->spontaneous() && !fittedTo_.contains(frameGeometry())) FitToScreen(fittedTo_);
  // The menu bar's real height is known once shown (a style's hint can fall
  // short, as under Windows): a window that leaves its content less than the
  // least size grows by the difference where the screen has room, rather
  // than scrolling. Where it has none, the list gives up the difference.
  const QSize missing = area_->minimumSize() - scroller_->size();
  const QSize grow(std::max(0, missing.width()), std::max(0, missing.height()));
  if (grow.isNull()) return;
  const QScreen* shownOn = screen();
  const QSize room = fittedTo_.isValid() ? fittedTo_.size() : shownOn ? shownOn->availableGeometry().size() : QSize();
  if (room.isValid() && (frameGeometry().width() + grow.width() > room.width() ||
                         frameGeometry().height() + grow.height() > room.height())) {
    areaRoom_ = (areaRoom_.isValid() ? areaRoom_ : area_->minimumSize()).boundedTo(scroller_->size());
    ApplyAreaMinimum();
    return;
  }
  setMinimumSize(minimumSize() + grow);
  resize(size() + grow);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == area_ && event->type() == QEvent::Resize) LayoutControls();
  // A row says what its file is where no failure or note of its own is told.
  if (list_ && watched == list_->viewport() && event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    QTreeWidgetItem* item = list_->itemAt(help->pos());
    const int column = list_->columnAt(help->pos().x());
    if (item && column >= 0 && item->toolTip(column).isEmpty()) {
      const QString path = item->data(0, kPathRole).toString();
      // Asked for even without the thumbnail column: the facts come with it.
      if (!thumbnails_->Cached(path)) thumbnails_->Request(path);
      QToolTip::showText(help->globalPos(), FactsText(list_->indexOfTopLevelItem(item)), list_->viewport(),
                         list_->visualItemRect(item));
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace rastello
