#pragma once
// The main window: file list, destination, output options, progress and the
// convert button. Controls are addressed by their numbers 0–26.
#include <QEvent>
#include <QFont>
#include <QHash>
#include <QPersistentModelIndex>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMargins>
#include <QRect>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTreeWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/pages_requester.h"
#include "convert/job_options.h"
#include "convert/preset.h"

class QAction;
class QActionGroup;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;

namespace rastello {

class PreviewWindow;
class ThumbnailLoader;

// The states the window starts from and gives back at the end.
struct WindowOptions {
  std::int64_t fileType = 1;
  std::int64_t quality = 10;
  std::int64_t bit = 24;  // the selected depth; unchanged when none is selected
  bool dither = false;
  bool saveToSource = true;
  bool addQuality = false;
  bool addBit = false;
  bool addDither = false;
  QString destination;
  std::int64_t windowWidth = 840;
  std::int64_t windowHeight = 600;
  std::map<std::string, std::int64_t> options;  // Options menu items by settings key; missing = default
  ResizeSpec resize;                  // the Resize… requester's choice
  std::int64_t background = 0xFFFFFF;  // red + green * 256 + blue * 65536
  std::int64_t targetSize = 0;         // bytes the lossy outputs aim at; 0 for none
  double targetDistance = 0;           // Butteraugli distance they aim at; 0 for none
  QString nameTemplate;                // output names; empty for the usual ones
  EditSpec edits;                      // the Edits… requester's choice
  PagesChoice pages;                   // the Pages and resolution… requester's choice
};

struct AppFonts {
  QFont text, button, list, message, title;
};
// The five fonts, sized for the screen's vertical dots per inch.
AppFonts MakeFonts();

using TextLookup = std::function<QString(const QString& key)>;
using PictureLookup = std::function<QImage(const QString& name)>;

// Extensions accepted from the start argument and from drops.
const QStringList& FullExtensionList();
const QStringList& DropExtensionList();

// Where a window goes on a screen: `wanted` and `minimum` are inner sizes,
// `frame` the title bar and borders around them. The window stays inside
// `available`, centred where it fits; a minimum that does not fit shrinks
// to the screen (the window's content then scrolls).
struct WindowPlacement {
  QRect inner;  // position and size of the inner area
  QSize minimum;
};
WindowPlacement PlaceWindow(QSize wanted, QSize minimum, const QMargins& frame, const QRect& available);
// The text after the last "." when no space, "/" or "\" follows it.
QString PathExtension(const QString& path);
// path + the separator, unless it is empty or already ends with one.
QString EnsureTrailingSeparator(const QString& path);
// "Description|pattern|..." as Qt's filter list.
QStringList FilterPairs(const QString& pattern);

// The letter a menu caption marks with "&" (upper case), or a null QChar
// when it marks none ("&&" is a plain "&").
QChar MenuMnemonic(const QString& caption);
// The caption as a title shows it, without its mark.
QString WithoutMnemonic(const QString& caption);

// Where the file and folder requesters open when nothing names a folder:
// the user's Pictures folder, or the home folder when there is none.
QString DefaultBrowseFolder();

// What the window asks of a file or folder requester.
struct FileRequest {
  bool folder = false;  // a folder requester; else files to add
  QString title;
  QString startFolder;
};
// Tests answer the requesters through this instead of the dialogs: the
// chosen paths, none for a cancel. An empty function restores the dialogs.
using FileRequestAnswerer = std::function<QStringList(const FileRequest& request)>;
void SetFileRequesterForTesting(FileRequestAnswerer answerer);

enum class FormatOccasion { StartUp, FormatChange, EndOfRun };

// A list that takes dropped files and folders.
class FileListWidget : public QTreeWidget {
  Q_OBJECT
 public:
  using QTreeWidget::QTreeWidget;
 signals:
  void pathsDropped(const QStringList& paths);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// The destination field: takes a dropped folder, fixes its text on focus loss.
class DestinationField : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;
 signals:
  void pathsDropped(const QStringList& paths);
  void focusLost();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int kControlCount = 27;
  static constexpr int kMenuItemCount = 5;
  static constexpr int kFirstLanguageId = 5;
  static const QEvent::Type kJobFinishedEvent;
  // Item data of column 0: the source path, and the row marker's image name.
  static constexpr int kPathRole = Qt::UserRole;
  static constexpr int kMarkerRole = Qt::UserRole + 1;
  static constexpr int kSubFolderRole = Qt::UserRole + 2;  // relative, ending with "/"
  // Why the row's last conversion failed, in words; empty when it did not.
  static constexpr int kFailureRole = Qt::UserRole + 3;
  // The failure as the job gave it, so a language switch can say it anew:
  // 0 none, 1 load, 2 save; the engine's reason; the output path.
  static constexpr int kFailureKindRole = Qt::UserRole + 4;
  static constexpr int kReasonRole = Qt::UserRole + 5;
  static constexpr int kOutputRole = Qt::UserRole + 6;
  static constexpr int kReplacedRole = Qt::UserRole + 7;  // its output replaced a file from before the run
  // The text key of what the row's tool tip says when it did not fail (a
  // file the run skips by its name).
  static constexpr int kNoteRole = Qt::UserRole + 8;
  // What became of a converted deep source's bits, as the job said it.
  static constexpr int kDepthNoteRole = Qt::UserRole + 9;
  // The list's fourth column: where a dry run would write each row.
  static constexpr int kOutputColumn = 3;
  // The fifth, shown first: each file's thumbnail (Options ▸ Thumbnails),
  // this many pixels a side.
  static constexpr int kThumbnailColumn = 4;
  static constexpr int kThumbnailSide = 40;

