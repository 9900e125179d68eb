#include "cli/cli.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <sstream>

#include "convert/batch.h"
#include "convert/destination_folder.h"
#include "convert/folder_order.h"
#include "convert/memory_budget.h"
#include "formats/formats.h"
#include "convert/target_size.h"
#include "core/codec_threads.h"
#include "core/failure.h"
#include "core/safe_output.h"
#include "core/native_path.h"
#include "readers/load_picture.h"

namespace rastello::cli {
namespace {

constexpr std::string_view kProgram = kProgramName;
// More threads than this buy nothing for converting files.
constexpr int kMaxWorkers = 256;

// The folder's files in the window's order (by name, numbers as numbers);
// sub-folders (not symbolic links to folders, which could loop) when
// recursive, but not the ones `leaveOut` holds. `relative` is the folder's
// path below the folder argument.
void AddFolder(const std::filesystem::path& folder, bool recursive, const std::string& relative,
               const DestinationFolder* leaveOut, std::vector<std::string>& sources,
               std::vector<std::string>* subFolders) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  std::sort(entries.begin(), entries.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
    return NaturalNameLess(Utf8FromPath(a.filename()), Utf8FromPath(b.filename()));
  });
  for (const std::filesystem::path& entry : entries) {
    std::error_code statusError;
    const auto status = std::filesystem::status(entry, statusError);
    if (std::filesystem::is_directory(status)) {
      if (recursive && !std::filesystem::is_symlink(std::filesystem::symlink_status(entry, statusError)) &&
          !(leaveOut && leaveOut->Holds(entry)))
        AddFolder(entry, recursive, relative + Utf8FromPath(entry.filename()) + "/", leaveOut, sources, subFolders);
    } else if (std::filesystem::is_regular_file(status) &&
               IsAcceptedExtension(PictureExtension(Utf8FromPath(entry.filename())), FolderExtensions())) {
      sources.push_back(Utf8FromPath(entry));
      if (subFolders) subFolders->push_back(relative);
    }
  }
}

// Rows finish in any order; their lines are written in list order.
class InListOrder {
 public:
  explicit InListOrder(std::ostream& out) : out_(out) {}
  void Add(std::int64_t row, std::string line) {
    const auto index = static_cast<std::size_t>(row);
    if (index >= waiting_.size()) waiting_.resize(index + 1);
    waiting_[index] = std::move(line);
    for (; next_ < waiting_.size() && waiting_[next_]; ++next_) {
      out_ << *waiting_[next_];
      waiting_[next_].reset();
    }
    out_.flush();
  }

 private:
  std::ostream& out_;
  std::vector<std::optional<std::string>> waiting_;
  std::size_t next_ = 0;
};

// Text as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      json += escaped;
      ++i;
    } else if (c < 0x80) {
      json += static_cast<char>(c);
      ++i;
    } else {
      // The length of a well-formed sequence starting here, or 0.
      std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      for (std::size_t k = 1; k < length; ++k)
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 0;
      if (length == 3) {
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) length = 0;  // overlong, surrogate
      } else if (length == 4) {
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) length = 0;  // overlong, beyond U+10FFFF
      }
      if (length == 0) {
        json += "\xEF\xBF\xBD";
        ++i;
      } else {
        json.append(text.substr(i, length));
        i += length;
      }
    }
  }
  json += '"';
  return json;
}

std::string_view ReportOutcome(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Converted: return "converted";
    case JobOutcome::LoadFailed: return "load_failed";
    case JobOutcome::SaveFailed: return "save_failed";
    case JobOutcome::Skipped: return "skipped";
  }
  return "unknown";
}

std::string Milliseconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ms);
  return text;
}

std::string ReportLine(const std::string& source, const RowResult& result) {
  return "{\"source\":" + JsonString(source) + ",\"output\":" + JsonString(result.outputPath) +
         ",\"outcome\":\"" + std::string(ReportOutcome(result.outcome)) + "\",\"reason\":" +
         JsonString(result.outcome == JobOutcome::Converted ? std::string() : result.reason) +
         ",\"width\":" + std::to_string(result.width) + ",\"height\":" + std::to_string(result.height) +
         ",\"milliseconds\":" + Milliseconds(result.milliseconds) +
         ",\"replaced\":" + (result.replaced ? "true" : "false") + "}\n";
}

// The progress bar and the failure lines share stderr.
class Reporter {
 public:
  Reporter(std::ostream& err, bool showProgress, std::int64_t total)
      : err_(err), showProgress_(showProgress && total > 0), total_(total) {}

