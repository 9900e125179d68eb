#include "convert/existing_outputs.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "convert/conversion_job.h"
#include "convert/name_case.h"
#include "convert/output_name.h"
#include "core/native_path.h"

namespace rastello {
namespace {

std::string SubFolderOf(const std::vector<std::string>& subFolders, std::size_t row) {
  return row < subFolders.size() ? subFolders[row] : std::string();
}

// Skips the digits at `at`; false when there are none.
bool SkipDigits(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at > start;
}

// The letters of a sized "_conv" name, as spelt or folded.
struct SizedConvMarks {
  char by = 'x';
  std::string conv = "_conv";
};

// name == stem + "_<w>x<h>_conv" + [digits] + extension.
bool IsSizedConvName(std::string_view name, std::string_view stem, std::string_view extension,
                     const SizedConvMarks& marks) {
  if (!name.starts_with(stem) || !name.ends_with(extension) || name.size() < stem.size() + extension.size()) return false;
  const std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - extension.size());
  std::size_t at = 0;
  if (!middle.starts_with('_')) return false;
  ++at;
  if (!SkipDigits(middle, at) || at >= middle.size() || middle[at] != marks.by) return false;
  ++at;
  if (!SkipDigits(middle, at) || middle.substr(at, marks.conv.size()) != marks.conv) return false;
  at += marks.conv.size();
  SkipDigits(middle, at);
  return at == middle.size();
}

// `text` matches `pattern`, whose kUnknownNumber stands for one or more
// digits and kUnknownText for one or more characters.
bool MatchesPattern(std::string_view text, std::string_view pattern) {
  // matched[j]: the pattern so far matches text[0, j).
  std::vector<char> matched(text.size() + 1, 0), next(text.size() + 1, 0);
  matched[0] = 1;
  for (const char p : pattern) {
    std::fill(next.begin(), next.end(), 0);
    if (p == kUnknownNumber || p == kUnknownText) {
      // One more character of the run, after the pattern so far or after an earlier one of the run.
      for (std::size_t j = 0; j < text.size(); ++j) {
        const bool fits = p == kUnknownText || (text[j] >= '0' && text[j] <= '9');
        next[j + 1] = fits && (matched[j] || next[j]);
      }
    } else {
      for (std::size_t j = 0; j < text.size(); ++j) next[j + 1] = matched[j] && text[j] == p;
    }
    matched.swap(next);
  }
  return matched[text.size()] != 0;
}

// name == a name the template may give + "_conv" + [digits] + extension.
bool IsPatternConvName(std::string_view name, std::string_view pattern, std::string_view extension,
                       const SizedConvMarks& marks) {
  if (!name.ends_with(extension)) return false;
  std::string_view body = name.substr(0, name.size() - extension.size());
  while (!body.empty() && body.back() >= '0' && body.back() <= '9') body.remove_suffix(1);
  const std::string convPattern = std::string(pattern) + marks.conv;
  // The digits may also belong to the name: "_conv2" of "a_conv" is "a_conv_conv2".
  for (std::size_t end = body.size(); end <= name.size() - extension.size(); ++end)
    if (MatchesPattern(name.substr(0, end), convPattern)) return true;
  return false;
}

// Rows found by folder listing, for names that carry the picture's size
// (or, with `byPattern`, what a name template takes from the picture).
std::vector<std::string> SizedReplacements(const std::vector<std::string>& sources, const JobOptions& options,
                                           const std::vector<std::string>& subFolders, bool byPattern = false) {
  // A folder's file names as spelt, and folded where it ignores case: it
  // holds a name in any spelling.
  struct Listing {
    bool folds = false;
    std::vector<std::string> files;
    std::vector<std::string> names;  // compared
  };
  std::map<std::string, Listing> listed;  // by folder
  const FolderCase folderCase;
  const SizedConvMarks spelt, folded{FoldCase("x")[0], FoldCase("_conv")};
  std::vector<std::string> found;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const OutputStem stem =
        OutputStemFor(options, options.destination, sources[i],
                      NameContext{.subFolder = SubFolderOf(subFolders, i), .row = static_cast<std::int64_t>(i),
                                  .markUnknown = byPattern});
    const std::string_view name = FileNameOf(stem.base);
    const std::string folder = stem.base.substr(0, stem.base.size() - name.size());
    // Folders named by the picture are not listed: such rows are not counted.
    if (folder.find_first_of(std::string{kUnknownNumber, kUnknownText}) != std::string::npos) continue;
    auto [entry, added] = listed.try_emplace(folder);
    Listing& listing = entry->second;
    if (added) {
      listing.folds = folderCase.IgnoresCase(stem.base);
      // The system's own listing, which reaches folders of any length.
      std::vector<FolderEntry> entries;
      std::string unlisted;
      ListFolder(folder.empty() ? "." : folder, entries, unlisted);
      for (FolderEntry& e : entries) {
        listing.names.push_back(listing.folds ? FoldCase(e.name) : e.name);
        listing.files.push_back(std::move(e.name));
      }
    }
    const std::string stemName = listing.folds ? FoldCase(std::string(name)) : std::string(name);
    const std::string extension = listing.folds ? FoldCase(stem.extension) : stem.extension;
    for (std::size_t k = 0; k < listing.names.size(); ++k)
      if (byPattern ? IsPatternConvName(listing.names[k], stemName, extension, listing.folds ? folded : spelt)
                    : IsSizedConvName(listing.names[k], stemName, extension, listing.folds ? folded : spelt)) {
        found.push_back(folder + listing.files[k]);
        break;
      }
  }
  return found;
}

}  // namespace