  MainWindow(TextLookup text, PictureLookup picture, const AppFonts& fonts);
  ~MainWindow() override;

  // Menus, shortcut, controls in their order, then the initial states.
  void BuildMainWindow(const WindowOptions& options, const QStringList& languageNames, int checkedLanguageId);

  QWidget* Control(int id) const { return controls_[static_cast<std::size_t>(id)]; }
  // Where control `id` is first placed in a working area of this size; id
  // kControlCount is the resize line. A relayout moves what follows the area
  // there and keeps fixed values as they are (the caption-fitted widths).
  static QRect ControlRect(int id, QSize area);
  QAction* MenuItem(int id) const;  // 0–4 and the language items from 5
  QMenu* OptionsMenu() const { return optionsMenu_; }
  // The Options menu's checkable item of a settings key; null when unknown.
  QAction* OptionAction(std::string_view settingsKey) const;
  // Whether the item is ticked; an unknown key answers false.
  bool OptionChecked(std::string_view settingsKey) const;
  // The item's value: 1 or 0 for a tick, the chosen value for a choice.
  std::int64_t OptionValue(std::string_view settingsKey) const;
  QTreeWidget* FileList() const { return list_; }
  QLineEdit* SourceField() const { return source_; }
  QLineEdit* DestinationText() const { return destination_; }
  QComboBox* FormatList() const { return formats_; }
  QProgressBar* Progress() const { return progress_; }
  QPushButton* ConvertButton() const { return convert_; }

  void AddFileRow(const QString& path, const QString& subFolder = {});
  // The folder's files in list order (with sub-folders when the option is
  // ticked, not through links, the destination's tree left out), a failed
  // row for each folder that could not be listed, and files named like
  // devices (Windows) with a note that they are skipped.
  void AddFolderFiles(const QString& folder, const QStringList& extensions);
  // Adds one file when its extension is in the list; false otherwise.
  bool AddSingleFile(const QString& path, const QStringList& extensions);
  void AddFilesByRequester();
  // File ▸ Add folder…: a folder requester; the folder is added as a drop.
  void AddFolderByRequester();
  QAction* AddFolderItem() const { return addFolderItem_; }
  // The source field's typed path (Enter or leaving the field): a folder or
  // file is added, a path that does not exist is named in the field's tool tip.
  void AddTypedSource();
  void DropOnList(const QStringList& paths);
  void DropOnDestination(const QStringList& paths);
  void DeleteSelected();
  void DeleteAll();

