#pragma once
// rastello-convert: the conversion job from the command line.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "convert/job_options.h"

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
  std::string combinePath;  // one multipage TIFF of every converted picture; empty: none
};

struct ParsedCommandLine {
  enum class Action { Convert, Help, Version, UsageError };
  Action action = Action::Convert;
  std::string error;  // for UsageError: one line naming the problem
  // Options given that change nothing here, each in one line; the run goes on.
  std::vector<std::string> warnings;
  CliOptions options;
};

// Arguments without the program name. Checks everything that can be checked
// before a file is touched (the destination folder's existence included).
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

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

std::string UsageText();
std::string VersionText();

// The whole program. Exit status: 0 every file converted, 1 a load or save
// failure or an interrupted run, 2 a usage error. `stop` is set by Ctrl-C.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const std::atomic<bool>& stop, bool errIsTerminal);

}  // namespace rastello::cli
