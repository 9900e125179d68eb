#pragma once
// The conversion job: converts every row of a file list into one output
// format, names the outputs, and reports each row's outcome.
//
// The job runs on a thread of its own (call Run() there). It talks to the
// window only through a JobObserver, whose calls come from the job's thread;
// the window carries them over to its own thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/job_options.h"
#include "convert/name_template.h"
#include "convert/output_name.h"
#include "formats/formats.h"
#include "core/byte_sink.h"
#include "core/deep_picture.h"
#include "core/frame_source.h"
#include "core/image.h"
#include "readers/load_picture.h"

namespace rastello {

struct RowResult {
  JobOutcome outcome = JobOutcome::Converted;
  std::string outputPath;  // empty when no output name was built
  std::string reason;      // the reader's, writer's or export's reason when it failed
  std::string warning;     // converted, but not as asked (a file size that could not be reached), or from a damaged source
  bool replaced = false;   // the output replaced a file that was there before the run (a dry run: would)
  // Of a source of more than 8 bits a channel (or one widened on request):
  // "16-bit kept", "reduced to 8 bits", ... (DepthNote); empty otherwise.
  std::string depthNote;
  // What the edits did that was not quite as asked ("crop ... clipped to
  // ..."); also in the warning. Empty otherwise.
  std::string editNote;
  // Of a source of two or more frames: how many it has and how many the
  // output holds (1 for a still output or the first frame asked for).
  int sourceFrames = 0;
  int framesWritten = 0;
  // What the report says of them: "first of 12 frames", "12 frames" (with
  // a word on delays not shown as given); empty for a single picture.
  std::string frameNote;
  // JPEG to JPEG: whether the source's blocks were moved as they are (no
  // re-encoding); unset for other rows.
  std::optional<bool> lossless;
  // The output is the JPEG source's coefficients in JPEG XL, or the
  // source's own bytes as the smaller file: the report's note ("JPEG kept
  // losslessly: ...", "kept the source: smaller ...") and the two sizes.
  std::string keptNote;
  bool jpegKept = false;
  bool sourceKept = false;
  std::int64_t sourceBytes = 0;
  std::int64_t outputBytes = 0;  // the JPEG XL file's; the larger output's where the source was kept
  // With a distance target: the Butteraugli distance of the file written
  // from the picture handed to the writer, and the file's bytes; -1 and 0 otherwise.
  double visualDistance = -1;
  std::int64_t visualBytes = 0;
  int width = 0;           // of the picture written (after resizing); 0 when none
  int height = 0;
  double milliseconds = 0;  // the row's own time, when measured
  // Of a source with pages: the page this result is of when pages were
  // chosen (from 1; 0 otherwise); "first of N pages" when none were chosen
  // and the source has more; the results of the further pages chosen, in
  // page order (their own page, output and outcome each).
  int page = 0;
  std::string pagesNote;
  std::vector<RowResult> morePages;
};

// The outcomes of a run, counted here alone for every front end: the
// window's job, the parallel runner and the command line. Atomic, since
// workers count at once and the window reads them from its own thread.
struct JobCounts {
  std::atomic<std::int64_t> processed{0};  // rows whose turn began
  std::atomic<std::int64_t> loadFailures{0};
  std::atomic<std::int64_t> saveFailures{0};
  std::atomic<std::int64_t> skipped{0};  // rows whose output exists from an earlier run

  JobCounts() = default;
  JobCounts(const JobCounts& other);  // the counts as they stand
  JobCounts& operator=(const JobCounts&) = delete;

  void AddBegun() { ++processed; }
  void Add(const RowResult& result);  // the row's outcome
  void Clear();
};

// What the window gives the job and hears from it. RowCount() and RowPath()
// are asked again before each row, so rows may come and go while it runs.
class JobObserver {
 public:
  virtual ~JobObserver() = default;
  virtual std::int64_t RowCount() = 0;
  virtual std::string RowPath(std::int64_t row) = 0;  // the row's full source path
  // The destination text, read again for each output name; none keeps the
  // destination of the job's options.
  virtual std::optional<std::string> DestinationText() { return std::nullopt; }
  // With the folder structure kept: the row's folder below the folder it
  // was added with (relative, ending with "/"); empty puts it in the
  // destination itself.
  virtual std::string RowSubFolder(std::int64_t /*row*/) { return {}; }

