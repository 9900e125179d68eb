#include "convert/conversion_job.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include "convert/batch.h"
#include "convert/combined_pages.h"
#include "convert/existing_outputs.h"
#include "convert/folder_walk.h"
#include "convert/jpeg_as_jxl.h"
#include "convert/lossless_jpeg.h"
#include "convert/output_name.h"
#include "convert/page_selection.h"
#include "convert/prepare_picture.h"
#include "convert/raw_export.h"
#include "convert/target_size.h"
#include "convert/visual_target.h"
#include "convert/watermark.h"
#include "core/codec.h"
#include "core/codec_threads.h"
#include "core/deep_picture.h"
#include "core/exif.h"
#include "core/file_time.h"
#include "core/failure.h"
#include "core/flatten.h"
#include "core/frame_source.h"
#include "core/native_path.h"
#include "core/safe_output.h"
#include "readers/load_picture.h"
#include "writers/pnm.h"

namespace rastello {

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
  if (reason) *reason = DescribeLastFailureOr("the reader refused the file");
  return false;
}

bool LoadSourcePage(ImageTable& table, const JobOptions& options, const std::string& source, int page,
                    std::string* reason) {
  PageRequest request;
  request.page = page - 1;
  request.dpi = options.dpi;
  request.alpha = OutputKeepsAlpha(options);
  // Cuts come before the resize: a drawing to be cut is drawn at its own size.
  const EditSpec& edits = options.edits;
  const bool cut = edits.crop || edits.cropRatio.IsSet() || edits.fill || edits.trim;
  if (options.resize.mode != ResizeMode::Off && !cut)
    request.drawSize = [plan = options.resize](int width, int height) { return ResizedSize(plan, width, height); };
  const PageRequestScope pages(std::move(request));
  return LoadSource(table, source, reason, options.maxPixels);
}

RowLoadScopes::RowLoadScopes(const JobOptions& options)
    : deep_(IsImageFormat(options.format) && KeepsDeepSamples(options)),
      animation_(IsImageFormat(options.format) && OutputAnimates(options)),
      // The size the picture is resized to: a raw file's preview of that size will do.
      preview_(IsImageFormat(options.format) && options.rawPreview,
               [resize = options.resize](int width, int height) { return ResizedSize(resize, width, height); }) {}

std::optional<PictureSize> WorkingImageSize(const ImageTable& table) {
  if (!table.IsImage(kWorkingImage)) return std::nullopt;
  return PictureSize{table.ImageWidth(kWorkingImage), table.ImageHeight(kWorkingImage)};
}

namespace {

// The fields of a row's name, from the source's path and the options.
NameFields FieldsFor(const JobOptions& options, const std::string& source, const NameContext& context) {
  NameFields fields;
  const std::string_view fileName = FileNameOf(source);
  fields.stem = FileNameOf(OutputBase(std::string(fileName), false, {}));
  if (fields.stem.size() < fileName.size()) fields.ext = fileName.substr(fields.stem.size() + 1);
  fields.format = FormatInfo(options.format).extension;
  if (fields.format.starts_with('.')) fields.format.erase(0, 1);
  if (context.size) {
    fields.width = context.size->width;
    fields.height = context.size->height;
  }
  // As the quality tag: only where the quality is the one written with.
  JobOptions tagged = options;
  tagged.qualityTag = true;
  if (ApplyTagConditions(std::move(tagged)).qualityTag) fields.quality = options.quality;
  if (IsImageFormat(options.format) && options.depth > 0) fields.depth = options.depth;
  fields.number = context.row + 1;
  fields.date = context.date;
  fields.parent = Utf8FromPath(PlainPathFromUtf8(PathKey(source)).parent_path().filename());
  fields.preset = options.presetName;
  fields.page = context.page > 0 ? context.page : 1;
  return fields;
}

}  // namespace

