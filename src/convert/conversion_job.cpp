#include "convert/conversion_job.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>

#include "convert/batch.h"
#include "convert/existing_outputs.h"
#include "convert/folder_walk.h"
#include "convert/output_name.h"
#include "convert/page_selection.h"
#include "convert/prepare_picture.h"
#include "convert/raw_export.h"
#include "convert/target_size.h"
#include "core/codec.h"
#include "core/codec_threads.h"
#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/flatten.h"
#include "core/native_path.h"
#include "core/safe_output.h"
#include "readers/load_picture.h"
#include "writers/pnm.h"

namespace rastello {
namespace {

std::string ReasonOr(std::string_view fallback) {
  if (LastFailure().kind == FailureKind::None) return std::string(fallback);
  return DescribeLastFailure();
}

}  // namespace

std::string_view JobOutcomeName(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Converted: return "converted";
    case JobOutcome::LoadFailed: return "load failed";
    case JobOutcome::SaveFailed: return "save failed";
    case JobOutcome::Skipped: return "skipped";
  }
  return "unknown";
}

bool LoadSource(ImageTable& table, const std::string& source, std::string* reason, std::int64_t maxPixels) {
  ClearFailure();
  const PixelLimitScope limit(maxPixels);
  if (LoadPicture(table, source) != 0) return true;
  if (reason) *reason = ReasonOr("the reader refused the file");
  return false;
}

bool LoadSourcePage(ImageTable& table, const JobOptions& options, const std::string& source, int page,
                    std::string* reason) {
  PageRequest request;
  request.page = page - 1;
  request.dpi = options.dpi;
  request.alpha = OutputKeepsAlpha(options);
  if (options.resize.mode != ResizeMode::Off)
    request.drawSize = [spec = options.resize](int width, int height) { return ResizedSize(spec, width, height); };
  const PageRequestScope pages(std::move(request));
  return LoadSource(table, source, reason, options.maxPixels);
}

std::optional<PictureSize> WorkingImageSize(const ImageTable& table) {
  if (!table.IsImage(kWorkingImage)) return std::nullopt;
  return PictureSize{table.ImageWidth(kWorkingImage), table.ImageHeight(kWorkingImage)};
}

OutputStem OutputStemFor(const JobOptions& options, const std::string& destination, const std::string& source,
                         const std::optional<PictureSize>& size, const std::string& subFolder, int page) {
  OutputStem stem;
  stem.base = OutputBase(source, options.saveToSource, options.saveToSource ? destination : destination + subFolder);
  if (page > 0) stem.base += "_p" + std::to_string(page);
  if (IsImageFormat(options.format)) {
    stem.base += NameTags(options);
    if (options.sizeTag && size) stem.base += SizeTag(size->width, size->height);
  }
  stem.extension = std::string(FormatInfo(options.format).extension);
  return stem;
}

namespace {

// `path` is `root` or lies below it; both spelled alike (absolute, normal).
bool IsWithin(std::filesystem::path path, std::filesystem::path root) {
  if (!path.has_filename()) path = path.parent_path();
  if (!root.has_filename()) root = root.parent_path();
  const auto [end, unused] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return end == root.end();
}

}  // namespace

bool MakeOutputFolder(const std::string& destination, const std::string& outputPath, std::string* reason) {
  namespace fs = std::filesystem;
  // Compared as plain paths; the system is handed PathFromUtf8's form,
  // which on Windows reaches beyond MAX_PATH.
  const std::string key = PathKey(outputPath);
  const std::string folder = key.substr(0, key.size() - FileNameOf(key).size());
  const auto outside = [&] {
    if (reason) *reason = "the output would lie outside the destination " + destination;
    return false;
  };
  if (!IsWithin(PlainPathFromUtf8(folder), PlainPathFromUtf8(PathKey(destination)))) return outside();
  std::error_code ec;
  fs::create_directories(PathFromUtf8(folder), ec);
  if (ec) {
    if (reason) *reason = "cannot make the folder " + folder + ": " + ec.message();
    return false;
  }
  // Checked again once the folders exist: a link below the destination may
  // lead elsewhere.
  const std::string made = CanonicalPath(folder, ec);
  const std::string root = ec ? std::string() : CanonicalPath(destination, ec);
  if (ec || !IsWithin(PlainPathFromUtf8(made), PlainPathFromUtf8(root))) return outside();
  return true;
}

