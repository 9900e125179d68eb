#pragma once
// The two raw-file exports: a source's bytes as text, without decoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert/job_options.h"

namespace rastello {

// A listing of 64-bit data values: a label line, then lines of up to eight
// "$" values, 8 source bytes each, little-endian; every line ends CR LF.
// The source is streamed 8 bytes at a time.
JobOutcome ExportDataSection(const std::string& source, const std::string& output);

// The whole source as one line of Base64 (RFC 4648, "=" padding, no line
// end). Encoded in pieces, so sources of any size take little memory.
JobOutcome ExportBase64(const std::string& source, const std::string& output);

// Both answer LoadFailed when the source cannot be opened (no output is
// made), SaveFailed when the output was not fully produced (no output is
// left; an empty Base64 source is one of these), Converted otherwise.

// The listing's label: the source's file name with every "." and space
// turned into "_"; bytes that are not UTF-8 become "?".
std::string DataSectionLabel(std::string_view sourcePath);

// Base64 of `size` bytes into `out`, which holds 4 * ceil(size / 3)
// characters; answers that count. Only the last piece of a longer text may
// have a size that is not a multiple of 3.
std::size_t EncodeBase64(const std::uint8_t* in, std::size_t size, char* out);

}  // namespace rastello