  void RowFinished(const std::string& source, const RowResult& result) {
    std::lock_guard lock(lock_);
    ++finished_;
    if (!result.warning.empty()) {
      ClearBar();
      err_ << source << ": warning: " << result.warning << '\n';
    }
    if (result.outcome != JobOutcome::Converted && result.outcome != JobOutcome::Skipped) {
      ClearBar();
      if (result.outcome == JobOutcome::LoadFailed)
        err_ << source << ": cannot read: " << result.reason << '\n';
      else
        err_ << source << ": cannot write " << result.outputPath << ": " << result.reason << '\n';
    }
    DrawBar();
  }

  // Rows waiting for memory; called with the gate's lock held, never with ours.
  void Waiting(std::int64_t waiting) {
    std::lock_guard lock(lock_);
    waiting_ = waiting;
    DrawBar();
  }

  // A line of the run's text (on stdout or stderr), clear of the bar.
  void Print(std::ostream& stream, const std::string& text) {
    if (text.empty()) return;
    std::lock_guard lock(lock_);
    ClearBar();
    stream << text << std::flush;
    DrawBar();
  }

  void Done() {
    std::lock_guard lock(lock_);
    ClearBar();
  }

 private:
  static constexpr int kBarWidth = 30;

  void DrawBar() {
    if (!showProgress_) return;
    const int filled = static_cast<int>(finished_ * kBarWidth / total_);
    std::string next(1, '[');
    next.append(static_cast<std::size_t>(filled), '#');
    next.append(static_cast<std::size_t>(kBarWidth - filled), '-');
    next += "] " + std::to_string(finished_) + '/' + std::to_string(total_);
    if (waiting_ > 0) next += ", " + std::to_string(waiting_) + " waiting for memory";
    // Blanks cover the rest of a longer line drawn before.
    const std::size_t shown = next.size();
    if (bar_.size() > next.size()) next.append(bar_.size() - next.size(), ' ');
    err_ << '\r' << next << std::flush;
    next.resize(shown);
    bar_ = std::move(next);
  }

  void ClearBar() {
    if (!showProgress_ || bar_.empty()) return;
    err_ << '\r' << std::string(bar_.size(), ' ') << '\r';
    bar_.clear();
  }

  std::ostream& err_;
  const bool showProgress_;
  const std::int64_t total_;
  std::int64_t finished_ = 0;
  std::int64_t waiting_ = 0;
  std::string bar_;
  std::mutex lock_;  // rows finish and rows wait on different threads
};

}  // namespace

std::vector<std::string> GatherSources(const std::vector<std::string>& paths, bool recursive,
                                       std::vector<std::string>* subFolders, const std::string& destination) {
  std::vector<std::string> sources;
  const DestinationFolder leaveOut = recursive ? DestinationFolder(destination) : DestinationFolder();
  for (const std::string& path : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(PathFromUtf8(path), ec)) {
      // A folder named inside the destination was asked for: it is walked whole.
      AddFolder(PathFromUtf8(path), recursive, "", leaveOut.Holds(path) ? nullptr : &leaveOut, sources, subFolders);
    } else {
      sources.push_back(path);  // a missing path becomes a row that fails to load
      if (subFolders) subFolders->emplace_back();
    }
  }
  return sources;
}