  void ApplyFormatRule(int format, FormatOccasion occasion);
  void EnterRunningState();
  void LeaveRunningState();
  void ApplyTexts();
  void LayoutControls();
  void CheckLanguage(int id);

  // What a run reads from the window once at its start.
  JobOptions ReadJobOptions() const;
  std::vector<std::string> RowPaths() const;
  // Per row: its folder below the folder it was added with ("" for files
  // added one by one), when "Keep folder structure" is ticked; else empty.
  std::vector<std::string> RowSubFolders() const;
  // The Options menu's Resize… item and background colours.
  QAction* ResizeItem() const { return resizeItem_; }
  const ResizeSpec& Resize() const { return resize_; }
  void SetResize(const ResizeSpec& plan);
  QLabel* ResizeLine() const { return resizeLine_; }
  std::int64_t Background() const { return background_; }
  void SetBackground(std::int64_t colour);
  QMenu* BackgroundMenu() const { return backgroundMenu_; }
  // Options ▸ Enlarge smaller pictures: the resize's upscale, kept in step.
  QAction* UpscaleItem() const { return upscaleItem_; }
  // Options ▸ Target file size…: bytes, 0 for none.
  QAction* TargetSizeItem() const { return targetSizeItem_; }
  std::int64_t TargetSize() const { return targetSize_; }
  void SetTargetSize(std::int64_t bytes);
  // Options ▸ Visual quality… and the button beside the quality slider: a
  // Butteraugli distance, 0 for none.
  QAction* VisualQualityItem() const { return visualQualityItem_; }
  QPushButton* VisualQualityButton() const { return visualQualityButton_; }
  double TargetDistance() const { return targetDistance_; }
  void SetTargetDistance(double distance);
  // Options ▸ Output names…: the name template, empty for the usual names.
  QAction* NameTemplateItem() const { return nameTemplateItem_; }
  const QString& NameTemplateText() const { return nameTemplate_; }
  void SetNameTemplate(const QString& pattern);
  // Options ▸ Edits…: crop, ratio, trim, pad, rotate and flip, with a
  // preview of the selected file (else the first of the list).
  QAction* EditsItem() const { return editsItem_; }
  QAction* PagesItem() const { return pagesItem_; }
  void SetPages(const PagesChoice& choice);
  const EditSpec& Edits() const { return edits_; }
  void SetEdits(const EditSpec& plan);
  QString PreviewPath() const;
  // Options ▸ Preview: the selected file before and after the settings, in
  // a window of its own kept up to date; null until first shown.
  PreviewWindow* Preview() const;
  void ShowPreview(bool shown);
  bool DryRun() const { return OptionChecked("DryRun"); }
  // The states Shutdown copies into the settings.
  WindowOptions CurrentOptions() const;
  // The depth selected: 1, 4, 8, 24, 32, or 0 when none.
  int SelectedDepth() const;
  void SelectDepth(int depth);  // 0 clears the selection

  // Presets. The folder of the user's preset files (beside the settings
  // file); the start-up sets it, else it is the program's own.
  void SetPresetFolder(const QString& folder);
  QString PresetFolderPath() const { return presetFolder_; }
  // Sets every control to the named preset (the user's file, else the
  // built-in one), ticks it in the Presets menu and shows its name in the
  // title. Values of the file that are not valid take their defaults, said
  // in a warning requester. False, changing nothing, for an unknown name.
  // Called by the Presets menu and by a start with a preset named.
  bool ApplyPreset(const QString& name);
  // The preset chosen last; empty when none was.
  QString ChosenPreset() const { return chosenPreset_; }
  // The window's choices as a preset: what "Save as preset…" writes.
  Preset CurrentPreset() const;
  // Saves the choices as the named preset (no question asked) and chooses
  // it; false when the name is refused or the file could not be written.
  bool SavePresetAs(const QString& name);
  // Presets ▸ Save as preset… and Manage presets…, with their requesters.
  void SavePresetByRequester();
  void ManagePresets();
  QMenu* PresetsMenu() const { return presetsMenu_; }
  // The menu's preset items anew (the folder's files may have changed).
  void RefreshPresetsMenu();

