#include "app/app_shell.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QScreen>
#include <QMetaObject>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "app/logo.h"
#include "app/qt_image.h"
#include "app/qt_text.h"
#include "app/requester.h"
#include "app/text_keys.h"
#include "convert/existing_outputs.h"
#include "formats/registration.h"

namespace rastello {

// The job's side of the window: every call comes from the job's thread and
// is carried over to the window's thread. The rows are the list's paths as
// they stood when the run started (the list is disabled meanwhile).
class JobBridge : public JobObserver {
 public:
  JobBridge(MainWindow* window, std::vector<std::string> paths, std::vector<std::string> subFolders, bool dryRun)
      : window_(window), paths_(std::move(paths)), subFolders_(std::move(subFolders)), dryRun_(dryRun) {}

  std::int64_t RowCount() override { return static_cast<std::int64_t>(paths_.size()); }
  std::string RowPath(std::int64_t row) override {
    return row >= 0 && row < RowCount() ? paths_[static_cast<std::size_t>(row)] : std::string();
  }
  std::string RowSubFolder(std::int64_t row) override {
    return row >= 0 && row < static_cast<std::int64_t>(subFolders_.size()) ? subFolders_[static_cast<std::size_t>(row)]
                                                                             : std::string();
  }
  void Progress(std::int64_t value) override {
    Post([window = window_, value] { window->SetProgressValue(static_cast<int>(value)); });
  }
  void RowStarted(std::int64_t row) override {
    Post([window = window_, row] {
      window->SetRowMarker(static_cast<int>(row), theme::kBulletBlue);
      window->SelectRow(static_cast<int>(row));
    });
  }
  void RowBegun(std::int64_t row) override {
    Post([window = window_, row] { window->SetRowMarker(static_cast<int>(row), theme::kBulletBlue); });
  }
  void KeepInView(std::int64_t row) override {
    Post([window = window_, row] { window->SelectRow(static_cast<int>(row)); });
  }
  void RowFinished(std::int64_t row, const RowResult& result) override {
    // A skipped row's output is there from an earlier run; a dry run's row
    // that would be converted is still waiting.
    const char* marker = result.outcome == JobOutcome::Converted ? (dryRun_ ? theme::kBulletGrey : theme::kBulletGreen)
                         : result.outcome == JobOutcome::Skipped    ? theme::kBulletGreen
                         : result.outcome == JobOutcome::SaveFailed ? theme::kBulletYellow
                                                                    : theme::kBulletRed;
    // Skipped is no failure: it has nothing to say after "could not be saved".
    const bool loadFailed = result.outcome == JobOutcome::LoadFailed;
    const bool failed = loadFailed || result.outcome == JobOutcome::SaveFailed;
    // The words are looked up on the window's thread: the language may change meanwhile.
    const bool replaced = result.replaced && !dryRun_;
    Post([window = window_, row, marker, failed, loadFailed, replaced, dryRun = dryRun_, reason = ToQString(result.reason),
          output = ToQString(result.outputPath),
          // The row's notes: what became of the bits, and a JPEG or source kept as it was.
          depth = ToQString(result.depthNote.empty() || result.keptNote.empty()
                                ? result.depthNote + result.keptNote
                                : result.depthNote + "; " + result.keptNote)] {
      window->SetRowMarker(static_cast<int>(row), marker);
      window->SetRowFailure(static_cast<int>(row), failed, loadFailed, reason, output);
      window->SetRowReplaced(static_cast<int>(row), replaced);
      window->SetRowDepthNote(static_cast<int>(row), depth);
      if (dryRun) window->SetRowOutput(static_cast<int>(row), output);
    });
  }
  void JobFinished() override {
    // Posted after the row updates above, so it is handled after them.
    QCoreApplication::postEvent(window_, new QEvent(MainWindow::kJobFinishedEvent));
  }

 private:
  template <typename F>
  void Post(F&& action) {
    QMetaObject::invokeMethod(window_, std::forward<F>(action), Qt::QueuedConnection);
  }