namespace {

// The working image at the highest quality whose file fits the target size.
// The trials go through the writer's own entry into memory, so they carry
// what a normal save would: the same settings, profile and metadata. Only
// the chosen bytes reach the output file.
bool WriteToTargetSize(ImageTable& table, const JobOptions& options, const EncodeSettings& settings,
                       const std::string& outputPath, std::string* warning) {
  const std::optional<QualityScale> scale = QualityScaleFor(options.format);
  std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  if (!scale || !image || !image->bitmap) {
    SetFailure(FailureKind::Io, "no picture to save");
    return false;
  }
  std::shared_ptr<const Bitmap> pixels = image->bitmap;
  // Flattened once for all the trials, as the save dispatch would each time.
  if (pixels->depth == 32 && !OutputKeepsAlpha(options))
    pixels = FlattenBitmap(*pixels, options.background.value_or(Rgb(255, 255, 255)));
  if (!pixels) return false;
  const std::uint32_t encoderId = FormatInfo(options.format).encoderId;
  const auto search = SearchQuality(options.targetSize, scale->lowest, scale->highest, [&](int quality) {
    MemorySink trial;
    EncodeRequest request{.pixels = pixels->View(), .settings = settings, .facts = &image->facts, .sink = trial};
    request.settings.libraryQuality = quality;
    return EncodeImage(encoderId, request) ? trial.Take() : std::vector<std::uint8_t>();
  });
  if (!search) return false;
  if (!search->fits && warning)
    *warning = "does not fit in " + std::to_string(options.targetSize) + " bytes even at the lowest quality; " +
               std::to_string(search->bytes.size()) + " bytes written";
  return WriteFileSafely(outputPath, search->bytes.data(), search->bytes.size());
}

}  // namespace

EncodeSettings EncodeSettingsFor(const JobOptions& options, int codecThreads) {
  const OutputFormatInfo& info = FormatInfo(options.format);
  EncodeSettings settings;
  settings.depth = info.passesDepth ? options.depth : 0;
  switch (info.options) {
    case EncoderOptions::DitherFlag:
      settings.dither = options.dither;
      settings.palette = options.palette;
      break;
    case EncoderOptions::Quality: settings.quality = options.quality; break;
    case EncoderOptions::QualityOrLossless:
      settings.quality = options.quality;
      settings.lossless = options.lossless;
      break;
    case EncoderOptions::None: break;
  }
  settings.smallerFiles = options.smallerFiles && info.optimizes;
  settings.codecThreads = codecThreads > 1 ? codecThreads : 1;
  return settings;
}

JobOutcome WriteOutput(ImageTable& table, const JobOptions& options, const std::string& source,
                       const std::string& outputPath, std::string* reason, std::string* warning, int codecThreads) {
  ClearFailure();
  const OutputFormatInfo& info = FormatInfo(options.format);
  JobOutcome outcome = JobOutcome::SaveFailed;
  switch (info.writer) {
    case OutputWriter::SaveImageFile: {
      const EncodeSettings settings = EncodeSettingsFor(options, codecThreads);
      const bool aimAtSize = options.targetSize > 0 && TakesTargetSize(options.format) && !options.lossless;
      bool written;
      if (aimAtSize) {
        written = WriteToTargetSize(table, options, settings, outputPath, warning);
      } else {
        OutputFileSink out(outputPath);
        written = !outputPath.empty() && table.EncodeImage(kWorkingImage, info.encoderId, settings, out) != 0 &&
                  out.Commit();
      }
      if (written) outcome = JobOutcome::Converted;
      break;
    }
    case OutputWriter::WritePnmGrey:
    case OutputWriter::WritePnmColour:
      if (WritePnm(table, outputPath, info.writer == OutputWriter::WritePnmGrey ? 1 : 0) != 0)
        outcome = JobOutcome::Converted;
      break;
    case OutputWriter::ExportDataSection: outcome = ExportDataSection(source, outputPath); break;
    case OutputWriter::ExportBase64: outcome = ExportBase64(source, outputPath); break;
  }
  if (outcome == JobOutcome::Converted && info.metadataLeftOut && warning && warning->empty())
    if (const std::shared_ptr<const Image> image = table.Find(kWorkingImage)) *warning = info.metadataLeftOut(image->facts);
  if (outcome == JobOutcome::Converted && IsImageFormat(options.format)) FinishOutputFile(table, outputPath);
  if (outcome != JobOutcome::Converted && reason)
    *reason = ReasonOr(outcome == JobOutcome::LoadFailed ? "cannot read the file" : "the writer refused");
  return outcome;
}