  // Job updates; GUI thread only (the job's observer marshals them here).
  void SetRowMarker(int row, const QString& imageName);
  void SelectRow(int row);
  void SetProgressValue(int value);
  // A failed row says why: a tool tip on its marker and file name. An empty
  // reason with `failed` false clears it.
  void SetRowFailure(int row, bool failed, bool loadFailed, const QString& reason, const QString& outputPath);
  // A converted row whose output replaced a file from before the run says so in its tool tip.
  void SetRowReplaced(int row, bool replaced);
  // A converted row's depth note ("16-bit kept") in its tool tip; empty clears it.
  void SetRowDepthNote(int row, const QString& note);
  // A dry run's output name in the fourth column; ShowOutputColumn(false)
  // hides the column and clears it.
  void SetRowOutput(int row, const QString& outputPath);
  void ShowOutputColumn(bool shown);
  // Every failed row of the list: its path, then why, one pair per row.
  QString FailureDetails() const;
  // Start-up: keeps the window inside the screen's available area. Where
  // the designed least size does not fit, the window may become smaller:
  // the file list gives up height down to a few rows, so the controls
  // below it, Convert among them, stay in view; only a screen smaller
  // still makes the content scroll.
  void FitToScreen(const QRect& available);
  // The smallest working area in which every control keeps its room.
  QSize LeastAreaSize() const;
  QScrollArea* Scroller() const { return scroller_; }
  // The thumbnails and facts of the rows, made in the background.
  ThumbnailLoader* Thumbnails() const { return thumbnails_; }
  // What the row's tool tip tells of its file: format, size, depth, frames,
  // profile, orientation, metadata and the output name the current settings give.
  QString FactsText(int row) const;

 signals:
  void menuChosen(int id);
  void convertPressed();
  void closeRequested();
  void jobFinished();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus(const QStringList& languageNames, int checkedLanguageId);
  void BuildControls();
  void ApplyInitialStates(const WindowOptions& options);
  void UpdateDitherByDepth();
  void SizeToCaption(QWidget* control);
  void ListEvent();
  void ChooseDestination();
  // The least size of the working area: the designed one, or less on a
  // screen that has less room (areaRoom_), never below LeastAreaSize().
  void ApplyAreaMinimum();
  void ComposeFailure(QTreeWidgetItem* item) const;
  void UpdateQualityGroup();
  void AskAndSetTargetDistance();
  void UpdateBitsItem(const OutputFormatInfo& info);
  void UpdateSummaryLine();
  void UpdateConvertCaption();
  QIcon MarkerIcon(const QString& name) const;
  void ShowThumbnails(bool shown);
  void RequestThumbnail(QTreeWidgetItem* item);
  void ThumbnailReady(const QString& path);
  QString RowOutputName(const QTreeWidgetItem* item) const;
  QString T(const char* key) const { return text_(QString::fromLatin1(key)); }
  void HookPreview();
  void SchedulePreview();