OutputStem OutputStemFor(const JobOptions& options, const std::string& destination, const std::string& source,
                         const NameContext& context) {
  OutputStem stem;
  // The walk names kept folders with "/": the system's own separator, as
  // in the rest of the path.
  std::string subFolder = context.subFolder;
  std::replace(subFolder.begin(), subFolder.end(), '/', kNativeSeparator);
  stem.base = OutputBase(source, options.saveToSource, options.saveToSource ? destination : destination + subFolder);
  // A page of a source with pages: "_p<page>" after the name, unless the
  // template puts {page} where it wants it.
  bool pageNamed = context.page <= 0;
  if (!options.nameTemplate.empty()) {
    if (const std::optional<NameTemplate> pattern = NameTemplate::Parse(options.nameTemplate, &stem.error)) {
      pageNamed = pageNamed || pattern->UsesPage();
      const std::string folder = stem.base.substr(0, stem.base.size() - FileNameOf(stem.base).size());
      std::string name = pattern->Expand(FieldsFor(options, source, context), context.markUnknown);
      if (name.find('/') != std::string::npos) stem.templateRoot = folder.empty() ? "./" : folder;
      // The system's own separator, as in the rest of the path.
      std::replace(name.begin(), name.end(), '/', kNativeSeparator);
      stem.base = folder + name;
    }
  }
  if (!pageNamed) stem.base += "_p" + std::to_string(context.page);
  if (IsImageFormat(options.format)) {
    stem.base += NameTags(options);
    if (options.sizeTag && context.size)
      stem.base += SizeTag(context.size->width, context.size->height);
    else if (options.sizeTag && context.markUnknown)
      stem.base += std::string{'_', kUnknownNumber, 'x', kUnknownNumber};
  }
  stem.extension = std::string(FormatInfo(options.format).extension);
  return stem;
}

OutputStem OutputStemFor(const JobOptions& options, const std::string& destination, const std::string& source,
                         const std::optional<PictureSize>& size, const std::string& subFolder) {
  return OutputStemFor(options, destination, source, NameContext{.size = size, .subFolder = subFolder});
}

bool NameWaitsForPicture(const JobOptions& options) {
  if (options.sizeTag) return true;
  if (options.nameTemplate.empty()) return false;
  const std::optional<NameTemplate> pattern = NameTemplate::Parse(options.nameTemplate, nullptr);
  return pattern && (pattern->UsesSize() || pattern->UsesDate());
}