std::vector<std::string> EarlierOutputs(const std::vector<std::string>& sources, const JobOptions& given,
                                        const std::vector<std::string>& subFolders) {
  std::vector<std::string> earlier(sources.size());
  const JobOptions options = ApplyTagConditions(given);
  if (ExistingPolicyOf(options) != ExistingPolicy::Skip || NameWaitsForPicture(options)) return earlier;
  const RunNames names;  // compares as the run will
  // The rows by source, as spelt and (once a folder that ignores case asks) folded.
  std::unordered_map<std::string, std::vector<std::size_t>> rowsOf, rowsOfFolded;
  for (std::size_t i = 0; i < sources.size(); ++i) rowsOf[PathKey(sources[i])].push_back(i);
  std::vector<bool> result(sources.size(), false);  // an earlier run's result of another row
  const auto resultOf = [&](const std::string& output, std::size_t row) {
    std::string key = PathKey(output);
    const bool folds = names.Case().IgnoresCase(key);
    if (folds && rowsOfFolded.empty())
      for (const auto& [source, rows] : rowsOf) {
        std::vector<std::size_t>& folded = rowsOfFolded[FoldCase(source)];
        folded.insert(folded.end(), rows.begin(), rows.end());
      }
    const auto& index = folds ? rowsOfFolded : rowsOf;
    if (const auto rows = index.find(folds ? FoldCase(key) : key); rows != index.end())
      for (const std::size_t other : rows->second) result[other] = result[other] || other != row;
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const OutputStem stem = OutputStemFor(options, options.destination, sources[i], NameContext{.subFolder = SubFolderOf(subFolders, i), .row = static_cast<std::int64_t>(i)});
    std::string target = names.SkipName(stem.base, stem.extension, sources[i]);
    if (!OutputExists(target)) continue;
    resultOf(target, i);
    earlier[i] = std::move(target);
    for (int n = 1;; ++n) {
      const std::string conv = ConvName(stem.base, n, stem.extension);
      if (!OutputExists(conv)) break;
      resultOf(conv, i);
    }
  }
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (result[i] && earlier[i].empty()) earlier[i] = sources[i];
  return earlier;
}

std::vector<std::string> ReplacedOutputs(const std::vector<std::string>& sources, const JobOptions& given,
                                         const std::vector<std::string>& subFolders) {
  const JobOptions options = ApplyTagConditions(ApplyExistingPolicy(given));
  if (options.existing == ExistingPolicy::KeepBoth) return {};
  // A name template with {w}, {h} or {date}: as the size tag, by the names its folder lists.
  if (!options.nameTemplate.empty() && NameWaitsForPicture(options))
    return SizedReplacements(sources, options, subFolders, true);
  if (options.sizeTag) return SizedReplacements(sources, options, subFolders);
  const std::vector<std::string> earlier = EarlierOutputs(sources, options, subFolders);
  RunNames names(sources);
  std::vector<std::string> replaced;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (!earlier[i].empty()) continue;
    const OutputStem stem = OutputStemFor(options, options.destination, sources[i], NameContext{.subFolder = SubFolderOf(subFolders, i), .row = static_cast<std::int64_t>(i)});
    ClaimedName claimed = names.Claim(stem.base, stem.extension, options.existing);
    if (claimed.replaces) replaced.push_back(std::move(claimed.path));
  }
  return replaced;
}

std::int64_t CountReplacements(const std::vector<std::string>& sources, const JobOptions& options,
                               const std::vector<std::string>& subFolders) {
  return static_cast<std::int64_t>(ReplacedOutputs(sources, options, subFolders).size());
}

}  // namespace rastello
