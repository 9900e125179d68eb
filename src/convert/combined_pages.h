#pragma once
// One multipage TIFF for a whole run: each converted picture becomes the
// next page, in list order, as its row's naming turn comes. Each page is
// written as it comes (only its compressed bytes are held meanwhile); the
// file is put in place when the run ends with at least one page.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "convert/job_options.h"
#include "core/safe_output.h"
#include "writers/tiff.h"

namespace rastello {

class ImageTable;

class CombinedPages {
 public:
  // The file takes `path` when nothing is there; else the first free of
  // "_conv", "_conv2", ... before the extension: no file from before the
  // run, nor a source, is ever replaced.
  static std::string FreeName(const std::string& path);

  // path: a name from FreeName.
  explicit CombinedPages(std::string path) : path_(std::move(path)) {}
  // Creates the temporary file beside the path (a dry run never does).
  // False with the reason recorded.
  bool Open();
  const std::string& Path() const { return path_; }

  // The prepared working image of the table as the next page, written with
  // the options' depth, bits and compression.
  JobOutcome Append(ImageTable& table, const JobOptions& options, std::string* reason, int codecThreads = 1);
  int Pages() const;

  // After the run: puts the file in place when it has pages (false, with
  // the reason, when that fails); without pages there is no file.
  bool Finish(std::string* reason);

 private:
  mutable std::mutex lock_;
  std::string path_;
  SafeOutputFile file_;
  std::unique_ptr<TiffPages> pages_;
};

}  // namespace rastello