  TextLookup text_;
  PictureLookup picture_;
  AppFonts fonts_;
  bool running_ = false;
  mutable std::map<QString, QIcon> icons_;  // row markers by image name
  std::array<QWidget*, kControlCount> controls_{};
  std::array<QAction*, kMenuItemCount> menuItems_{};
  std::vector<QAction*> languageItems_;
  QMenu* fileMenu_ = nullptr;
  QMenu* optionsMenu_ = nullptr;
  QMenu* showMenu_ = nullptr;  // Options ▸ Show: the thumbnails, the preview
  std::vector<std::pair<std::string, QAction*>> optionActions_;  // in menu order; a submenu's own action for a choice
  std::map<std::string, std::vector<QAction*>> optionChoices_;  // the values of choice items, in menu order
  QAction* resizeItem_ = nullptr;
  QAction* upscaleItem_ = nullptr;
  QAction* targetSizeItem_ = nullptr;
  QAction* addFolderItem_ = nullptr;
  std::int64_t targetSize_ = 0;
  QAction* visualQualityItem_ = nullptr;
  QPushButton* visualQualityButton_ = nullptr;
  double targetDistance_ = 0;
  QAction* nameTemplateItem_ = nullptr;
  QString nameTemplate_;
  QAction* editsItem_ = nullptr;
  QAction* pagesItem_ = nullptr;
  PagesChoice pages_;
  EditSpec edits_;
  bool sourceTyped_ = false;  // the source field holds text the user typed
  // The folders the last source and destination requesters were left in.
  QString lastSourceFolder_;
  QString lastDestinationFolder_;
  QRect fittedTo_;  // the available area FitToScreen was given
  QSize areaRoom_;  // what that leaves for the working area; invalid: room enough
  QMenu* backgroundMenu_ = nullptr;
  std::vector<std::pair<std::int64_t, QAction*>> backgroundItems_;  // colour, item; the last is "Other…"
  QLabel* resizeLine_ = nullptr;  // under the format controls
  ResizeSpec resize_;
  std::int64_t background_ = 0xFFFFFF;
  QMenu* languageMenu_ = nullptr;
  QMenu* helpMenu_ = nullptr;
  // Presets: the menu, its two fixed items, the folder, the chosen name,
  // and the chosen preset's values that no control shows.
  QMenu* presetsMenu_ = nullptr;
  QAction* savePresetItem_ = nullptr;
  QAction* managePresetsItem_ = nullptr;
  QActionGroup* presetGroup_ = nullptr;
  std::vector<QAction*> presetItems_;
  QString presetFolder_;
  QString chosenPreset_;
  ExistingPolicy presetExisting_ = ExistingPolicy::Replace;
  bool presetSizeTag_ = false;
  // The chosen preset's JPEG scans and chroma, and its --optimize max with the time cap.
  bool presetProgressive_ = false;
  ChromaSubsampling presetSubsampling_ = ChromaSubsampling::Library;
  bool presetSmallestFiles_ = false;
  int presetOptimizeSeconds_ = JobOptions().optimizeSeconds;
  bool presetRawPreview_ = false;
  bool presetLosslessOnly_ = false;
  std::vector<std::string> presetSourceTypes_;
  std::vector<PrefsGroup> presetUnknown_;  // kept for a save of the chosen preset

  ThumbnailLoader* thumbnails_ = nullptr;
  // The thumbnail cells waiting for their picture, by path; they follow
  // their rows through sorting, and a row that goes leaves an invalid one.
  QHash<QString, QList<QPersistentModelIndex>> waitingCells_;
  QScrollArea* scroller_ = nullptr;  // holds area_: scrolls only when the screen is smaller than it
  QWidget* area_ = nullptr;
  QGroupBox* sourceFrame_ = nullptr;
  QLineEdit* source_ = nullptr;
  QPushButton* browseFiles_ = nullptr;
  FileListWidget* list_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* deleteAll_ = nullptr;
  QGroupBox* destinationFrame_ = nullptr;
  DestinationField* destination_ = nullptr;
  QPushButton* browseDestination_ = nullptr;
  QCheckBox* saveToSource_ = nullptr;
  QComboBox* formats_ = nullptr;
  QLabel* qualityLabel_ = nullptr;
  QLabel* depthLabel_ = nullptr;
  QLabel* ditherLabel_ = nullptr;
  QSlider* quality_ = nullptr;
  QLabel* qualityValue_ = nullptr;
  QCheckBox* dither_ = nullptr;
  std::array<QRadioButton*, 5> depths_{};
  QButtonGroup* depthGroup_ = nullptr;
  QCheckBox* qualityTag_ = nullptr;
  QCheckBox* depthTag_ = nullptr;
  QCheckBox* ditherTag_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* convert_ = nullptr;
  QPointer<PreviewWindow> preview_;  // a child: gone with the window
};

}  // namespace rastello
