#pragma once
// How much memory converting one file takes, estimated before it is loaded:
// the picture's size from its header, or the file's size times a measured
// factor when the header tells nothing we read here.
#include <cstdint>
#include <optional>
#include <string>

#include "convert/job_options.h"
#include "formats/formats.h"  // ProbePictureShape

namespace rastello {

// Bytes a row converting `source` with `options` is expected to hold at its peak.
std::uint64_t EstimateMemoryNeed(const std::string& source, const JobOptions& options);

}  // namespace rastello
