#pragma once
// One source converted into memory instead of a file: the bytes a run with
// the same options would write for it, for showing them before anything is
// written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/job_options.h"

namespace rastello {

struct OutputBytes {
  bool made = false;
  // False for the raw exports: their bytes are no picture to look at, and
  // none are made.
  bool picture = true;
  std::vector<std::uint8_t> bytes;
  std::string reason;   // why none were made
  std::string warning;  // what the row's report would add (a target size missed, a crop clipped)
  int width = 0;        // of the picture written
  int height = 0;
  bool lossless = false;  // a JPEG's blocks moved as they are
  // How different the written picture looks from the source, where a
  // visual measure has been taken; unset otherwise.
  std::optional<double> visualDistance;
};

// Loads, prepares and encodes `source` (its first page chosen, or page 1)
// as ConvertRow does, through the same steps and writer, into memory. The
// options are the window's or the command line's as a run would take them
// (tag conditions and the watermark are applied here).
OutputBytes RenderOutputBytes(const std::string& source, const JobOptions& options, int codecThreads = 1);

}  // namespace rastello
