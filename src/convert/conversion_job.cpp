#include "convert/conversion_job.h"

#include "convert/output_name.h"
#include "convert/prepare_picture.h"
#include "convert/raw_export.h"
#include "core/failure.h"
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
  }
  return "unknown";
}

bool LoadSource(ImageTable& table, const std::string& source, std::string* reason) {
  ClearFailure();
  if (LoadPicture(table, source) != 0) return true;
  if (reason) *reason = ReasonOr("the reader refused the file");
  return false;
}

OutputStem OutputStemFor(const JobOptions& options, const std::string& destination, const std::string& source) {
  OutputStem stem;
  stem.base = OutputBase(source, options.saveToSource, destination);
  if (IsImageFormat(options.format)) stem.base += NameTags(options);
  stem.extension = std::string(FormatInfo(options.format).extension);
  return stem;
}

JobOutcome WriteOutput(ImageTable& table, const JobOptions& options, const std::string& source,
                       const std::string& outputPath, std::string* reason) {
  ClearFailure();
  const OutputFormatInfo& info = FormatInfo(options.format);
  JobOutcome outcome = JobOutcome::SaveFailed;
  if (IsImageFormat(options.format) && !PrepareWorkingImage(table, options, source, reason)) return outcome;
  switch (info.writer) {
    case OutputWriter::SaveImageFile: {
      const int encoderOptions = EncoderOptionsFor(options.format, options.quality, options.dither);
      const int depth = info.passesDepth ? options.depth : 0;
      if (table.SaveImageFile(kWorkingImage, outputPath, info.encoderId, encoderOptions, depth) != 0)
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
  if (outcome == JobOutcome::Converted && IsImageFormat(options.format)) FinishOutputFile(table, outputPath);
  if (outcome != JobOutcome::Converted && reason)
    *reason = ReasonOr(outcome == JobOutcome::LoadFailed ? "cannot read the file" : "the writer refused");
  return outcome;
}

ConversionJob::ConversionJob(ImageTable& table, JobObserver& observer, const JobOptions& options)
    : table_(table), observer_(observer), options_(ApplyTagConditions(options)) {}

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

RowResult ConversionJob::ConvertRow(const std::string& source) {
  RowResult result;
  const bool image = IsImageFormat(options_.format);
  // Image formats name the output only after the source has loaded; the
  // raw exports name it before the source is opened.
  if (image && !LoadSource(table_, source, &result.reason)) {
    result.outcome = JobOutcome::LoadFailed;
    return result;
  }
  const std::string destination = observer_.DestinationText().value_or(options_.destination);
  const OutputStem stem = OutputStemFor(options_, destination, source);
  result.outputPath = ResolveOutputName(stem.base, stem.extension);
  result.outcome = WriteOutput(table_, options_, source, result.outputPath, &result.reason);
  return result;
}

int ConversionJob::Run() {
  processed = 0;
  loadFailures = 0;
  saveFailures = 0;
  for (std::int64_t i = 0; i < observer_.RowCount(); ++i) {
    WaitWhileHeld();
    if (cancel.load()) continue;
    ++processed;
    observer_.Progress(i);
    observer_.RowStarted(i);
    const RowResult result = ConvertRow(observer_.RowPath(i));
    if (result.outcome == JobOutcome::LoadFailed) ++loadFailures;
    if (result.outcome == JobOutcome::SaveFailed) ++saveFailures;
    observer_.RowFinished(i, result);
  }
  observer_.JobFinished();
  return 0;
}

}  // namespace rastello
