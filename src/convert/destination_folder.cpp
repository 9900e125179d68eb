#include "convert/destination_folder.h"

#include <algorithm>
#include <system_error>

#include "core/native_path.h"

namespace rastello {
namespace {

// Absolute, links resolved as far as the path exists, without a trailing
// separator; empty when it cannot be told.
std::filesystem::path Resolved(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return {};
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
#ifdef _WIN32
  // One separator, and long paths (the "\\?\" form) compared in the plain form.
  resolved.make_preferred();
  const std::wstring& native = resolved.native();
  if (native.starts_with(L"\\\\?\\UNC\\")) return std::filesystem::path(L"\\\\" + native.substr(8));
  if (native.starts_with(L"\\\\?\\")) return std::filesystem::path(native.substr(4));
#endif
  return resolved;
}

}  // namespace

DestinationFolder::DestinationFolder(const std::string& destination)
    : resolved_(destination.empty() ? std::filesystem::path() : Resolved(PathFromUtf8(destination))) {}

bool DestinationFolder::Holds(const std::string& folder) const { return Holds(PathFromUtf8(folder)); }

bool DestinationFolder::Holds(const std::filesystem::path& folder) const {
  if (resolved_.empty() || folder.empty()) return false;
  const std::filesystem::path path = Resolved(folder);
  if (path.empty()) return false;
  const auto [end, unused] = std::mismatch(resolved_.begin(), resolved_.end(), path.begin(), path.end());
  return end == resolved_.end();
}

}  // namespace rastello
