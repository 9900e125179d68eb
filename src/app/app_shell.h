#pragma once
// The program's main thread: start-up, the running/idle life of a
// conversion, the report, quitting and shutdown.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTranslator>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/help_about.h"
#include "app/language.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "app/theme.h"
#include "convert/conversion_job.h"
#include "core/image.h"

namespace rastello {

struct ShellState {
  QString programFolder;   // ends with the separator
  QString userFolder;      // ends with the separator; may be empty
  QString settingsFolder;  // where the settings were read and are written
  QString startArgument;     // the first of startArguments
  QStringList startArguments;  // every file and folder named at start, quotes removed
  bool running = false;
  bool cancelled = false;
  bool quitRequested = false;
};

// Where start-up looks; tests point these at their own folders.
struct StartUpFolders {
  std::string programFolder;  // empty: the executable's folder
  std::string userFolder;     // empty: the per-user folder
  std::string localeName;     // empty: the user's locale
};

class JobBridge;

class AppShell : public QObject {
  Q_OBJECT
 public:
  AppShell();
  ~AppShell() override;

  // Start-up up to the shown window. False when the window cannot be made.
  bool StartUp(const QStringList& arguments, const StartUpFolders& folders = {});
  // The event loop until a quit is confirmed, then Shutdown. Answers 0.
  int Run();

  // Without asking: an earlier run's results are kept (Keep both), as a
  // conversion started from a file manager's menu wants.
  void StartConversion(bool withoutAsking = false);
  // A later start's files, handed over by it (relative paths are taken
  // from its working folder): they join the list, its preset is applied
  // and with --convert the list is converted. During a run they wait for
  // its end.
  void OpenRequest(const StartRequest& request, const QString& workingFolder = QString());
  // Sets every control as the named preset says; false (after telling the
  // user) when there is no such preset.
  bool ApplyStartPreset(const QString& name);
  // Asked before a --convert run begins: while it answers true (later
  // starts are still handing over their files) the run waits for them.
  void SetStartsPendingCheck(std::function<bool()> check) { startsPending_ = std::move(check); }
  void RequestCancel();
  void FinishConversion();
  void ConfirmQuit(bool duringRun);
  void Shutdown();
  // Once `stop` is set (a signal, see InstallStopSignals), the program ends
  // as after a confirmed quit, without asking: the row in progress finishes,
  // the settings are written.
  void EndOnStopRequest(const std::atomic<bool>& stop);
  void SwitchLanguage(int id);
  void OpenHelp();
  void ShowAbout();
  void MenuChosen(int id);

  // The report text of the run that just ended; the skipped count only for
  // a run that skips files already converted.
  QString ReportText(std::int64_t processed, std::int64_t loadFailures, std::int64_t saveFailures,
                     std::int64_t rows, std::optional<std::int64_t> skipped = std::nullopt) const;
  QString Text(const QString& key) const;
  QImage Picture(const QString& name) const;

  MainWindow* Window() const { return window_.get(); }
  ShellState& State() { return state_; }
  Settings& CurrentSettings() { return settings_; }
  const LanguageMenu& Languages() const { return languages_; }
  HelpViewer& Help() { return help_; }
  // The running job, for tests; null while idle.
  ConversionJob* Job() const { return job_.get(); }

 private:
  void AddStartArguments();
  void AddPaths(const QStringList& paths, const QString& workingFolder);
  void FollowRequest(const StartRequest& request);
  // Rows the last run converted, before a menu's new files are converted.
  void DropConvertedRows();
  // Before a run that would replace files from an earlier one: Replace
  // keeps the options, Keep both numbers the new results past them; false
  // when the user cancels.
  bool AskAboutEarlierResults(JobOptions& options, const std::vector<std::string>& paths,
                              const std::vector<std::string>& subFolders);
  void RefreshRequesterStyleTexts();
  // Qt's own texts (file requesters, standard buttons) in the active language.
  void LoadQtTranslations();
  void JoinJob();

  ShellState state_;
  Settings settings_;
  Catalog catalog_;
  LanguageMenu languages_;
  ImageTable table_;
  ThemeImages theme_;
  AppFonts fonts_;
  std::unique_ptr<MainWindow> window_;
  HelpViewer help_;
  std::unique_ptr<JobBridge> bridge_;
  std::unique_ptr<ConversionJob> job_;
  std::thread jobThread_;
  QTimer stopWatch_;
  std::unique_ptr<QTranslator> qtTexts_;
  StartRequest startRequest_;
  // Starts handed over during a run, with their working folders.
  std::vector<std::pair<StartRequest, QString>> waitingRequests_;
  // A --convert run begins once the starts of one right-click have come in.
  QTimer convertSoon_;
  std::function<bool()> startsPending_;
  int convertPostponed_ = 0;
  bool shutDown_ = false;
  bool loopRunning_ = false;
};

}  // namespace rastello