namespace {

// A report or text that could not be written (a full disk, a closed pipe)
// is a failure of the run, not something to pass over in silence.
int CheckedStatus(std::ostream& out, std::ostream& err, int status) {
  out.flush();
  if (out) return status;
  err << kProgram << ": cannot write to standard output\n";
  return status == 0 ? 1 : status;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const std::atomic<bool>& stop, bool errIsTerminal) {
  const ParsedCommandLine parsed = ParseCommandLine(args);
  switch (parsed.action) {
    case ParsedCommandLine::Action::Help: out << UsageText(); return CheckedStatus(out, err, 0);
    case ParsedCommandLine::Action::Version: out << VersionText(); return CheckedStatus(out, err, 0);
    case ParsedCommandLine::Action::UsageError: err << kProgram << ": " << parsed.error << '\n'; return 2;
    case ParsedCommandLine::Action::Convert: break;
  }
  const CliOptions& o = parsed.options;
  const auto wallStart = std::chrono::steady_clock::now();
  std::vector<std::string> subFolders;
  const std::vector<std::string> sources =
      GatherSources(o.paths, o.recursive, o.keepTree && !o.job.saveToSource ? &subFolders : nullptr,
                    o.job.saveToSource ? std::string() : o.job.destination);
  int workers = o.workers > 0 ? o.workers : UsableCores();
  workers = std::min(workers, kMaxWorkers);
  const bool progress = o.progress == ProgressMode::On || (o.progress == ProgressMode::Auto && errIsTerminal);

  // With the report on standard output, every text goes to stderr.
  const bool reportToStdout = o.reportPath == "-";
  std::ostream& text = reportToStdout ? err : out;
  SafeOutputFile reportFile;
  if (!o.reportPath.empty() && !reportToStdout && !reportFile.Open(o.reportPath)) {
    err << kProgram << ": cannot write the report " << o.reportPath << ": " << DescribeLastFailure() << '\n';
    return 1;
  }
  std::ostringstream reportBuffer;  // the file's lines, written as the rows come in order
  std::ostream& reportStream = reportToStdout ? out : static_cast<std::ostream&>(reportBuffer);
  InListOrder reportLines(reportStream);
  InListOrder dryRunLines(text);
  std::ostringstream replacedBuffer;  // "replaced" lines, in list order
  InListOrder replacedLines(replacedBuffer);

  Reporter reporter(err, progress, static_cast<std::int64_t>(sources.size()));
  BatchSettings settings;
  settings.workers = workers;
  settings.memoryBudget = o.memoryBudget;
  settings.waitingForMemory = [&](std::int64_t waiting) { reporter.Waiting(waiting); };
  settings.subFolders = std::move(subFolders);
  settings.dryRun = o.dryRun;
  const JobCounts counts = ConvertBatch(
      sources, o.job, settings, stop,
      [&](std::int64_t row, const std::string& source, const RowResult& result) {
        // The output's path as the row names it (and the report gives it).
        const std::string replaced =
            result.replaced ? (o.dryRun ? "would replace " : "replaced ") + result.outputPath + " (from before this run)\n"
                            : std::string();
        if (o.dryRun) {
          dryRunLines.Add(row, source + " -> " +
                                   (result.outcome == JobOutcome::LoadFailed ? "(cannot read: " + result.reason + ")"
                                    : result.outcome == JobOutcome::Skipped  ? "(skipped: " + result.outputPath + " exists)"
                                                                             : result.outputPath) +
                                   "\n" + replaced);
        } else {
          reporter.RowFinished(source, result);
          replacedLines.Add(row, replaced);
          reporter.Print(text, replacedBuffer.str());
          replacedBuffer.str({});
        }
        if (!o.reportPath.empty()) {
          reportLines.Add(row, ReportLine(source, result));
          if (!reportToStdout) {
            reportFile.Write(reportBuffer.str());
            reportBuffer.str({});
          }
        }
      });
  reporter.Done();
  const auto total = static_cast<std::int64_t>(sources.size());
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
  // Nothing to convert is a failed run: a script must not take it for success.
  if (sources.empty()) err << kProgram << ": no picture files in the given folders\n";
  if (counts.processed < total)
    err << kProgram << ": interrupted; " << total - counts.processed << " files not begun\n";
  bool reportFailed = false;
  if (!o.reportPath.empty()) {
    reportStream << "{\"processed\":" << counts.processed << ",\"load_failures\":" << counts.loadFailures
                 << ",\"save_failures\":" << counts.saveFailures << ",\"skipped\":" << counts.skipped
                 << ",\"wall_milliseconds\":" << Milliseconds(wall) << "}\n";
    if (!reportToStdout && (!reportFile.Write(reportBuffer.str()) || !reportFile.Commit())) {
      err << kProgram << ": cannot write the report " << o.reportPath << ": " << DescribeLastFailure() << '\n';
      reportFailed = true;
    }
  }
  if (o.dryRun) return CheckedStatus(text, err, 0);
  text << "Processed: " << counts.processed << " / " << total << " files\n"
       << "Load failures: " << counts.loadFailures << '\n'
       << "Save failures: " << counts.saveFailures << '\n';
  if (ExistingPolicyOf(o.job) == ExistingPolicy::Skip) text << "Skipped: " << counts.skipped << '\n';
  text << std::flush;
  const bool failed = counts.loadFailures > 0 || counts.saveFailures > 0 || stop.load() || reportFailed || sources.empty();
  return CheckedStatus(out, err, failed ? 1 : 0);
}

}  // namespace rastello::cli
