#include "cli/cli.h"
#include "cli/file_manager_menus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>

#include "convert/batch.h"
#include "convert/combined_pages.h"
#include "convert/destination_folder.h"
#include "convert/folder_walk.h"
#include "convert/memory_budget.h"
#include "convert/raw_export.h"
#include "formats/formats.h"
#include "convert/target_size.h"
#include "convert/watermark.h"
#include "convert/visual_target.h"
#include "core/codec_threads.h"
#include "core/failure.h"
#include "core/safe_output.h"
#include "core/native_path.h"
#include "core/stop_signals.h"
#include "core/user_folders.h"
#include "readers/load_picture.h"

namespace rastello::cli {
namespace {

constexpr std::string_view kProgram = kProgramName;
// More threads than this buy nothing for converting files.
constexpr int kMaxWorkers = 256;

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

// Text as a JSON string; bytes that are not UTF-8 become U+FFFD, and
// `exact`, when given, says whether none did.
std::string JsonString(std::string_view text, bool* exact = nullptr) {
  if (exact) *exact = true;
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
        if (exact) *exact = false;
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

// "key":"path", with "key_bytes":"<base64>" beside it when the path is not
// UTF-8: the text then names no file, the bytes do.
std::string PathFields(std::string_view key, const std::string& path) {
  bool exact = true;
  std::string fields = "\"" + std::string(key) + "\":" + JsonString(path, &exact);
  if (!exact) {
    std::string base64(4 * ((path.size() + 2) / 3), '\0');
    base64.resize(EncodeBase64(reinterpret_cast<const std::uint8_t*>(path.data()), path.size(), base64.data()));
    fields += ",\"" + std::string(key) + "_bytes\":\"" + base64 + "\"";
  }
  return fields;
}

std::string_view ReportOutcome(JobOutcome outcome, bool dryRun) {
  switch (outcome) {
    case JobOutcome::Converted: return dryRun ? "would convert" : "converted";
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

std::string ReportLine(const std::string& source, std::string_view outcome, const RowResult& result) {
  return "{" + PathFields("source", source) + "," + PathFields("output", result.outputPath) + ",\"outcome\":\"" +
         std::string(outcome) + "\",\"reason\":" + JsonString(result.reason) +
         ",\"width\":" + std::to_string(result.width) + ",\"height\":" + std::to_string(result.height) +
         ",\"milliseconds\":" + Milliseconds(result.milliseconds) +
         ",\"replaced\":" + (result.replaced ? "true" : "false") +
         // Only for sources of more than 8 bits a channel (or widened to 16).
         (result.depthNote.empty() ? std::string() : ",\"depth\":" + JsonString(result.depthNote)) +
         // Only where an edit was not done quite as asked.
         (result.editNote.empty() ? std::string() : ",\"edits\":" + JsonString(result.editNote)) +
         // Only where the output is the source's own JPEG or bytes.
         (result.jpegKept || result.sourceKept
              ? std::string(result.jpegKept ? ",\"jpegKept\":" : ",\"sourceKept\":") +
                    "{\"sourceBytes\":" + std::to_string(result.sourceBytes) +
                    ",\"outputBytes\":" + std::to_string(result.outputBytes) + "}"
              : std::string()) +
         // Only where a distance target chose the quality.
         (result.visualDistance < 0 ? std::string()
                                    : ",\"visual\":{\"distance\":" + VisualDistanceText(result.visualDistance) +
                                          ",\"bytes\":" + std::to_string(result.visualBytes) + "}") +
         // Only for sources of two or more frames.
         (result.sourceFrames < 2 || result.framesWritten < 1
              ? std::string()
              : ",\"frames\":{\"written\":" + std::to_string(result.framesWritten) +
                    ",\"source\":" + std::to_string(result.sourceFrames) + "}") +
         // Only for JPEG to JPEG: the source's blocks kept, not re-encoded.
         (result.lossless ? std::string(",\"lossless\":") + (*result.lossless ? "true" : "false") : std::string()) +
         // Sources with pages: the page of this line, or what was left out.
         (result.page > 0 ? ",\"page\":" + std::to_string(result.page) : std::string()) +
         (result.pagesNote.empty() ? std::string() : ",\"pages\":" + JsonString(result.pagesNote)) + "}\n";
}

// "1 file", "2 files".
std::string Count(std::int64_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

// The reason without its own naming of `path`, which the line names already:
// "cannot write 'out/a.png': No space left on device" becomes "No space left
// on device" after "cannot write out/a.png: ".
std::string ReasonBeside(const std::string& reason, const std::string& path) {
  const std::string named = "'" + path + "': ";
  const std::size_t at = reason.find(named);
  return at == std::string::npos ? reason : reason.substr(at + named.size());
}

// The JSON Lines report: a line per listed file in list order, then the
// totals. Rows end on the workers in any order; the second Ctrl-C finishes
// the report from a thread of its own, so every step takes the lock, and
// once finished the report takes no more lines.
class JsonReport {
 public:
  JsonReport(const std::vector<std::string>& sources, bool dryRun, std::ostream* stream, SafeOutputFile* file)
      : sources_(sources), dryRun_(dryRun), stream_(stream), file_(file), states_(sources.size(), State::NotBegun),
        lines_(sources.size()) {}

  void RowStarted(std::int64_t row) {
    std::lock_guard lock(lock_);
    if (!finished_) states_[static_cast<std::size_t>(row)] = State::Running;
  }

  void RowFinished(std::int64_t row, const RowResult& result) {
    std::lock_guard lock(lock_);
    if (finished_) return;
    const auto index = static_cast<std::size_t>(row);
    lines_[index] = ReportLineFor(sources_[index], result, dryRun_);
    states_[index] = State::Done;
    for (; next_ < states_.size() && states_[next_] == State::Done; ++next_) {
      Emit(lines_[next_]);
      std::string().swap(lines_[next_]);
    }
    if (stream_) stream_->flush();
  }

  // A line for every row that has none (the rows not begun, and the rows
  // still running when the second Ctrl-C ends the run), then the totals;
  // the file is then put in place. Done once, by whoever comes first; false
  // when the report could not be written (Failure() says why).
  bool Finish(const JobCounts& counts, bool interrupted, double wallMilliseconds) {
    std::lock_guard lock(lock_);
    if (finished_) return ok_;
    finished_ = true;
    for (; next_ < states_.size(); ++next_) {
      if (states_[next_] == State::Done) {
        Emit(lines_[next_]);
        continue;
      }
      RowResult unfinished;
      const bool running = states_[next_] == State::Running;
      unfinished.reason = running ? "the run was ended while this file was in progress; nothing was written"
                                  : "the run was interrupted before this file";
      Emit(ReportLine(sources_[next_], running ? "interrupted" : "not begun", unfinished));
    }
    Emit("{\"processed\":" + std::to_string(counts.processed.load()) +
         ",\"load_failures\":" + std::to_string(counts.loadFailures.load()) +
         ",\"save_failures\":" + std::to_string(counts.saveFailures.load()) +
         ",\"skipped\":" + std::to_string(counts.skipped.load()) +
         ",\"wall_milliseconds\":" + Milliseconds(wallMilliseconds) +
         ",\"interrupted\":" + (interrupted ? "true" : "false") + "}\n");
    if (stream_) {
      stream_->flush();
    } else if (ok_ && !file_->Commit()) {
      Failed();
    }
    return ok_;
  }

  std::string Failure() const {
    std::lock_guard lock(lock_);
    return failure_;
  }

 private:
  enum class State : std::uint8_t { NotBegun, Running, Done };

  void Emit(const std::string& text) {
    if (stream_) {
      *stream_ << text;
    } else if (ok_ && !file_->Write(text)) {
      Failed();
    }
  }

  // The reason is recorded on the thread that failed: keep it for the message.
  void Failed() {
    ok_ = false;
    failure_ = DescribeLastFailure();
  }

  const std::vector<std::string>& sources_;
  const bool dryRun_;
  std::ostream* const stream_;  // standard output, or
  SafeOutputFile* const file_;
  std::vector<State> states_;
  std::vector<std::string> lines_;  // of rows done before an earlier row
  std::size_t next_ = 0;            // the first row without its line written
  bool finished_ = false;
  bool ok_ = true;
  std::string failure_;
  mutable std::mutex lock_;
};

// The progress bar and the failure lines share stderr.
class Reporter {
 public:
  Reporter(std::ostream& err, bool showProgress, std::int64_t total)
      : err_(err), showProgress_(showProgress && total > 0), total_(total) {}

  void RowFinished(const std::string& source, const RowResult& result) {
    std::lock_guard lock(lock_);
    ++finished_;
    Lines(source, result);
    for (const RowResult& page : result.morePages) Lines(source, page);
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

  // The warning and failure lines of one output; a page's name its page.
  void Lines(const std::string& file, const RowResult& result) {
    const std::string source = result.page > 0 ? file + " page " + std::to_string(result.page) : file;
    if (!result.warning.empty()) {
      ClearBar();
      err_ << source << ": warning: " << result.warning << '\n';
    }
    if (result.outcome == JobOutcome::Skipped && !result.reason.empty()) {
      ClearBar();
      err_ << source << ": skipped: " << result.reason << '\n';
    }
    if (result.outcome != JobOutcome::Converted && result.outcome != JobOutcome::Skipped) {
      ClearBar();
      if (result.outcome == JobOutcome::LoadFailed)
        err_ << source << ": cannot read: " << result.reason << '\n';
      else
        err_ << source << ": cannot write " << result.outputPath << ": " << ReasonBeside(result.reason, result.outputPath)
             << '\n';
    }
  }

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

std::string ReportLineFor(const std::string& source, const RowResult& result, bool dryRun) {
  RowResult shown = result;
  shown.morePages.clear();
  if (result.outcome == JobOutcome::Converted) shown.reason.clear();
  std::string lines = ReportLine(source, ReportOutcome(result.outcome, dryRun), shown);
  // A line for each further page of the source.
  for (const RowResult& page : result.morePages) lines += ReportLineFor(source, page, dryRun);
  return lines;
}

std::vector<std::string> GatherSources(const std::vector<std::string>& paths, bool recursive,
                                       std::vector<std::string>* subFolders, const std::string& destination) {
  std::vector<std::string> sources;
  const DestinationFolder leaveOut = recursive ? DestinationFolder(destination) : DestinationFolder();
  const auto add = [&](const std::string& path) {
    if (KindOfPath(path) != PathKind::Folder) {
      sources.push_back(path);  // a missing path becomes a row that fails to load
      if (subFolders) subFolders->emplace_back();
      return;
    }
    WalkOptions options;
    options.extensions = FolderExtensions();
    options.subFolders = recursive;
    // A folder named inside the destination was asked for: it is walked whole.
    options.leaveOut = leaveOut.Holds(path) ? nullptr : &leaveOut;
    // Folders that cannot be listed and device names are rows too: the run
    // reports them in their places.
    for (WalkEntry& entry : WalkFolder(path, options)) {
      sources.push_back(std::move(entry.path));
      if (subFolders) subFolders->push_back(std::move(entry.subFolder));
    }
  };
  for (const std::string& path : paths) {
#ifdef _WIN32
    // No shell there expands patterns: the program does, in the walk's order.
    if (HasWildcards(path)) {
      const std::vector<std::string> matches = ExpandWildcards(path);
      for (const std::string& match : matches) add(match);
      if (matches.empty()) add(path);  // fails as "no file matches"
      continue;
    }
#endif
    add(path);
  }
  return sources;
}

Preset PresetOf(const CliOptions& options) {
  Preset preset;
  preset.job = options.job;
  preset.recursive = options.recursive;
  preset.keepTree = options.keepTree;
  preset.sourceTypes = options.sourceTypes;
  preset.unknown = options.presetUnknown;
  if (!preset.job.saveToSource) {
    // Saved to be used from anywhere: not relative to today's folder.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(preset.job.destination), ec);
    if (!ec) preset.job.destination = EnsureTrailingSeparator(Utf8FromPath(absolute.lexically_normal()));
  }
  return Normalised(preset);
}

void KeepSourceTypes(const std::vector<std::string>& types, std::vector<std::string>& sources,
                     std::vector<std::string>* subFolders) {
  if (types.empty()) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& path = sources[i];
    const bool unlisted = !path.empty() && (path.back() == '/' || path.back() == kNativeSeparator);
    const std::string extension = PictureExtension(path);
    if (!unlisted && std::find(types.begin(), types.end(), extension) == types.end()) continue;
    if (kept != i) {
      sources[kept] = std::move(sources[i]);
      if (subFolders && i < subFolders->size()) (*subFolders)[kept] = std::move((*subFolders)[i]);
    }
    ++kept;
  }
  sources.resize(kept);
  if (subFolders && subFolders->size() > kept) subFolders->resize(kept);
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
  if (const std::optional<int> status = RunMenuCommand(args, out, err)) return *status;
  const ParsedCommandLine parsed = ParseCommandLine(args);
  switch (parsed.action) {
    case ParsedCommandLine::Action::Help: out << UsageText(); return CheckedStatus(out, err, 0);
    case ParsedCommandLine::Action::Version: out << VersionText(); return CheckedStatus(out, err, 0);
    case ParsedCommandLine::Action::UsageError: err << kProgram << ": " << parsed.error << '\n'; return 2;
    case ParsedCommandLine::Action::ListPresets:
      for (const std::string& name : parsed.presetNames) out << name << '\n';
      return CheckedStatus(out, err, 0);
    case ParsedCommandLine::Action::ShowPreset:
      for (const std::string& warning : parsed.warnings) err << kProgram << ": warning: " << warning << '\n';
      out << parsed.presetLine << '\n';
      return CheckedStatus(out, err, 0);
    case ParsedCommandLine::Action::Convert: break;
  }
  for (const std::string& warning : parsed.warnings) err << kProgram << ": warning: " << warning << '\n';
  if (const CliOptions& o = parsed.options; !o.savePreset.empty()) {
    const std::string folder = PresetFolder();
    if (!SavePreset(folder, o.savePreset, PresetOf(o))) {
      err << kProgram << ": cannot save preset '" << o.savePreset << "' in " << folder << ": "
          << ReasonBeside(DescribeLastFailure(), PresetPath(folder, o.savePreset)) << '\n';
      return 1;
    }
    (o.reportPath == "-" ? err : out) << "Saved preset '" << o.savePreset << "' as " << PresetPath(folder, o.savePreset)
                                      << '\n';
    if (o.paths.empty()) return CheckedStatus(out, err, 0);
  }
  // The watermark is read once, before anything is converted.
  CliOptions o = parsed.options;
  if (std::string why; !LoadRunWatermark(o.job, &why)) {
    err << kProgram << ": " << why << '\n';
    return 1;
  }
  if (!o.watchFolder.empty()) return CheckedStatus(out, err, RunWatch(o, out, err, stop));
  const auto wallStart = std::chrono::steady_clock::now();
  const auto wallMilliseconds = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
  };
  std::vector<std::string> subFolders;
  std::vector<std::string> sources =
      GatherSources(o.paths, o.recursive, o.keepTree && !o.job.saveToSource ? &subFolders : nullptr,
                    o.job.saveToSource ? std::string() : o.job.destination);
  KeepSourceTypes(o.sourceTypes, sources, o.keepTree && !o.job.saveToSource ? &subFolders : nullptr);
  int workers = o.workers > 0 ? o.workers : UsableCores();
  workers = std::min(workers, kMaxWorkers);
  const bool progress = o.progress == ProgressMode::On || (o.progress == ProgressMode::Auto && errIsTerminal);

  // With the report on standard output, every text goes to stderr.
  const bool reportToStdout = o.reportPath == "-";
  std::ostream& text = reportToStdout ? err : out;
  SafeOutputFile reportFile;
  if (!o.reportPath.empty() && !reportToStdout && !reportFile.Open(o.reportPath)) {
    err << kProgram << ": cannot write the report " << o.reportPath << ": "
        << ReasonBeside(DescribeLastFailure(), o.reportPath) << '\n';
    return 1;
  }
  std::optional<JsonReport> report;
  if (!o.reportPath.empty())
    report.emplace(sources, o.dryRun, reportToStdout ? &out : nullptr, reportToStdout ? nullptr : &reportFile);
  InListOrder dryRunLines(text);
  std::ostringstream replacedBuffer;  // "replaced" lines, in list order
  InListOrder replacedLines(replacedBuffer);
  JobCounts counts;
  const auto reportFailed = [&] {
    err << kProgram << ": cannot write the report " << o.reportPath << ": "
        << ReasonBeside(report->Failure(), o.reportPath) << '\n';
  };
  // The second Ctrl-C ends the process before the rows in progress do: the
  // report is completed first, from the signal's own thread.
  struct LastWordsScope {
    ~LastWordsScope() { SetLastWords({}); }
  };
  std::optional<LastWordsScope> lastWords;
  if (report) {
    lastWords.emplace();
    SetLastWords([&] {
      if (!report->Finish(counts, true, wallMilliseconds())) reportFailed();
    });
  }

  JobOptions job = o.job;
  if (!o.combinePath.empty()) {
    job.combine = std::make_shared<CombinedPages>(CombinedPages::FreeName(o.combinePath));
    if (!o.dryRun && !job.combine->Open()) {
      err << kProgram << ": cannot write " << job.combine->Path() << ": "
          << ReasonBeside(DescribeLastFailure(), job.combine->Path()) << '\n';
      return 1;
    }
  }
  Reporter reporter(err, progress, static_cast<std::int64_t>(sources.size()));
  BatchSettings settings;
  settings.workers = workers;
  settings.memoryBudget = o.memoryBudget;
  settings.waitingForMemory = [&](std::int64_t waiting) { reporter.Waiting(waiting); };
  settings.subFolders = std::move(subFolders);
  settings.dryRun = o.dryRun;
  settings.counts = &counts;
  if (report) settings.rowStarted = [&](std::int64_t row) { report->RowStarted(row); };
  ConvertBatch(sources, job, settings, stop, [&](std::int64_t row, const std::string& source, const RowResult& result) {
    // The lines of each output (a source with pages has one a page).
    const auto eachOutput = [&](const auto& lineOf) {
      std::string lines = lineOf(result);
      for (const RowResult& page : result.morePages) lines += lineOf(page);
      return lines;
    };
    // The output's path as the row names it (and the report gives it).
    const auto replacedLine = [&](const RowResult& r) {
      return r.replaced ? (o.dryRun ? "would replace " : "replaced ") + r.outputPath + " (from before this run)\n"
                        : std::string();
    };
    if (o.dryRun) {
      dryRunLines.Add(row, eachOutput([&](const RowResult& r) {
        return source + " -> " +
               (r.outcome == JobOutcome::LoadFailed ? "(cannot read: " + r.reason + ")"
                : r.outcome == JobOutcome::Skipped && r.outputPath.empty() ? "(skipped: " + r.reason + ")"
                : r.outcome == JobOutcome::Skipped ? "(skipped: " + r.outputPath + " exists)"
                                                   : r.outputPath) +
               "\n" + replacedLine(r);
      }));
    } else {
      reporter.RowFinished(source, result);
      // What became of a deep source's bits, of an animated source's frames
      // ("first of 12 frames" for a still output, never silent), of its
      // other pages and of bytes kept, in list order with the replaced lines.
      const std::string notes = eachOutput([&](const RowResult& r) {
        return replacedLine(r) + (r.depthNote.empty() ? std::string() : source + ": " + r.depthNote + "\n") +
               (r.frameNote.empty() ? std::string() : source + ": " + r.frameNote + "\n") +
               (r.pagesNote.empty() ? std::string() : source + ": " + r.pagesNote + "\n") +
               // "JPEG kept losslessly: ...", "kept the source: smaller ...".
               (r.keptNote.empty() ? std::string() : source + ": " + r.keptNote + "\n") +
               // A distance target: what it reached, and in how many bytes.
               (r.visualDistance < 0 ? std::string()
                                     : source + ": distance " + VisualDistanceText(r.visualDistance) + " in " +
                                           std::to_string(r.visualBytes) + " bytes\n");
      });
      replacedLines.Add(row, notes);
      reporter.Print(text, replacedBuffer.str());
      replacedBuffer.str({});
    }
    if (report) report->RowFinished(row, result);
  });
  reporter.Done();
  bool combined = true;
  if (job.combine && !o.dryRun) {
    std::string reason;
    combined = job.combine->Finish(&reason);
    if (!combined)
      err << kProgram << ": cannot write " << job.combine->Path() << ": " << reason << '\n';
    else if (job.combine->Pages() > 0)
      text << Count(job.combine->Pages(), "page") << " in " << job.combine->Path() << '\n';
  }
  const auto total = static_cast<std::int64_t>(sources.size());
  // Nothing to convert is a failed run: a script must not take it for success.
  if (sources.empty()) err << kProgram << ": no picture files in the given folders\n";
  if (counts.processed < total)
    err << kProgram << ": interrupted; " << Count(total - counts.processed, "file") << " not begun\n";
  bool reportWritten = true;
  if (report && !report->Finish(counts, stop.load(), wallMilliseconds())) {
    reportFailed();
    reportWritten = false;
  }
  lastWords.reset();
  if (o.dryRun) return CheckedStatus(text, err, 0);
  text << "Processed: " << counts.processed << " / " << Count(total, "file") << '\n'
       << "Load failures: " << counts.loadFailures << '\n'
       << "Save failures: " << counts.saveFailures << '\n';
  if (ExistingPolicyOf(o.job) == ExistingPolicy::Skip || counts.skipped > 0)
    text << "Skipped: " << counts.skipped << '\n';
  text << std::flush;
  const bool failed =
      counts.loadFailures > 0 || counts.saveFailures > 0 || stop.load() || !reportWritten || sources.empty() || !combined;
  return CheckedStatus(out, err, failed ? 1 : 0);
}

}  // namespace rastello::cli
