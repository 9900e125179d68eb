#pragma once
// How much memory converting one file takes, estimated before it is loaded:
// the picture's size from its header, or the file's size times a measured
// factor when the header tells nothing we read here.
#include <cstdint>
#include <optional>
#include <string>

#include "convert/job_options.h"
#include "core/byte_reader.h"

namespace rastello {

struct PictureShape {
  std::int64_t width = 0;
  std::int64_t height = 0;
  int bytesPerPixel = 3;  // of the decoded picture: 3 or 4
  // Working memory of the reader beside the picture, in picture sizes
  // (whole-picture library buffers: TIFF's RGBA raster, OpenJPEG's samples).
  int readerCopies = 0;
};

// The shape told by a file's first bytes, or none.
std::optional<PictureShape> ProbePictureShape(ByteView head);

// Bytes a row converting `source` with `options` is expected to hold at its peak.
std::uint64_t EstimateMemoryNeed(const std::string& source, const JobOptions& options);

}  // namespace rastello
