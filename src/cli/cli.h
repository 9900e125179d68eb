#pragma once
// rastello-convert: the conversion job from the command line.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "convert/conversion_job.h"
#include "convert/job_options.h"
#include "convert/preset.h"

namespace rastello::cli {

inline constexpr std::string_view kProgramName = "rastello-convert";

enum class ProgressMode { Auto, On, Off };

struct CliOptions {
  JobOptions job;                  // destination ends with "/" when given
  std::vector<std::string> paths;  // files and folders, as given
  bool recursive = false;
  int workers = 0;  // 0: the number of cores
  std::uint64_t memoryBudget = 0;  // bytes; 0: from the machine's memory
  ProgressMode progress = ProgressMode::Auto;
  bool keepTree = false;   // outputs in the folders below -o that match the sources'
  bool dryRun = false;     // print "SOURCE -> OUTPUT", write nothing
  std::string reportPath;  // JSON Lines report; "-" for standard output
  // --watch: the folder whose new pictures are converted until Ctrl-C
  // (paths stays empty), and --after move:DIR, where each done source goes.
  std::string watchFolder;
  std::string afterMoveTo;
  // Presets: the lower-case extensions of the sources taken (--only; empty:
  // every picture), and the name this command line's options are saved under.
  std::vector<std::string> sourceTypes;
  std::string savePreset;
  // What the last --preset's file holds that this program does not know:
  // saved again with it.
  std::vector<PrefsGroup> presetUnknown;
  std::string combinePath;  // one multipage TIFF of every converted picture; empty: none
};

struct ParsedCommandLine {
  enum class Action { Convert, Help, Version, UsageError, ListPresets, ShowPreset };
  Action action = Action::Convert;
  std::string error;  // for UsageError: one line naming the problem
  // Options given that change nothing here, each in one line; the run goes on.
  std::vector<std::string> warnings;
  CliOptions options;
  // ListPresets: every name; ShowPreset: the preset's option line.
  std::vector<std::string> presetNames;
  std::string presetLine;
};

// Arguments without the program name. Checks everything that can be checked
// before a file is touched (the destination folder's existence included).
// "--preset NAME" stands for the preset's options at its place, so options
// after it override it. Presets are looked up in `presetFolder` (the
// program's presets folder when not given).
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& presetFolder);

// The preset the command line's options make (the destination made absolute).
Preset PresetOf(const CliOptions& options);
// The rows whose extension is one of `types` (all when empty); folders that
// could not be listed stay.
void KeepSourceTypes(const std::vector<std::string>& types, std::vector<std::string>& sources,
                     std::vector<std::string>* subFolders);

// The rows of the run, in order: a file (or a missing path) as given; a
// folder's files whose extension is accepted, sorted by name, with its
// sub-folders' files too when recursive, and a row (the folder's path with a
// separator at its end) for each folder that could not be listed. With
// `subFolders`, each row's folder relative to the folder argument it came
// from ("" for files named directly and a folder's own files, else ending
// with "/"). A recursive walk leaves out the `destination` folder and what
// lies below it, unless the folder argument itself is there. On Windows
// "*" and "?" in an argument are expanded first; a pattern that matches
// nothing stays a row of its own.
std::vector<std::string> GatherSources(const std::vector<std::string>& paths, bool recursive,
                                       std::vector<std::string>* subFolders = nullptr,
                                       const std::string& destination = {});

// The report's line for a finished row (converted rows give no reason).
std::string ReportLineFor(const std::string& source, const RowResult& result, bool dryRun);

// --watch: converts what appears in the folder until `stop` (watch.cpp).
int RunWatch(const CliOptions& options, std::ostream& out, std::ostream& err, const std::atomic<bool>& stop);

std::string UsageText();
std::string VersionText();

// The whole program. Exit status: 0 every file converted, 1 a load or save
// failure or an interrupted run, 2 a usage error. `stop` is set by Ctrl-C.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const std::atomic<bool>& stop, bool errIsTerminal);

}  // namespace rastello::cli
