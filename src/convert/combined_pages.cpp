#include "convert/combined_pages.h"

#include <filesystem>
#include <system_error>

#include "convert/conversion_job.h"
#include "core/codec.h"
#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/flatten.h"
#include "core/image.h"
#include "core/native_path.h"

namespace rastello {

std::string CombinedPages::FreeName(const std::string& path) {
  const std::filesystem::path plain = PathFromUtf8(path);
  std::error_code ec;
  if (!std::filesystem::exists(plain, ec) && !ec) return path;
  const std::string extension = Utf8FromPath(plain.extension());
  const std::string stem = path.substr(0, path.size() - extension.size());
  for (int n = 1;; ++n) {
    const std::string candidate = stem + "_conv" + (n == 1 ? std::string() : std::to_string(n)) + extension;
    if (!std::filesystem::exists(PathFromUtf8(candidate), ec) && !ec) return candidate;
  }
}

bool CombinedPages::Open() {
  std::lock_guard lock(lock_);
  if (!file_.Open(path_)) return false;
  pages_ = std::make_unique<TiffPages>(file_, true);
  return true;
}

int CombinedPages::Pages() const {
  std::lock_guard lock(lock_);
  return pages_ ? pages_->Pages() : 0;
}

JobOutcome CombinedPages::Append(ImageTable& table, const JobOptions& options, std::string* reason,
                                 int codecThreads) {
  std::lock_guard lock(lock_);
  ClearFailure();
  const auto failed = [&] {
    if (reason) *reason = DescribeLastFailureOr("the writer refused");
    return JobOutcome::SaveFailed;
  };
  const std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  if (!pages_ || !image || (!image->bitmap && !image->deep)) {
    SetFailure(FailureKind::Io, pages_ ? "no picture to save" : "the combined file is not open");
    return failed();
  }
  const EncodeSettings settings = EncodeSettingsFor(options, codecThreads);
  // As the save dispatch does: alpha goes onto white unless 32 bits keep it.
  std::shared_ptr<const DeepPicture> deep = image->deep;
  std::unique_ptr<std::uint8_t[]> flat;
  EncodeRequest request{.settings = settings, .facts = &image->facts, .sink = file_};
  DeepView deepView;
  if (deep) {
    if (deep->HasAlpha() && settings.depth != 32) deep = FlattenDeep(*deep, Rgb(255, 255, 255));
    if (!deep) return failed();
    deepView = deep->View();
    request.deep = &deepView;
  } else {
    request.pixels = image->bitmap->View();
    const PixelView& pixels = request.pixels;
    if (pixels.bytesPerPixel == 4 && settings.depth != 32) {
      flat = FlattenOntoWhite(pixels.data, pixels.width, pixels.height, pixels.pitch);
      if (!flat) return failed();
      request.pixels.data = flat.get();
      request.pixels.pitch = static_cast<int>(PitchFor(pixels.width, 24));
      request.pixels.bytesPerPixel = 3;
    }
  }
  return pages_->AddPage(request) ? JobOutcome::Converted : failed();
}

bool CombinedPages::Finish(std::string* reason) {
  std::lock_guard lock(lock_);
  if (!pages_ || pages_->Pages() == 0) {
    file_.Discard();
    return true;
  }
  ClearFailure();
  if (pages_->Finish() && file_.Commit()) return true;
  file_.Discard();
  if (reason) *reason = DescribeLastFailureOr("cannot write the file");
  return false;
}

}  // namespace rastello
