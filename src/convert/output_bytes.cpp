#include "convert/output_bytes.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <system_error>
#include <thread>

#include "convert/conversion_job.h"
#include "convert/jpeg_as_jxl.h"
#include "convert/lossless_jpeg.h"
#include "convert/prepare_picture.h"
#include "convert/watermark.h"
#include "core/byte_sink.h"
#include "core/failure.h"
#include "core/image.h"
#include "core/native_path.h"
#include "readers/load_picture.h"
#include "writers/pnm.h"

namespace rastello {
namespace {

// What writes files only (the PNM writer, the JPEG kept in JPEG XL, the
// source kept as the smaller file) gives its bytes back through a
// temporary file of its own. `write` reports its failure in `reason`.
bool BytesThroughFile(const std::function<bool(const std::string& path)>& write, std::vector<std::uint8_t>& bytes,
                      std::string* reason) {
  namespace fs = std::filesystem;
  static std::atomic<unsigned> serial{0};
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) {
    *reason = "no folder for temporary files: " + ec.message();
    return false;
  }
  const fs::path path = folder / ("rastello-bytes-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) +
                                  "-" + std::to_string(serial++) + ".tmp");
  struct Removed {
    const fs::path& path;
    ~Removed() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } removed{path};
  ClearFailure();
  if (!write(Utf8FromPath(path))) return false;
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    *reason = "cannot read the written bytes back";
    return false;
  }
  return true;
}

bool EncodePnmThroughFile(ImageTable& table, bool grey, std::vector<std::uint8_t>& bytes, std::string* reason) {
  return BytesThroughFile(
      [&](const std::string& path) {
        if (WritePnm(table, path, grey ? 1 : 0) != 0) return true;
        *reason = LastFailure().kind == FailureKind::None ? "the writer refused" : DescribeLastFailure();
        return false;
      },
      bytes, reason);
}


std::string FailureOr(const char* fallback) {
  std::string text = LastFailure().kind == FailureKind::None ? std::string(fallback) : DescribeLastFailure();
  ClearFailure();
  return text;
}

}  // namespace

OutputBytes RenderOutputBytes(const std::string& source, const JobOptions& given, int codecThreads) {
  OutputBytes result;
  const OutputFormatInfo& info = FormatInfo(given.format);
  if (!IsImageFormat(given.format)) {
    result.picture = false;
    result.reason = "a raw export holds the file's bytes, not a picture";
    return result;
  }
  // As the run takes its options.
  JobOptions options = ApplyTagConditions(ApplyExistingPolicy(given));
  if (!LoadRunWatermark(options, &result.reason)) return result;
  const bool pagesChosen = options.pages.Given();
  LosslessJpeg lossless;
  if (!pagesChosen) lossless = PlanLosslessJpeg(source, options);
  if (lossless.route == LosslessJpeg::Route::ReEncoded && options.losslessOnly) {
    result.reason = "cannot keep the JPEG lossless: " + lossless.reason;
    return result;
  }
  if (lossless.route == LosslessJpeg::Route::Fails) {
    result.reason = lossless.reason;
    return result;
  }
  std::string notes;
  for (const std::string& note : lossless.notes) notes += (notes.empty() ? "" : "; ") + note;
  if (lossless.route == LosslessJpeg::Route::Lossless) {
    result.made = result.lossless = true;
    result.bytes = std::move(lossless.file);
    result.width = lossless.width;
    result.height = lossless.height;
    result.warning = notes.empty() ? lossless.warning : notes;
    return result;
  }
  ImageTable table;
  table.SetCodecThreads(codecThreads);
  std::optional<LoadedLook> look;
  {
    const RowLoadScopes scopes(options);
    if (!LoadSourcePage(table, options, source, pagesChosen ? options.pages.First() : 1, &result.reason)) return result;
    // As the row: a JPEG kept in JPEG XL, or the source kept where it is smaller.
    if (options.format == OutputFormat::Jxl || options.keepSmaller)
      if (const std::shared_ptr<const Image> loaded = table.Find(kWorkingImage)) look = LookOf(*loaded);
    if (look && !pagesChosen && KeepsJpegInJxl(options, *look, source)) {
      KeptOutput kept;
      const bool made = BytesThroughFile(
          [&](const std::string& path) {
            kept = WriteJpegAsJxl(source, path, codecThreads);
            return kept.written;
          },
          result.bytes, &result.reason);
      if (made) {
        result.made = true;
        result.width = table.Find(kWorkingImage)->width;
        result.height = table.Find(kWorkingImage)->height;
        result.warning = JpegKeptNote(kept);
        return result;
      }
      result.bytes.clear();
      result.reason.clear();
      notes += (notes.empty() ? "" : "; ") + ("JPEG not kept losslessly (" + kept.refusal + "): converted from pixels");
    }
    std::string editNotes;
    if (!PrepareWorkingImage(table, options, source, &result.reason, &editNotes)) return result;
    if (!editNotes.empty()) notes += (notes.empty() ? "" : "; ") + editNotes;
  }
  if (const std::optional<PictureSize> size = WorkingImageSize(table)) {
    result.width = size->width;
    result.height = size->height;
  }
  ClearFailure();
  std::string writeWarning;
  if (info.writer == OutputWriter::WritePnmGrey || info.writer == OutputWriter::WritePnmColour) {
    result.made = EncodePnmThroughFile(table, info.writer == OutputWriter::WritePnmGrey, result.bytes, &result.reason);
  } else {
    MemorySink sink;
    TargetReached target;
    result.made = EncodeOutput(table, options, sink, &writeWarning, codecThreads, nullptr, &target);
    result.bytes = sink.Take();
    // A visual-quality target measured the bytes it chose.
    if (result.made && target.distance >= 0) result.visualDistance = target.distance;
    if (!result.made) result.reason = FailureOr("the writer refused");
  }
  if (!result.made) result.bytes.clear();
  if (result.made && look && options.keepSmaller) {
    std::vector<std::uint8_t> kept;
    std::string unused;
    KeptOutput smaller;
    const bool read = BytesThroughFile(
        [&](const std::string& path) {
          std::ofstream out(PathFromUtf8(path), std::ios::binary);
          out.write(reinterpret_cast<const char*>(result.bytes.data()), static_cast<std::streamsize>(result.bytes.size()));
          out.close();
          if (!out) return false;
          smaller = KeepSmallerSource(options, *look, source, path);
          return true;
        },
        kept, &unused);
    if (read && smaller.written) {
      result.bytes = std::move(kept);
      notes += (notes.empty() ? "" : "; ") + SourceKeptNote(smaller);
    }
  }
  if (result.made && info.metadataLeftOut && writeWarning.empty())
    if (const std::shared_ptr<const Image> image = table.Find(kWorkingImage)) writeWarning = info.metadataLeftOut(image->facts);
  result.warning = notes.empty() ? writeWarning : writeWarning.empty() ? notes : notes + "; " + writeWarning;
  return result;
}

}  // namespace rastello