JobCounts::JobCounts(const JobCounts& other)
    : processed(other.processed.load()),
      loadFailures(other.loadFailures.load()),
      saveFailures(other.saveFailures.load()),
      skipped(other.skipped.load()) {}

void JobCounts::Add(const RowResult& result) {
  switch (result.outcome) {
    case JobOutcome::Converted: break;
    case JobOutcome::LoadFailed: ++loadFailures; break;
    case JobOutcome::SaveFailed: ++saveFailures; break;
    case JobOutcome::Skipped: ++skipped; break;
  }
  for (const RowResult& page : result.morePages) Add(page);
}

void JobCounts::Clear() {
  processed = 0;
  loadFailures = 0;
  saveFailures = 0;
  skipped = 0;
}

namespace {

// One page of a row once it has loaded (every row has one): prepared,
// named in the row's turn (kept for the row's next page when `keepTurn`),
// and written. `page` tags the name (0: untagged).
void SavePage(ImageTable& table, const JobOptions& options, const RowRequest& request, RowNaming& naming, int page,
              bool keepTurn, RowResult& result) {
  const bool image = IsImageFormat(options.format);
  const ExistingPolicy policy = ExistingPolicyOf(options);
  // What the reader noticed about a damaged source goes into the report
  // beside anything the writer has to say.
  std::string loadWarning = result.warning;
  if (image)
    if (const std::shared_ptr<const Image> loaded = table.Find(kWorkingImage); loaded && !loaded->facts.loadWarning.empty())
      loadWarning = loadWarning.empty() ? loaded->facts.loadWarning : loaded->facts.loadWarning + "; " + loadWarning;
  result.warning = loadWarning;
  const bool prepared = !image || PrepareWorkingImage(table, options, request.source, &result.reason);
  const std::optional<PictureSize> size = WorkingImageSize(table);
  if (size && image) {
    result.width = size->width;
    result.height = size->height;
  }
  const OutputStem stem = OutputStemFor(options, request.destination, request.source, size, request.subFolder, page);
  bool replaces = false;
  const auto claim = [&](RunNames& names) {
    if (policy == ExistingPolicy::Skip) {
      std::string earlier = names.SkipName(stem.base, stem.extension, request.source);
      if (names.ExistsFromBefore(earlier)) {
        result.outcome = JobOutcome::Skipped;
        result.outputPath = std::move(earlier);
        return;
      }
    }
    ClaimedName claimed = names.Claim(stem.base, stem.extension, policy);
    result.outputPath = std::move(claimed.path);
    replaces = claimed.replaces;
  };
  if (keepTurn)
    naming.InTurnKept(request.row, claim);
  else
    naming.InTurn(request.row, claim);
  if (result.outcome == JobOutcome::Skipped) return;
  if (!prepared) {
    result.outcome = JobOutcome::SaveFailed;
    return;
  }
  if (request.dryRun) {
    result.replaced = replaces;
    return;
  }
  if (!request.subFolder.empty() && !options.saveToSource &&
      !MakeOutputFolder(request.destination, result.outputPath, &result.reason)) {
    result.outcome = JobOutcome::SaveFailed;
    return;
  }
  // The save step, with the row's codec threads.
  std::string writeWarning;
  result.outcome = WriteOutput(table, options, request.source, result.outputPath, &result.reason, &writeWarning,
                               request.codecThreads);
  if (!writeWarning.empty()) result.warning = loadWarning.empty() ? writeWarning : loadWarning + "; " + writeWarning;
  if (image && result.outcome == JobOutcome::Converted) result.depthNote = DepthNote(table, FormatInfo(options.format).sampleBits);
  // A failed write leaves the file there as it was.
  result.replaced = replaces && result.outcome == JobOutcome::Converted;
}

std::string Pages(int count) { return std::to_string(count) + (count == 1 ? " page" : " pages"); }

RowResult ConvertRowSteps(ImageTable& table, const JobOptions& options, const RowRequest& request, RowNaming& naming) {
  RowResult result;
  const bool image = IsImageFormat(options.format);
  const auto namesNothing = [](RunNames&) {};
  // A folder that could not be listed, a device name: known without opening anything.
  if (std::optional<WalkVerdict> verdict = VerdictBeforeLoad(request.source)) {
    naming.InTurn(request.row, namesNothing);
    result.outcome = verdict->outcome;
    result.reason = std::move(verdict->reason);
    return result;
  }
  const ExistingPolicy policy = ExistingPolicyOf(options);
  // Chosen pages take tags once the page count is known.
  const bool pagesChosen = image && options.pages.Given();
  // Without a size tag the name is known before the load: an output there
  // from before leaves the source unread.
  if (policy == ExistingPolicy::Skip && !options.sizeTag && !pagesChosen) {
    std::string earlier = naming.EarlierOutput(
        request.row, request.source, OutputStemFor(options, request.destination, request.source, std::nullopt, request.subFolder));
    if (!earlier.empty()) {
      naming.InTurn(request.row, namesNothing);
      result.outcome = JobOutcome::Skipped;
      result.outputPath = std::move(earlier);
      return result;
    }
  }
  // Image formats name the output only after the source has loaded; the
  // raw exports name it before the source is opened.
  const DeepSamplesScope deep(image && KeepsDeepSamples(options));
  const int firstPage = pagesChosen ? options.pages.First() : 1;
  if (image && !LoadSourcePage(table, options, request.source, firstPage, &result.reason)) {
    naming.InTurn(request.row, namesNothing);
    result.outcome = JobOutcome::LoadFailed;
    return result;
  }
  int pageCount = 1;
  if (image)
    if (const std::shared_ptr<const Image> loaded = table.Find(kWorkingImage)) pageCount = std::max(1, loaded->pageCount);
  const std::vector<int> chosen = pagesChosen ? SelectedPages(options.pages, pageCount) : std::vector<int>{1};
  // A reader without pages gives its one picture whatever page is asked for.
  if (chosen.empty() || chosen.front() != firstPage) {
    naming.InTurn(request.row, namesNothing);
    result.outcome = JobOutcome::LoadFailed;
    result.reason = "the source has " + Pages(pageCount) + "; page " + std::to_string(firstPage) + " was asked for";
    return result;
  }
  const bool tagged = pagesChosen && pageCount > 1;
  if (tagged) {
    result.page = firstPage;
    if (const int beyond = PageBeyond(options.pages, pageCount))
      result.warning = "the source has " + Pages(pageCount) + "; the pages asked for up to " + std::to_string(beyond) +
                       " beyond it are left out";
  } else if (image && pageCount > 1) {
    result.pagesNote = "first of " + Pages(pageCount);
  }
  SavePage(table, options, request, naming, tagged ? firstPage : 0, chosen.size() > 1, result);
  for (std::size_t k = 1; k < chosen.size(); ++k) {
    RowResult& more = result.morePages.emplace_back();
    more.page = chosen[k];
    const bool keepTurn = k + 1 < chosen.size();
    // The page before goes first: one page in memory at a time.
    table.ReleaseImage(kWorkingImage);
    if (!LoadSourcePage(table, options, request.source, chosen[k], &more.reason)) {
      if (keepTurn)
        naming.InTurnKept(request.row, namesNothing);
      else
        naming.InTurn(request.row, namesNothing);
      more.outcome = JobOutcome::LoadFailed;
      continue;
    }
    SavePage(table, options, request, naming, chosen[k], keepTurn, more);
  }
  return result;
}

// Rows one after another name as they come, and "from before" is what the
// disk held when the run began (sources listed then) or holds beside the
// run's own names (rows added while it runs).
class RowByRowNaming final : public RowNaming {
 public:
  std::string EarlierOutput(std::int64_t /*row*/, const std::string& source, const OutputStem& stem) override {
    if (const auto listed = earlierOutputs.find(source); listed != earlierOutputs.end()) return listed->second;
    std::string earlier = names.SkipName(stem.base, stem.extension, source);
    return names.ExistsFromBefore(earlier) ? earlier : std::string();
  }
  void InTurn(std::int64_t /*row*/, const std::function<void(RunNames&)>& naming) override { naming(names); }