std::optional<NameDate> NameDateFor(ByteView exif, const std::string& source) {
  if (!exif.empty())
    if (std::optional<NameDate> taken = ParseExifDate(ExifDateTaken(exif))) return taken;
  const std::optional<std::filesystem::file_time_type> modified = FileModifiedTime(source);
  if (!modified) return std::nullopt;
  const auto system = std::chrono::file_clock::to_sys(*modified);
  return LocalNameDate(std::chrono::floor<std::chrono::seconds>(system).time_since_epoch().count());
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

// The working image at the quality its targets choose: the lowest whose
// decode is within the distance, the highest whose file fits the size, and
// with both the smaller file. The trials go through the writer's own entry
// into memory, so they carry what a normal save would: the same settings,
// profile and metadata. Only the chosen bytes reach the sink.
bool EncodeToTargets(ImageTable& table, const JobOptions& options, const EncodeSettings& settings, ByteSink& out,
                     std::string* warning, FrameFeed* frames, TargetReached* reached) {
  const std::optional<QualityScale> scale = QualityScaleFor(options.format);
  std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  if (!scale || !image || (!image->bitmap && !image->deep)) {
    SetFailure(FailureKind::Io, "no picture to save");
    return false;
  }
  // A deep picture goes to its writer as a normal save hands it over; it is
  // measured at 8 bits.
  std::shared_ptr<const Bitmap> pixels = image->bitmap;
  if (!pixels) pixels = ReduceToBitmap(*image->deep);
  // Flattened once for all the trials, as the save dispatch would each time.
  if (pixels && pixels->depth == 32 && !OutputKeepsAlpha(options))
    pixels = FlattenBitmap(*pixels, options.background.value_or(Rgb(255, 255, 255)));
  if (!pixels) return false;
  const std::uint32_t encoderId = FormatInfo(options.format).encoderId;
  // With both targets each quality is encoded once, whichever search asks for it.
  const bool aimsAtDistance = options.targetDistance > 0;
  const bool aimsAtSize = options.targetSize > 0;
  std::map<int, std::vector<std::uint8_t>> encoded;
  const auto encode = [&](int quality) {
    if (const auto known = encoded.find(quality); known != encoded.end()) return known->second;
    MemorySink trial;
    EncodeRequest request{.pixels = pixels->View(), .settings = settings, .facts = &image->facts, .sink = trial};
    request.settings.libraryQuality = quality;
    request.frames = frames;
    const bool made = image->deep ? table.EncodeImage(kWorkingImage, encoderId, request.settings, trial, frames) != 0
                                  : EncodeImage(encoderId, request) != 0;
    std::vector<std::uint8_t> bytes = made ? trial.Take() : std::vector<std::uint8_t>();
    if (aimsAtDistance && aimsAtSize && !bytes.empty()) encoded.emplace(quality, bytes);
    return bytes;
  };
  std::unique_ptr<VisualMeasure> measure;
  std::vector<std::uint8_t> chosen;
  int chosenQuality = 0;
  double distance = -1;
  std::string note;
  if (aimsAtDistance) {
    measure = VisualMeasure::Make(pixels->View(), settings.codecThreads);
    if (!measure) return false;
    const auto search = SearchVisualQuality(options.targetDistance, scale->lowest, scale->highest,
                                            [&](int quality) -> std::optional<VisualTrial> {
                                              std::vector<std::uint8_t> bytes = encode(quality);
                                              if (bytes.empty()) return std::nullopt;
                                              const std::optional<double> d = measure->DistanceOfFile(bytes);
                                              if (!d) return std::nullopt;
                                              return VisualTrial{quality, std::move(bytes), *d};
                                            });
    if (!search) return false;
    chosen = std::move(search->chosen.bytes);
    chosenQuality = search->chosen.quality;
    distance = search->chosen.distance;
    if (!search->reached)
      note = "does not come within distance " + VisualDistanceText(options.targetDistance) +
             " even at the highest quality";
  }
  if (aimsAtSize && (chosen.empty() || static_cast<std::int64_t>(chosen.size()) > options.targetSize)) {
    const auto search = SearchQuality(options.targetSize, scale->lowest, scale->highest, encode);
    if (!search) return false;
    if (chosen.empty() || search->bytes.size() < chosen.size()) {
      if (aimsAtDistance) {
        const std::optional<double> d = measure->DistanceOfFile(search->bytes);
        if (!d) return false;
        distance = *d;
        note = "distance " + VisualDistanceText(options.targetDistance) + " needs more than " +
               std::to_string(options.targetSize) + " bytes";
      }
      chosen = search->bytes;
      chosenQuality = search->quality;
      if (!search->fits)
        note = "does not fit in " + std::to_string(options.targetSize) + " bytes even at the lowest quality";
    }
  }
  if (reached) *reached = TargetReached{distance, static_cast<std::int64_t>(chosen.size()), chosenQuality};
  if (!note.empty() && warning) {
    *warning = note + "; ";
    if (aimsAtDistance) *warning += "distance " + VisualDistanceText(distance) + " in ";
    *warning += std::to_string(chosen.size()) + " bytes written";
  }
  return out.Start() && out.Write(chosen.data(), chosen.size());
}

// Hands the prepared frames on, noting what the report says of them.
class NotedFeed final : public FrameFeed {
 public:
  explicit NotedFeed(std::unique_ptr<FrameFeed> feed) : feed_(std::move(feed)) {}
  int FrameCount() const override { return feed_->FrameCount(); }
  int LoopCount() const override { return feed_->LoopCount(); }
  bool Failed() const override { return feed_->Failed(); }
  bool Rewind() override {
    handed_ = 0;
    return feed_->Rewind();
  }
  bool Next(AnimationFrame& frame) override {
    if (!feed_->Next(frame)) return false;
    ++handed_;
    zeroDelays_ = zeroDelays_ || frame.delay <= 0;
    shortDelays_ = shortDelays_ || frame.delay < 20;
    return true;
  }
  FramesWritten Written() const { return {handed_ == feed_->FrameCount(), zeroDelays_, shortDelays_}; }

 private:
  std::unique_ptr<FrameFeed> feed_;
  int handed_ = 0;
  bool zeroDelays_ = false;
  bool shortDelays_ = false;
};

// The report's word on an animated source's frames.
std::string FrameNoteFor(const RowResult& result, const JobOptions& options, const FramesWritten& written) {
  if (result.sourceFrames < 2 || result.framesWritten < 1) return {};
  if (result.framesWritten < result.sourceFrames)
    return "first of " + std::to_string(result.sourceFrames) + " frames";
  std::string note = std::to_string(result.framesWritten) + " frames";
  if (written.zeroDelays && options.format == OutputFormat::Jxl)
    note += "; frames of 0 ms are drawn together with the frame after them";
  if (written.zeroDelays && options.format == OutputFormat::Avif) note += "; delays of 0 ms are stored as 1 ms";
  if (written.shortDelays) note += "; delays under 20 ms kept as they are (browsers show such frames for 100 ms)";
  return note;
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
    case EncoderOptions::TiffCompression:
      settings.tiffCompression = options.tiffCompression;
      settings.quality = options.quality;
      break;
    case EncoderOptions::None: break;
  }
  settings.smallerFiles = options.smallerFiles && info.optimizes;
  settings.smallestFiles = settings.smallerFiles && options.smallestFiles;
  settings.smallestSeconds = options.optimizeSeconds;
  settings.progressive = options.progressive;
  settings.subsampling = options.subsampling;
  settings.codecThreads = codecThreads > 1 ? codecThreads : 1;
  return settings;
}