  virtual void Progress(std::int64_t /*value*/) {}  // the row index while the row runs
  virtual void RowStarted(std::int64_t /*row*/) {}  // marker "being worked on", select the row
  virtual void RowFinished(std::int64_t /*row*/, const RowResult& /*result*/) {}
  // Runs on several workers: a row's marker alone as its turn begins (rows
  // begin in list order), and the row to keep in view, the lowest in
  // progress. Progress() then counts finished rows.
  virtual void RowBegun(std::int64_t row) { RowStarted(row); }
  virtual void KeepInView(std::int64_t /*row*/) {}
  virtual void JobFinished() {}  // always, also for an empty list or a cancel
};

// The steps of one row, each also callable alone (ConvertRow below runs
// them in order).
//
// Loads `source` as image number 1 of the table (image formats only),
// refusing pictures of more than maxPixels pixels (negative: no limit).
bool LoadSource(ImageTable& table, const std::string& source, std::string* reason, std::int64_t maxPixels = -1);
// The same for page `page` (from 1) of a source with pages, drawings made
// at the options' resolution (and SVG straight at the resize's size).
bool LoadSourcePage(ImageTable& table, const JobOptions& options, const std::string& source, int page,
                    std::string* reason);
// What a row's loads are asked for while it lives, on this thread: deep
// samples for outputs that keep them, every frame for outputs that animate,
// a raw file's preview of the resize's size where it is allowed.
class RowLoadScopes {
 public:
  explicit RowLoadScopes(const JobOptions& options);