  RunNames names;
  std::unordered_map<std::string, std::string> earlierOutputs;  // by source, for the rows listed at the start
};

}  // namespace

RowResult ConvertRow(ImageTable& table, const JobOptions& options, const RowRequest& request, RowNaming& naming) {
  // The row's reader takes its threads from the table; the writer's come with the save.
  table.SetCodecThreads(request.codecThreads);
  const auto started = std::chrono::steady_clock::now();
  RowResult result = ConvertRowSteps(table, options, request, naming);
  result.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return result;
}

ConversionJob::ConversionJob(ImageTable& table, JobObserver& observer, const JobOptions& options)
    : table_(table), observer_(observer), options_(ApplyTagConditions(ApplyExistingPolicy(options))) {}

void ConversionJob::Hold() {
  std::lock_guard lock(gateLock_);
  held_ = true;
}

void ConversionJob::LetRun() {
  {
    std::lock_guard lock(gateLock_);
    held_ = false;
  }
  gateOpen_.notify_all();
}

void ConversionJob::WaitWhileHeld() {
  std::unique_lock lock(gateLock_);
  gateOpen_.wait(lock, [this] { return !held_; });
}

int ConversionJob::Run() {
  Clear();
  if (options_.workers > 1)
    RunOnWorkers();
  else
    RunRows();
  observer_.JobFinished();
  return 0;
}

