#pragma once
// How every output file is named.
#include <functional>
#include <string>
#include <string_view>

#include "convert/job_options.h"

namespace rastello {

// The text after the last path separator ("/"; "\" too on Windows).
std::string_view FileNameOf(std::string_view path);

// The output folder followed by the source's file name without its
// extension. The folder is the source's own (up to and including its last
// separator) with saveToSource, else `destination` unchanged. The name keeps
// its last dot and what follows when that dot ends the name or a space
// stands anywhere after it.
std::string OutputBase(const std::string& source, bool saveToSource, const std::string& destination);

// "_Q<quality>", "_<depth>Bit", "_Fs", in this order, for the tags set in
// options (pass options through ApplyTagConditions first).
std::string NameTags(const JobOptions& options);

// Whether a path counts as existing for naming: a file whose size can be
// asked (an empty file included); a missing path and a folder do not.
bool OutputExists(const std::string& path);

// base + extension, or base + "_conv" + extension when that exists. Only the
// one candidate is tested.
std::string ResolveOutputName(const std::string& base, std::string_view extension);
// The same, with `exists` deciding what counts as existing.
std::string ResolveOutputName(const std::string& base, std::string_view extension,
                              const std::function<bool(const std::string&)>& exists);

}  // namespace rastello