  MainWindow* window_;
  const std::vector<std::string> paths_;
  const std::vector<std::string> subFolders_;
  const bool dryRun_;
};

AppShell::AppShell() = default;

AppShell::~AppShell() {
  JoinJob();
  help_.Stop();
}

QString AppShell::Text(const QString& key) const { return CatalogText(catalog_, key.toStdString()); }

QImage AppShell::Picture(const QString& name) const {
  return TableImage(table_, theme_.ThemeImage(name.toStdString()));
}

bool AppShell::StartUp(const QStringList& arguments, const StartUpFolders& folders) {
  RegisterCodecs();
  settings_ = Settings{};
  fonts_ = MakeFonts();
  PrepareRequesterStyles(fonts_.message);
  LoadLogo(table_);

  const std::string programFolder =
      folders.programFolder.empty() ? ProgramFolder() : EnsureTrailingSeparator(folders.programFolder);
  const std::string userFolder = folders.userFolder.empty() ? UserFolder() : EnsureTrailingSeparator(folders.userFolder);
  state_.programFolder = ToQString(programFolder);
  state_.userFolder = ToQString(userFolder);
  startRequest_ = ParseStartArguments(arguments.mid(1));
  state_.startArguments = startRequest_.paths;
  if (!state_.startArguments.isEmpty()) state_.startArgument = state_.startArguments.first();

  const std::string locale = folders.localeName.empty() ? UserLocaleName() : folders.localeName;
  state_.settingsFolder = ToQString(ChooseSettingsFolder(settings_, programFolder, userFolder, locale));

  theme_.LoadTheme(table_, programFolder + kThemePackName);

  const std::string pack = programFolder + kLanguagePackName;
  const LanguageTable languages = ScanLanguages(pack);
  ChooseStartLanguage(languages, settings_);
  LoadLanguage(catalog_, pack, settings_.language);
  languages_ = BuildLanguageMenu(languages, settings_.language);

  RefreshRequesterStyleTexts();
  RefreshRequesterPictures([this](const QString& name) { return Picture(name); });

  window_ = std::make_unique<MainWindow>([this](const QString& key) { return Text(key); },
                                         [this](const QString& name) { return Picture(name); }, fonts_);
  WindowOptions options;
  options.fileType = settings_.fileType;
  options.quality = settings_.quality;
  options.bit = settings_.bit;
  options.dither = settings_.dither != 0;
  options.saveToSource = settings_.saveToSource != 0;
  options.addQuality = settings_.addQuality != 0;
  options.addBit = settings_.addBit != 0;
  options.addDither = settings_.addDither != 0;
  options.destination = ToQString(settings_.destination);
  options.windowWidth = settings_.windowWidth;
  options.windowHeight = settings_.windowHeight;
  options.options = settings_.options;
  options.resize = settings_.resize;
  options.background = settings_.background;
  options.targetSize = settings_.targetSize;
  options.targetDistance = settings_.targetDistance;
  options.nameTemplate = ToQString(settings_.nameTemplate);
  options.edits = settings_.edits;
  options.pages = {ParsePageSelection(settings_.pages).value_or(PageSelection()), static_cast<int>(settings_.dpi)};
  QStringList names;
  for (const LanguageInfo& item : languages_.items) names << ToQString(item.name);
  window_->BuildMainWindow(options, names, languages_.activeItem);
  window_->SetPresetFolder(ToQString(PresetFolderIn(FromQString(state_.settingsFolder))));
  window_->setWindowIcon(QIcon(QPixmap::fromImage(TableImage(table_, kLogoImage))));

  connect(window_.get(), &MainWindow::menuChosen, this, &AppShell::MenuChosen);
  connect(window_.get(), &MainWindow::convertPressed, this, [this] {
    if (state_.running) {
      RequestCancel();
    } else {
      StartConversion();
    }
  });
  connect(window_.get(), &MainWindow::closeRequested, this, [this] { ConfirmQuit(state_.running); });
  connect(window_.get(), &MainWindow::jobFinished, this,
          [this] { DeferWhileRequesterOpen([this] { FinishConversion(); }); });

  convertSoon_.setSingleShot(true);
  // Explorer starts the program once for each selected file: the run waits
  // until the starts of one right-click have come in.
  convertSoon_.setInterval(1500);
  connect(&convertSoon_, &QTimer::timeout, this, [this] {
    // Not for ever: a start that hangs must not hold the run back.
    if (startsPending_ && convertPostponed_ < 40 && startsPending_()) {
      ++convertPostponed_;
      convertSoon_.start(250);
      return;
    }
    convertPostponed_ = 0;
    convertSoon_.setInterval(1500);
    DeferWhileRequesterOpen([this] {
      if (!shutDown_ && !state_.running && window_->FileList()->topLevelItemCount() > 0) StartConversion(true);
    });
  });

  AddStartArguments();
  if (startRequest_.presetGiven || startRequest_.convert)
    QTimer::singleShot(0, this, [this] {
      if (!shutDown_) FollowRequest(startRequest_);
    });
  if (const QScreen* screen = QGuiApplication::primaryScreen()) window_->FitToScreen(screen->availableGeometry());
  window_->show();
  state_.quitRequested = false;
  return true;
}

void AppShell::AddStartArguments() { AddPaths(state_.startArguments, QString()); }

void AppShell::AddPaths(const QStringList& paths, const QString& workingFolder) {
  QStringList missing;
  for (const QString& argument : paths) {
    if (argument.isEmpty()) continue;
    const QFileInfo info = workingFolder.isEmpty() ? QFileInfo(argument) : QFileInfo(QDir(workingFolder), argument);
    // Rows show full paths, also for a relative argument.
    const QString path = info.absoluteFilePath();
    if (info.isDir()) {
      window_->AddFolderFiles(path, FullExtensionList());
    } else if (info.isFile()) {
      window_->AddSingleFile(path, FullExtensionList());  // other extensions: passed over, as in a drop
    } else {
      missing << QDir::toNativeSeparators(path);
    }
  }
  if (missing.isEmpty()) return;
  // Once the window is up; all of them in one requester.
  QTimer::singleShot(0, this, [this, missing] {
    if (shutDown_) return;
    ShowRequester(RequesterKind::Error, Text("tReqNOTFOUND") + "\\n" + missing.mid(0, 3).join('\n') +
                                            (missing.size() > 3 ? QStringLiteral("\n…") : QString()),
                  missing.size() > 3 ? missing.join('\n') : QString());
  });
}

void AppShell::OpenRequest(const StartRequest& request, const QString& workingFolder) {
  if (!window_ || shutDown_) return;
  if (state_.running) {
    waitingRequests_.emplace_back(request, workingFolder);
    return;
  }
  if (request.convert) DropConvertedRows();
  AddPaths(request.paths, workingFolder);
  window_->show();
  window_->raise();
  window_->activateWindow();
  FollowRequest(request);
}

void AppShell::FollowRequest(const StartRequest& request) {
  // With an unknown preset nothing is converted: the user meant other options.
  if (request.presetGiven && !ApplyStartPreset(request.preset)) return;
  if (request.convert) {
    convertPostponed_ = 0;
    convertSoon_.start(1500);
  }
}

bool AppShell::ApplyStartPreset(const QString& name) {
  if (window_->ApplyPreset(name)) return true;
  ShowRequester(RequesterKind::Error, Text(text::kReqUnknownPreset).replace("%1", name));
  return false;
}

void AppShell::DropConvertedRows() {
  QTreeWidget* list = window_->FileList();
  for (int row = list->topLevelItemCount() - 1; row >= 0; --row)
    if (list->topLevelItem(row)->data(0, MainWindow::kMarkerRole).toString() == QLatin1String(theme::kBulletGreen))
      delete list->takeTopLevelItem(row);
}

void AppShell::RefreshRequesterStyleTexts() {
  RefreshRequesterTexts(Text("tGenMESSAGE"), Text("tGenOK"), Text("tGenNO"), Text("tGenYES"));
  SetRequesterDetailsCaption(Text("tReqDETAILS"));
  LoadQtTranslations();
}

void AppShell::LoadQtTranslations() {
  if (qtTexts_) QCoreApplication::removeTranslator(qtTexts_.get());
  qtTexts_ = std::make_unique<QTranslator>();
  // "de_DE" finds qt_de_DE.qm or qt_de.qm; English needs none.
  const QString language = ToQString(settings_.language);
  // Qt's own place, then "translations" beside the program: the Windows folder
  // brings qtbase's texts along (qt_*.qm would want the other Qt modules' too).
  if (!language.isEmpty() && !language.startsWith("en") &&
      (qtTexts_->load("qt_" + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
       qtTexts_->load("qtbase_" + language, ToQString(ProgramFolder()) + "translations")))
    QCoreApplication::installTranslator(qtTexts_.get());
}

int AppShell::Run() {
  if (!state_.quitRequested) {
    loopRunning_ = true;
    QApplication::exec();
    loopRunning_ = false;
  }
  Shutdown();
  return 0;
}

void AppShell::MenuChosen(int id) {
  switch (id) {
    case 0: window_->AddFilesByRequester(); break;
    case 1: ConfirmQuit(false); break;
    case 2: OpenHelp(); break;
    case 3: ShowAbout(); break;
    case 4: OpenWeb(); break;
    default: SwitchLanguage(id); break;
  }
}

void AppShell::StartConversion(bool withoutAsking) {
  if (state_.running) return;
  // A hand-edited format number leaves the list without a choice; nothing
  // is converted into a format the user did not pick.
  if (!OutputFormatFromIndex(window_->FormatList()->currentIndex())) return;
  if (!window_->Control(9)->property("checked").toBool()) {
    const QString destination = EnsureTrailingSeparator(window_->DestinationText()->text());
    window_->DestinationText()->setText(destination);
    if (!QFileInfo(destination).isDir()) {
      ShowRequester(RequesterKind::Error, Text("tReqERRORPATH"));
      return;
    }
  }
  const bool dryRun = window_->DryRun();
  std::vector<std::string> paths = window_->RowPaths();
  std::vector<std::string> subFolders = window_->RowSubFolders();
  JobOptions options = window_->ReadJobOptions();
  if (withoutAsking && ExistingPolicyOf(options) == ExistingPolicy::Replace) options.existing = ExistingPolicy::KeepBoth;
  if (!dryRun && !withoutAsking && !AskAboutEarlierResults(options, paths, subFolders)) return;

  QTreeWidget* list = window_->FileList();
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    window_->SetRowMarker(row, theme::kBulletGrey);
    window_->SetRowFailure(row, false, false, QString(), QString());
    window_->SetRowReplaced(row, false);
    window_->SetRowDepthNote(row, QString());
  }
  window_->Progress()->setMaximum(list->topLevelItemCount());
  window_->ShowOutputColumn(dryRun);
  window_->EnterRunningState();
  state_.running = true;
  state_.cancelled = false;

  bridge_ = std::make_unique<JobBridge>(window_.get(), std::move(paths), std::move(subFolders), dryRun);
  job_ = std::make_unique<ConversionJob>(table_, *bridge_, options);
  job_->cancel.store(false);
  job_->dryRun = dryRun;
  jobThread_ = std::thread([job = job_.get()] { job->Run(); });
}

bool AppShell::AskAboutEarlierResults(JobOptions& options, const std::vector<std::string>& paths,
                                      const std::vector<std::string>& subFolders) {
  // A skipping run leaves earlier results alone; it has nothing to ask.
  if (ExistingPolicyOf(options) != ExistingPolicy::Replace) return true;
  const std::vector<std::string> replaced = ReplacedOutputs(paths, options, subFolders);
  if (replaced.empty()) return true;
  const QString message =
      replaced.size() == 1 ? Text(text::kReqReplaceOne)
                           : Text(text::kReqReplaceMany).replace("%1", QString::number(replaced.size()));
  QStringList details;
  for (const std::string& path : replaced)
    details << QDir::toNativeSeparators(ToQString(path));
  switch (ShowChoiceRequester(RequesterKind::Question, message, Text(text::kGenCancel), Text(text::kReqReplace),
                              Text(text::kReqKeepBoth), details.join('\n'))) {
    case 1: return true;
    case 2: options.existing = ExistingPolicy::KeepBoth; return true;
    default: return false;
  }
}

void AppShell::RequestCancel() {
  if (!job_) return;
  job_->Hold();
  if (ShowRequester(RequesterKind::Question, Text("tReqCANCEL"))) {
    job_->Cancel();
    state_.cancelled = true;
  }
  job_->LetRun();
}

void AppShell::JoinJob() {
  if (jobThread_.joinable()) jobThread_.join();
}

QString AppShell::ReportText(std::int64_t processed, std::int64_t loadFailures, std::int64_t saveFailures,
                             std::int64_t rows, std::optional<std::int64_t> skipped) const {
  QString report = state_.cancelled ? Text("tReqCANCELLED") : Text("tReqFINISHED");
  report += "\\n\\n";
  report += Text("tInfoFILESPROCESSED") + '\t' + QString::number(processed) + '\\' + QString::number(rows);
  report += "\\n" + Text("tInfoERRORLOAD") + '\t' + QString::number(loadFailures) + ' ' + Text("tInfoFILES");
  report += "\\n" + Text("tInfoERRORSAVE") + '\t' + QString::number(saveFailures) + ' ' + Text("tInfoFILES");
  if (skipped) report += "\\n" + Text("tInfoSKIPPED") + '\t' + QString::number(*skipped) + ' ' + Text("tInfoFILES");
  return report;
}

void AppShell::FinishConversion() {
  if (!state_.running || !job_) return;
  JoinJob();
  job_->cancel.store(false);
  state_.running = false;
  window_->LeaveRunningState();
  const std::optional<std::int64_t> skipped =
      job_->Options().skipExisting ? std::optional<std::int64_t>(job_->skipped.load()) : std::nullopt;
  QString report = ReportText(job_->processed.load(), job_->loadFailures.load(), job_->saveFailures.load(),
                              window_->FileList()->topLevelItemCount(), skipped);
  if (job_->dryRun) report += "\\n\\n" + Text("tInfoDRYRUN");
  job_.reset();
  bridge_.reset();
  // The failed rows with their reasons behind a "Details…" button.
  ShowRequester(RequesterKind::Info, report, window_->FailureDetails());
  state_.cancelled = false;
  // Files handed over meanwhile: a list and a run of their own.
  std::vector<std::pair<StartRequest, QString>> waiting;
  waiting.swap(waitingRequests_);
  for (const auto& [request, folder] : waiting) OpenRequest(request, folder);
}

void AppShell::ConfirmQuit(bool duringRun) {
  if (!duringRun || !job_) {
    // With no run and nothing listed there is nothing to lose: the program
    // closes at once, as a Windows user expects of the close box.
    if (window_->FileList()->topLevelItemCount() == 0 || ShowRequester(RequesterKind::Warning, Text("tReqSURETOEXIT")))
      state_.quitRequested = true;
  } else {
    job_->Hold();
    const bool yes = ShowRequester(RequesterKind::Warning, Text("tReqINPROGRESSQUIT"));
    if (yes) {
      job_->Cancel();
      state_.cancelled = true;
    }
    job_->LetRun();
    if (!yes) return;
    QThread::msleep(100);
    state_.quitRequested = true;
  }
  // Outside the loop (tests) an exit would end every later event loop at once.
  if (state_.quitRequested && loopRunning_) QCoreApplication::exit(0);
}

void AppShell::Shutdown() {
  if (shutDown_ || !window_) return;
  shutDown_ = true;
  // Never end while the job is writing: it stops beginning rows once
  // cancelled, so this waits for the row in progress at most.
  if (job_) job_->Cancel();
  JoinJob();

  const WindowOptions options = window_->CurrentOptions();
  settings_.fileType = options.fileType;
  settings_.quality = options.quality;
  if (options.bit != 0) settings_.bit = options.bit;
  settings_.dither = options.dither;
  settings_.saveToSource = options.saveToSource;
  settings_.addQuality = options.addQuality;
  settings_.addBit = options.addBit;
  settings_.addDither = options.addDither;
  settings_.destination = FromQString(options.destination);
  settings_.windowWidth = options.windowWidth;
  settings_.windowHeight = options.windowHeight;
  for (const auto& [key, value] : options.options) settings_.options[key] = value;
  settings_.resize = options.resize;
  settings_.background = options.background;
  settings_.targetSize = options.targetSize;
  settings_.targetDistance = options.targetDistance;
  settings_.nameTemplate = FromQString(options.nameTemplate);
  settings_.edits = options.edits;
  settings_.pages = PageSelectionText(options.pages.pages);
  settings_.dpi = options.pages.dpi;
  SaveSettings(settings_, FromQString(state_.settingsFolder));

  help_.Stop();
  window_->hide();
}

void AppShell::EndOnStopRequest(const std::atomic<bool>& stop) {
  // Polled: nothing but an atomic store is safe inside a signal handler.
  stopWatch_.setInterval(100);
  stopWatch_.disconnect();
  connect(&stopWatch_, &QTimer::timeout, this, [this, &stop] {
    if (!stop.load() || state_.quitRequested) return;
    if (job_) {
      job_->Cancel();
      state_.cancelled = true;
    }
    state_.quitRequested = true;
    // Also ends a requester's loop; Run() then shuts down.
    if (loopRunning_) QCoreApplication::exit(0);
  });
  stopWatch_.start();
}

void AppShell::SwitchLanguage(int id) {
  if (!rastello::SwitchLanguage(languages_, id, catalog_, settings_,
                                FromQString(state_.programFolder) + kLanguagePackName))
    return;
  window_->CheckLanguage(languages_.activeItem);
  window_->ApplyTexts();
  RefreshRequesterStyleTexts();
}

void AppShell::OpenHelp() {
  help_.OpenHelp(state_.programFolder, HelpFilePath(state_.programFolder, Text("tLangFileLANGID")));
}

void AppShell::ShowAbout() {
  AboutContent content;
  content.title = Text("tAboutTITLE");
  content.codeLine = Text("tAboutCODE");
  content.okText = Text("tGenOK");
  content.logo = TableImage(table_, kLogoImage);
  content.titleFont = fonts_.title;
  content.textFont = fonts_.text;
  content.thirdPartyText = Text("tAboutTHIRDPARTY");
  content.noNoticesText = Text("tAboutNONOTICES");
  content.noticesPath = state_.programFolder + kNoticesFileName;
  rastello::ShowAbout(window_.get(), content);
}

}  // namespace rastello