// The rows as they stand at the start, through the parallel runner: the
// same names and files as one row after another.
void ConversionJob::RunOnWorkers() {
  std::vector<std::string> sources;
  BatchSettings settings;
  for (std::int64_t i = 0, count = observer_.RowCount(); i < count; ++i) {
    sources.push_back(observer_.RowPath(i));
    settings.subFolders.push_back(observer_.RowSubFolder(i));
  }
  JobOptions options = options_;
  if (std::optional<std::string> destination = observer_.DestinationText()) options.destination = *destination;
  // The runner makes its calls one at a time, so these need no lock.
  std::set<std::int64_t> inProgress;
  std::int64_t finished = 0;
  settings.workers = options_.workers;
  settings.dryRun = dryRun;
  settings.counts = this;  // counted as the rows go, before the observer hears of them
  settings.beforeRow = [this] { WaitWhileHeld(); };
  settings.rowStarted = [&](std::int64_t row) {
    inProgress.insert(row);
    observer_.RowBegun(row);
    observer_.KeepInView(*inProgress.begin());
  };
  ConvertBatch(sources, options, settings, cancel, [&](std::int64_t row, const std::string&, const RowResult& result) {
    inProgress.erase(row);
    observer_.RowFinished(row, result);
    observer_.Progress(++finished);
    if (!inProgress.empty()) observer_.KeepInView(*inProgress.begin());
  });
}

void ConversionJob::RunRows() {
  RowByRowNaming naming;
  std::vector<std::string> sources, subFolders;
  for (std::int64_t i = 0, count = observer_.RowCount(); i < count; ++i) {
    sources.push_back(observer_.RowPath(i));
    subFolders.push_back(observer_.RowSubFolder(i));
    naming.names.AddSource(sources.back());
  }
  if (ExistingPolicyOf(options_) == ExistingPolicy::Skip && !options_.sizeTag) {
    JobOptions options = options_;
    options.destination = observer_.DestinationText().value_or(options_.destination);
    const std::vector<std::string> earlier = EarlierOutputs(sources, options, subFolders);
    for (std::size_t i = 0; i < sources.size(); ++i) naming.earlierOutputs.try_emplace(sources[i], earlier[i]);
  }
  for (std::int64_t i = 0; i < observer_.RowCount(); ++i) {
    WaitWhileHeld();
    if (cancel.load()) continue;
    AddBegun();
    observer_.Progress(i);
    observer_.RowStarted(i);
    RowRequest request;
    request.row = i;
    request.source = observer_.RowPath(i);
    request.destination = observer_.DestinationText().value_or(options_.destination);
    request.subFolder = observer_.RowSubFolder(i);
    request.dryRun = dryRun;
    naming.names.AddSource(request.source);  // a row added while the job runs
    const RowResult result = ConvertRow(table_, options_, request, naming);
    Add(result);
    observer_.RowFinished(i, result);
  }
}

}  // namespace rastello
