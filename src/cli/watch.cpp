// rastello-convert --watch: converts the pictures that appear in a folder,
// one after the other as they are complete, until Ctrl-C. What was done is
// in a journal in the destination, so a restart takes up only what is new.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>

#include "cli/cli.h"
#include "convert/conversion_job.h"
#include "convert/destination_folder.h"
#include "convert/folder_events.h"
#include "convert/folder_walk.h"
#include "convert/output_name.h"
#include "convert/watch_folder.h"
#include "core/codec_threads.h"
#include "core/native_path.h"
#include "formats/formats.h"
#include "readers/load_picture.h"

namespace rastello::cli {
namespace {

namespace fs = std::filesystem;

// The folder is looked at this often with no word from the system; a file
// counts as complete after two seconds without a change.
constexpr std::chrono::milliseconds kRound{500};
// How soon a Ctrl-C during a wait is noticed.
constexpr std::chrono::milliseconds kStopCheck{100};

// The names of the whole watch: like one run that never ends, so no output
// replaces another output of the watch, one of an earlier watch (from the
// journal) or a source.
class WatchNaming final : public RowNaming {
 public:
  std::string EarlierOutput(std::int64_t, const std::string&, const OutputStem&) override { return {}; }
  void InTurn(std::int64_t, const std::function<void(RunNames&)>& naming) override { naming(names); }
  RunNames names;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string OutcomeWord(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Converted: return "converted";
    case JobOutcome::LoadFailed: return "load_failed";
    case JobOutcome::SaveFailed: return "save_failed";
    case JobOutcome::Skipped: return "skipped";
  }
  return "unknown";
}

// The output as it lies on the disk is what the row says it wrote.
bool ReadsBack(const JobOptions& job, const RowResult& result) {
  if (!IsImageFormat(job.format)) {
    std::int64_t size = 0;
    return KindOfPath(result.outputPath, &size) == PathKind::File && size > 0;
  }
  ImageTable table;
  return LoadPicture(table, result.outputPath) != 0 && table.ImageWidth(kWorkingImage) == result.width &&
         table.ImageHeight(kWorkingImage) == result.height;
}

// Moves `source` into `folder` (made as needed) under its own name, or the
// first of "_2", "_3", ... not taken there. Never replaces a file. The path
// it went to, or "" with the reason.
std::string MoveInto(const std::string& source, const std::string& folder, std::string* reason) {
  std::error_code ec;
  const fs::path from = PathFromUtf8(source);
  const fs::path into = PathFromUtf8(folder);
  fs::create_directories(into, ec);
  if (ec) {
    *reason = ec.message();
    return {};
  }
  const fs::path name = from.filename();
  for (int n = 1;; ++n) {
    fs::path to = into / name;
    if (n > 1) to = into / PathFromUtf8(Utf8FromPath(name.stem()) + "_" + std::to_string(n) + Utf8FromPath(name.extension()));
    if (fs::exists(fs::symlink_status(to, ec))) continue;
    fs::rename(from, to, ec);
    if (ec) {
      // Another file system: a copy (which never replaces), then the source goes.
      std::error_code copyError;
      if (!fs::copy_file(from, to, fs::copy_options::none, copyError)) {
        if (copyError == std::errc::file_exists) continue;
        *reason = ec.message();
        return {};
      }
      fs::remove(from, copyError);
    }
    return Utf8FromPath(to);
  }
}

}  // namespace

int RunWatch(const CliOptions& o, std::ostream& out, std::ostream& err, const std::atomic<bool>& stop) {
  const std::string_view program = kProgramName;
  const JobOptions job = ApplyTagConditions(ApplyExistingPolicy(o.job));
  const std::string& folder = o.watchFolder;
  const bool reportToStdout = o.reportPath == "-";
  std::ostream& text = reportToStdout ? err : out;

  WatchJournal journal;
  const std::string journalPath = job.destination + std::string(WatchJournal::kFileName);
  std::string reason;
  if (!journal.Open(journalPath, &reason)) {
    err << program << ": cannot keep the journal " << journalPath << ": " << reason << '\n';
    return 1;
  }
  std::unique_ptr<std::FILE, FileCloser> reportFile;
  if (!o.reportPath.empty() && !reportToStdout) {
    reportFile.reset(OpenFile(o.reportPath, "ab"));
    if (!reportFile) {
      err << program << ": cannot write the report " << o.reportPath << ": " << std::strerror(errno) << '\n';
      return 1;
    }
  }

  WatchTracker tracker;
  WatchNaming naming;
  for (const JournalEntry& entry : journal.Entries()) {
    tracker.Remember(entry.source, entry.stamp);
    if (!entry.output.empty()) naming.names.AddSource(entry.output);
  }
  const DestinationFolder destination(job.destination);
  const DestinationFolder movedTo(o.afterMoveTo);
  FolderEvents events(folder, o.recursive,
                      [&](const std::string& below) { return destination.Holds(below) || movedTo.Holds(below); });
  const int codecThreads = o.workers > 0 ? o.workers : UsableCores();
  ImageTable table;
  JobCounts counts;
  std::int64_t row = 0;
  bool failed = false;
  bool ended = false;  // the watch cannot go on
  text << "Watching " << folder << " (Ctrl-C ends)\n" << std::flush;

  while (!stop.load()) {
    if (KindOfPath(folder) != PathKind::Folder) {
      err << program << ": the watched folder " << folder << " is gone\n";
      failed = true;
      break;
    }
    events.Refresh();
    const std::vector<WatchedFile> complete = tracker.Complete(
        ScanWatchedFolder(folder, o.recursive, destination, movedTo), WatchTracker::Clock::now());
    for (const WatchedFile& file : complete) {
      if (stop.load()) break;
      naming.names.AddSource(file.path);
      RowRequest request;
      request.row = row++;
      request.source = file.path;
      request.destination = job.destination;
      request.subFolder = o.keepTree ? file.subFolder : std::string();
      request.codecThreads = codecThreads;
      counts.AddBegun();
      const RowResult result = ConvertRow(table, job, request, naming);
      table.ReleaseImage(kWorkingImage);
      counts.Add(result);
      tracker.Remember(file.key, file.stamp);
      if (!journal.Append({file.key, file.stamp, OutcomeWord(result.outcome), result.outputPath})) {
        err << program << ": cannot keep the journal " << journalPath << ": " << std::strerror(errno) << '\n';
        failed = ended = true;
        break;
      }
      if (!result.warning.empty()) err << file.path << ": warning: " << result.warning << '\n';
      switch (result.outcome) {
        case JobOutcome::Converted: text << file.path << " -> " << result.outputPath << '\n' << std::flush; break;
        case JobOutcome::Skipped: text << file.path << ": skipped: " << result.outputPath << " exists\n"; break;
        case JobOutcome::LoadFailed: err << file.path << ": cannot read: " << result.reason << '\n'; break;
        case JobOutcome::SaveFailed:
          err << file.path << ": cannot write " << result.outputPath << ": " << result.reason << '\n';
          break;
      }
      if (result.outcome == JobOutcome::Converted && !o.afterMoveTo.empty()) {
        std::string moveReason = "the output does not read back as written";
        // The tree below the watched folder is kept below DIR.
        const std::string into = file.subFolder.empty() ? o.afterMoveTo : JoinPath(o.afterMoveTo, file.subFolder);
        const std::string moved = ReadsBack(job, result) ? MoveInto(file.path, into, &moveReason) : std::string();
        if (moved.empty()) {
          err << file.path << ": not moved: " << moveReason << '\n';
          failed = true;
        }
      }
      if (reportToStdout || reportFile) {
        const std::string line = ReportLineFor(file.path, result, false);
        if (reportToStdout) {
          out << line << std::flush;
        } else if (std::fwrite(line.data(), 1, line.size(), reportFile.get()) != line.size() ||
                   std::fflush(reportFile.get()) != 0) {
          err << program << ": cannot write the report " << o.reportPath << ": " << std::strerror(errno) << '\n';
          failed = true;
          reportFile.reset();
        }
      }
    }
    if (ended) break;
    // Wait for the next round, or less when the system says something changed.
    for (auto waited = std::chrono::milliseconds(0); waited < kRound && !stop.load(); waited += kStopCheck) {
      const FolderChanges changes = events.Wait(kStopCheck);
      for (const std::string& key : changes.finished) tracker.Finished(key);
      if (changes.any) break;
    }
  }
  text << "Processed: " << counts.processed << " files\n"
       << "Load failures: " << counts.loadFailures << '\n'
       << "Save failures: " << counts.saveFailures << '\n';
  if (counts.skipped > 0) text << "Skipped: " << counts.skipped << '\n';
  text << std::flush;
  return failed || counts.loadFailures > 0 || counts.saveFailures > 0 ? 1 : 0;
}

}  // namespace rastello::cli