bool EncodeOutput(ImageTable& table, const JobOptions& options, ByteSink& out, std::string* warning, int codecThreads,
                  FramesWritten* animated, TargetReached* target) {
  const OutputFormatInfo& info = FormatInfo(options.format);
  if (info.writer != OutputWriter::SaveImageFile) {
    SetFailure(FailureKind::Io, "the format is not written through an image writer");
    return false;
  }
  EncodeSettings settings = EncodeSettingsFor(options, codecThreads);
  std::string writerNotes;
  settings.notes = &writerNotes;
  const bool aimAtTarget =
      (options.targetSize > 0 || options.targetDistance > 0) && TakesTargetSize(options.format) && !options.lossless;
  std::optional<NotedFeed> frames;
  if (const std::shared_ptr<const Image> image = table.Find(kWorkingImage))
    if (std::unique_ptr<FrameFeed> feed = PreparedFrames(*image, options)) frames.emplace(std::move(feed));
  FrameFeed* const feed = frames ? &*frames : nullptr;
  const bool written = aimAtTarget ? EncodeToTargets(table, options, settings, out, warning, feed, target)
                                   : table.EncodeImage(kWorkingImage, info.encoderId, settings, out, feed) != 0;
  if (written && warning && !writerNotes.empty()) *warning = warning->empty() ? writerNotes : *warning + "; " + writerNotes;
  if (written && animated && frames) *animated = frames->Written();
  return written;
}