 private:
  DeepSamplesScope deep_;
  AnimationScope animation_;
  PreviewScope preview_;
};
// Then PrepareWorkingImage (convert/prepare_picture.h) before the name is
// chosen: the size tag names the prepared picture.
//
// Width and height of image number 1, for the size tag.
struct PictureSize {
  int width = 0;
  int height = 0;
};
std::optional<PictureSize> WorkingImageSize(const ImageTable& table);

// The output name before the "_conv" decision: the output base, the tags
// for image formats, and the format's extension. `subFolder` (relative,
// ending with "/") goes between the destination and the name, for folder
// trees kept below the destination; `size` is the picture's for the size tag.
struct OutputStem {
  std::string base;       // folder, name and tags
  std::string extension;  // the format's extension
  // With a name template that makes folders: the folder they go below
  // (the destination, or the source's folder); empty when it makes none.
  std::string templateRoot;
  std::string error;  // the name template cannot be read (the base is then the plain name's)
};
// What a row's name may be made of besides the options and the source.
struct NameContext {
  std::optional<PictureSize> size;  // of the prepared picture, for {w} {h} and the size tag
  std::string subFolder;
  std::int64_t row = 0;          // the place in the list, from 0 ({n} counts from 1)
  std::optional<NameDate> date;  // for {date}
  // The page of a source with pages chosen (from 1), named "_p<page>" or
  // where the template has {page}; 0 for others, whose {page} is 1.
  int page = 0;
  // Where the size or the date is missing, kUnknownNumber and kUnknownText
  // (name_template.h) stand for what they would give, the size tag's
  // numbers too, for matching names on the disk before the pictures are read.
  bool markUnknown = false;
};
// `page` (from 1) adds "_p<page>" after the source's name; 0 adds nothing.
OutputStem OutputStemFor(const JobOptions& options, const std::string& destination, const std::string& source,
                         const NameContext& context);
OutputStem OutputStemFor(const JobOptions& options, const std::string& destination, const std::string& source,
                         const std::optional<PictureSize>& size = std::nullopt, const std::string& subFolder = {});
// Whether a row's name is known only once its picture is read: the size
// tag, or a name template with {w}, {h} or {date}.
bool NameWaitsForPicture(const JobOptions& options);
// For {date}: the date the photo was taken as its EXIF block records it,
// else the source file's modification time (local time).
std::optional<NameDate> NameDateFor(ByteView exif, const std::string& source);
// Creates the folders of an output below `destination` as needed; false
// (with the reason) when they cannot be made or the path would end outside it.
bool MakeOutputFolder(const std::string& destination, const std::string& outputPath, std::string* reason);
// Writes the output: image formats from image number 1 (prepared), raw
// exports from the source's bytes. codecThreads: the cores the writer's
// library may use for this row.
// `animated`, when given, says whether every frame of an animation was
// written, and of delays of 0 and under 20 ms among them.
struct FramesWritten {
  bool all = false;
  bool zeroDelays = false;
  bool shortDelays = false;
};
// `target`, when given, says what a size or distance target chose: the
// distance reached (-1 when none was aimed at), the bytes and the quality
// on the library's own scale.
struct TargetReached {
  double distance = -1;
  std::int64_t bytes = 0;
  int quality = 0;
};
JobOutcome WriteOutput(ImageTable& table, const JobOptions& options, const std::string& source,
                       const std::string& outputPath, std::string* reason, std::string* warning = nullptr,
                       int codecThreads = 1, FramesWritten* animated = nullptr, TargetReached* target = nullptr);
// The save step of the formats written by an image writer, into any sink:
// the bytes WriteOutput puts in the file (aimed at the targets where they
// are set). False, with the failure set, when the writer refuses or the
// format has no image writer.
bool EncodeOutput(ImageTable& table, const JobOptions& options, ByteSink& out, std::string* warning = nullptr,
                  int codecThreads = 1, FramesWritten* animated = nullptr, TargetReached* target = nullptr);

// The writer's settings for the options: only what the format takes
// reaches it (dithering and the palette method for BMP and PNG, the
// quality, or lossless where the format has it, smaller files where it
// optimizes).
EncodeSettings EncodeSettingsFor(const JobOptions& options, int codecThreads = 1);

// The names of one run as its rows choose them, one row at a time in list
// order. Rows one after another name as they come; the parallel runner's
// rows wait here for every earlier row to have named.
class RowNaming {
 public:
  virtual ~RowNaming() = default;
  // With Skip and no size tag, asked before the source is loaded: the
  // output there from before the run that leaves the row alone, or "" (see
  // EarlierOutputs in existing_outputs.h).
  virtual std::string EarlierOutput(std::int64_t row, const std::string& source, const OutputStem& stem) = 0;
  // The row's turn to name: `naming` is called with the run's names. Every
  // row takes its turn once, also a row that names nothing.
  virtual void InTurn(std::int64_t row, const std::function<void(RunNames&)>& naming) = 0;
  // A row of several outputs (the pages of a source) names each in its
  // turn: this call keeps the turn for the row's next one, and the row's
  // last call is InTurn. Rows one after another need nothing more.
  virtual void InTurnKept(std::int64_t row, const std::function<void(RunNames&)>& naming) { InTurn(row, naming); }
};

// One row as the run hands it over.
struct RowRequest {
  std::int64_t row = 0;  // the place in the list, for the naming turn
  std::string source;
  std::string destination;  // the destination text for this row's name
  std::string subFolder;    // relative, ending with "/"; empty: the destination itself
  int codecThreads = 1;     // for the row's reader and writer
  bool dryRun = false;      // named as for a real run; nothing written
};

// Converts one row: skips an output there from before, loads, prepares,
// names and saves. `options` have their tag conditions applied. The one
// row pipeline of the window's run and the parallel runner.
RowResult ConvertRow(ImageTable& table, const JobOptions& options, const RowRequest& request, RowNaming& naming);

// Its counters are the run's JobCounts; the window reads them after the
// finished event.
class ConversionJob : public JobCounts {
 public:
  // Options are taken here, once (their tag conditions applied). Image
  // number 1 of the table is the job's working image for the run.
  ConversionJob(ImageTable& table, JobObserver& observer, const JobOptions& options);
  ConversionJob(const ConversionJob&) = delete;
  ConversionJob& operator=(const ConversionJob&) = delete;

  // The whole run; answers 0. Call once, on the job's thread.
  int Run();

  // Any thread. No new row begins once set; the row in progress finishes.
  void Cancel() { cancel.store(true); }
  // Any thread: the job waits before its next row until LetRun().
  void Hold();
  void LetRun();

  const JobOptions& Options() const { return options_; }

  std::atomic<bool> cancel{false};
  // Set before Run(): every row is named as in a real run and nothing is
  // written; the outcomes say what the run would do.
  bool dryRun = false;

 private:
  void WaitWhileHeld();
  void RunRows();
  void RunOnWorkers();

  ImageTable& table_;
  JobObserver& observer_;
  // Why the watermark could not be read when the job was made: every row
  // then fails with it, and nothing is converted.
  std::string watermarkFailure_;
  const JobOptions options_;
  std::mutex gateLock_;
  std::condition_variable gateOpen_;
  bool held_ = false;
};

}  // namespace rastello