JobOutcome WriteOutput(ImageTable& table, const JobOptions& options, const std::string& source,
                       const std::string& outputPath, std::string* reason, std::string* warning, int codecThreads,
                       FramesWritten* animated, TargetReached* target) {
  ClearFailure();
  const OutputFormatInfo& info = FormatInfo(options.format);
  JobOutcome outcome = JobOutcome::SaveFailed;
  switch (info.writer) {
    case OutputWriter::SaveImageFile: {
      OutputFileSink out(outputPath);
      if (!outputPath.empty() && EncodeOutput(table, options, out, warning, codecThreads, animated, target) && out.Commit())
        outcome = JobOutcome::Converted;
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
    *reason = DescribeLastFailureOr(outcome == JobOutcome::LoadFailed ? "cannot read the file" : "the writer refused");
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

// A JPEG source into JPEG XL as its own coefficients; on a refusal the
// reason, and the row goes on from pixels.
void WriteJpegAsJxlRow(const ImageTable& table, const RowRequest& request, RowResult& result, std::string& refusal) {
  const KeptOutput kept = WriteJpegAsJxl(request.source, result.outputPath, request.codecThreads);
  if (!kept.written) {
    refusal = kept.refusal;
    return;
  }
  result.outcome = JobOutcome::Converted;
  result.jpegKept = true;
  result.sourceBytes = kept.sourceBytes;
  result.outputBytes = kept.outputBytes;
  result.keptNote = JpegKeptNote(kept);
  FinishOutputFile(table, result.outputPath);
}

// --keep-smaller: the source's bytes where the output of its own format
// came out larger.
void KeepSmallerRow(const ImageTable& table, const JobOptions& options, const LoadedLook& look,
                    const RowRequest& request, RowResult& result) {
  const KeptOutput kept = KeepSmallerSource(options, look, request.source, result.outputPath);
  if (!kept.written) return;
  result.sourceKept = true;
  result.sourceBytes = kept.sourceBytes;
  result.outputBytes = kept.outputBytes;
  result.keptNote = SourceKeptNote(kept);
  FinishOutputFile(table, result.outputPath);
}

// One page of a row once it has loaded (every row has one): prepared,
// named in the row's turn (kept for the row's next page when `keepTurn`),
// and written. `page` names it (0: a source without a choice of pages).
// `lossless`: a JPEG whose blocks are moved (or that fails to be) in place
// of a picture loaded into the table.
void SavePage(ImageTable& table, const JobOptions& options, const RowRequest& request, RowNaming& naming, int page,
              bool keepTurn, const LosslessJpeg& lossless, RowResult& result) {
  const bool fails = lossless.route == LosslessJpeg::Route::Fails;
  const bool blocks = lossless.route == LosslessJpeg::Route::Lossless || fails;
  const bool image = IsImageFormat(options.format);
  const ExistingPolicy policy = ExistingPolicyOf(options);
  std::optional<NameDate> date;  // read only where the name template asks for it
  const auto stemFor = [&](const std::optional<PictureSize>& size) {
    return OutputStemFor(options, request.destination, request.source,
                         NameContext{.size = size, .subFolder = request.subFolder, .row = request.row, .date = date,
                                     .page = page});
  };
  const auto inTurn = [&](const std::function<void(RunNames&)>& naming_) {
    if (keepTurn)
      naming.InTurnKept(request.row, naming_);
    else
      naming.InTurn(request.row, naming_);
  };
  if (image)
    if (const std::shared_ptr<const Image> loaded = table.Find(kWorkingImage)) {
      if (loaded->frameCount >= 2) result.sourceFrames = loaded->frameCount;
      // Every frame is held in turn: the limit counts them all.
      const std::int64_t pixels = std::int64_t{loaded->width} * loaded->height * loaded->frameCount;
      if (loaded->animation && options.maxPixels >= 0 && pixels > options.maxPixels) {
        table.ReleaseImage(kWorkingImage);
        inTurn([](RunNames&) {});
        result.outcome = JobOutcome::LoadFailed;
        result.reason = "too large: " + std::to_string(loaded->frameCount) + " frames of " +
                        std::to_string(loaded->width) + " x " + std::to_string(loaded->height) + " are larger than the limit of " +
                        std::to_string(options.maxPixels) + " pixels";
        return;
      }
    }
  // What the reader noticed about a damaged source goes into the report
  // beside anything the writer has to say.
  std::string loadWarning = result.warning;
  if (image && !blocks)
    if (const std::shared_ptr<const Image> loaded = table.Find(kWorkingImage); loaded && !loaded->facts.loadWarning.empty())
      loadWarning = loadWarning.empty() ? loaded->facts.loadWarning : loaded->facts.loadWarning + "; " + loadWarning;
  result.warning = loadWarning;
  // The EXIF date before the preparing drops the metadata an output does not keep.
  if (const std::optional<NameTemplate> pattern = NameTemplate::Parse(options.nameTemplate, nullptr);
      pattern && pattern->UsesDate()) {
    const std::shared_ptr<const Image> loaded = image && !blocks ? table.Find(kWorkingImage) : nullptr;
    date = NameDateFor(blocks   ? ByteView(lossless.facts.exif)
                       : loaded ? ByteView(loaded->facts.exif)
                                : ByteView(),
                       request.source);
  }
  // Taken before the preparing changes the picture: whether the output can
  // be made of the source's own bytes.
  std::optional<LoadedLook> look;
  if (image && !blocks && (options.format == OutputFormat::Jxl || options.keepSmaller))
    if (const std::shared_ptr<const Image> loaded = table.Find(kWorkingImage)) look = LookOf(*loaded);
  const bool keepsJpeg = look && page <= 0 && KeepsJpegInJxl(options, *look, request.source);
  // What the edits did that the user should know (a crop clipped) goes
  // with it.
  std::string editNotes;
  if (fails) result.reason = lossless.reason;
  const bool prepared =
      !image || (blocks ? !fails : PrepareWorkingImage(table, options, request.source, &result.reason, &editNotes));
  for (const std::string& note : lossless.notes) editNotes += (editNotes.empty() ? "" : "; ") + note;
  if (lossless.route == LosslessJpeg::Route::ReEncoded && !lossless.reason.empty())
    editNotes += (editNotes.empty() ? "re-encoded: " : "; re-encoded: ") + lossless.reason;
  result.editNote = editNotes;
  if (!editNotes.empty()) loadWarning = result.warning = loadWarning.empty() ? editNotes : loadWarning + "; " + editNotes;
  const std::optional<PictureSize> size =
      fails    ? std::nullopt
      : blocks ? std::optional<PictureSize>(PictureSize{lossless.width, lossless.height})
               : WorkingImageSize(table);
  if (size && image) {
    result.width = size->width;
    result.height = size->height;
  }
  if (options.combine) {
    // The page goes in at the row's turn, so pages follow the list.
    inTurn([&](RunNames&) {
      result.outputPath = options.combine->Path();
      if (!prepared) {
        result.outcome = JobOutcome::SaveFailed;
      } else if (!request.dryRun) {
        result.outcome = options.combine->Append(table, options, &result.reason, request.codecThreads);
        if (result.outcome == JobOutcome::Converted) result.depthNote = DepthNote(table, FormatInfo(options.format).sampleBits);
      }
    });
    return;
  }
  const OutputStem stem = stemFor(size);
  bool replaces = false;
  inTurn([&](RunNames& names) {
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
  });
  if (result.outcome == JobOutcome::Skipped) return;
  if (!prepared) {
    result.outcome = JobOutcome::SaveFailed;
    return;
  }
  if (request.dryRun) {
    result.replaced = replaces;
    return;
  }
  // Folders below the destination (kept trees, templates), or below the
  // source's folder for a template's folders beside the sources.
  const std::string& outputRoot = options.saveToSource ? stem.templateRoot : request.destination;
  const bool makesFolders = options.saveToSource ? !stem.templateRoot.empty()
                                                 : !request.subFolder.empty() || !stem.templateRoot.empty();
  if (makesFolders && !MakeOutputFolder(outputRoot, result.outputPath, &result.reason)) {
    result.outcome = JobOutcome::SaveFailed;
    return;
  }
  // The save step, with the row's codec threads.
  std::string writeWarning;
  FramesWritten animated;
  std::string jpegRefusal;
  TargetReached target;
  if (keepsJpeg) WriteJpegAsJxlRow(table, request, result, jpegRefusal);
  if (blocks) {
    ClearFailure();
    result.outcome = WriteFileSafely(result.outputPath, lossless.file.data(), lossless.file.size())
                         ? JobOutcome::Converted
                         : JobOutcome::SaveFailed;
    if (result.outcome == JobOutcome::Converted && lossless.facts.modified)
      SetFileModifiedTime(result.outputPath, *lossless.facts.modified);
    if (result.outcome != JobOutcome::Converted) result.reason = DescribeLastFailureOr("the file cannot be written");
    writeWarning = lossless.warning;
  } else if (!result.jpegKept) {
    result.outcome = WriteOutput(table, options, request.source, result.outputPath, &result.reason, &writeWarning,
                                 request.codecThreads, &animated, &target);
  }
  if (!jpegRefusal.empty() && result.outcome == JobOutcome::Converted)
    writeWarning = "JPEG not kept losslessly (" + jpegRefusal + "): converted from pixels" +
                   (writeWarning.empty() ? "" : "; " + writeWarning);
  if (look && result.outcome == JobOutcome::Converted && !result.jpegKept) KeepSmallerRow(table, options, *look, request, result);
  if (image && result.outcome == JobOutcome::Converted && target.distance >= 0) {
    result.visualDistance = target.distance;
    result.visualBytes = target.bytes;
  }
  if (image && result.outcome == JobOutcome::Converted && result.sourceFrames >= 2) {
    result.framesWritten = animated.all ? result.sourceFrames : 1;
    result.frameNote = FrameNoteFor(result, options, animated);
  }
  if (!writeWarning.empty()) result.warning = loadWarning.empty() ? writeWarning : loadWarning + "; " + writeWarning;
  if (image && !blocks && result.outcome == JobOutcome::Converted)
    result.depthNote = DepthNote(table, FormatInfo(options.format).sampleBits);
  // A failed write leaves the file there as it was.
  result.replaced = replaces && result.outcome == JobOutcome::Converted;
}

std::string Pages(int count) { return std::to_string(count) + (count == 1 ? " page" : " pages"); }

RowResult ConvertRowSteps(ImageTable& table, const JobOptions& options, const RowRequest& request, RowNaming& naming) {
  RowResult result;
  const bool image = IsImageFormat(options.format);
  // Before the picture is read: no size, date or page.
  const auto plainStem = [&] {
    return OutputStemFor(options, request.destination, request.source,
                         NameContext{.subFolder = request.subFolder, .row = request.row});
  };
  const auto namesNothing = [](RunNames&) {};
  // A folder that could not be listed, a device name: known without opening anything.
  if (std::optional<WalkVerdict> verdict = VerdictBeforeLoad(request.source)) {
    naming.InTurn(request.row, namesNothing);
    result.outcome = verdict->outcome;
    result.reason = std::move(verdict->reason);
    return result;
  }
  if (!options.nameTemplate.empty())
    if (std::string error = plainStem().error; !error.empty()) {
      naming.InTurn(request.row, namesNothing);
      result.outcome = JobOutcome::SaveFailed;
      result.reason = std::move(error);
      return result;
    }
  const ExistingPolicy policy = ExistingPolicyOf(options);
  // Chosen pages are named once the page count is known.
  const bool pagesChosen = image && options.pages.Given();
  // Where the name needs nothing of the picture it is known before the
  // load: an output there from before leaves the source unread.
  if (policy == ExistingPolicy::Skip && !NameWaitsForPicture(options) && !options.combine && !pagesChosen) {
    std::string earlier = naming.EarlierOutput(request.row, request.source, plainStem());
    if (!earlier.empty()) {
      naming.InTurn(request.row, namesNothing);
      result.outcome = JobOutcome::Skipped;
      result.outputPath = std::move(earlier);
      return result;
    }
  }
  // A JPEG turned or cut into a JPEG keeps its blocks where they can move
  // whole: nothing is decoded.
  LosslessJpeg lossless;
  if (image && !pagesChosen) lossless = PlanLosslessJpeg(request.source, options);
  if (lossless.route != LosslessJpeg::Route::NotJpeg) result.lossless = lossless.route == LosslessJpeg::Route::Lossless;
  if (lossless.route == LosslessJpeg::Route::ReEncoded && options.losslessOnly) {
    lossless.route = LosslessJpeg::Route::Fails;
    lossless.reason = "cannot keep the JPEG lossless: " + lossless.reason;
  }
  // Either way nothing is decoded: the row fails as a preparing that
  // failed, or writes the moved blocks.
  const bool blocks = lossless.route == LosslessJpeg::Route::Lossless || lossless.route == LosslessJpeg::Route::Fails;
  // Image formats name the output only after the source has loaded; the
  // raw exports name it before the source is opened.
  const RowLoadScopes scopes(options);
  const int firstPage = pagesChosen ? options.pages.First() : 1;
  if (image && !blocks && !LoadSourcePage(table, options, request.source, firstPage, &result.reason)) {
    naming.InTurn(request.row, namesNothing);
    result.outcome = JobOutcome::LoadFailed;
    return result;
  }
  int pageCount = 1;
  if (image && !blocks)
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
  SavePage(table, options, request, naming, tagged ? firstPage : 0, chosen.size() > 1, lossless, result);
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
    SavePage(table, options, request, naming, chosen[k], keepTurn, LosslessJpeg(), more);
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

namespace {

// The watermark read once for the job.
JobOptions WithWatermark(JobOptions options, std::string& failure) {
  LoadRunWatermark(options, &failure);
  return options;
}

}  // namespace

ConversionJob::ConversionJob(ImageTable& table, JobObserver& observer, const JobOptions& options)
    : table_(table),
      observer_(observer),
      options_(WithWatermark(ApplyTagConditions(ApplyExistingPolicy(options)), watermarkFailure_)) {}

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
  if (!watermarkFailure_.empty()) {
    for (std::int64_t i = 0; i < observer_.RowCount(); ++i) {
      RowResult result;
      result.outcome = JobOutcome::SaveFailed;
      result.reason = watermarkFailure_;
      AddBegun();
      Add(result);
      observer_.RowFinished(i, result);
    }
  } else if (options_.workers > 1)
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
  if (ExistingPolicyOf(options_) == ExistingPolicy::Skip && !NameWaitsForPicture(options_)) {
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
