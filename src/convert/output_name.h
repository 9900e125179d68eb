#pragma once
// How every output file is named.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "convert/job_options.h"
#include "convert/name_case.h"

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

// "_<width>x<height>", the size tag that follows the other tags.
std::string SizeTag(int width, int height);

// One spelling per path, so that "a/./b.png" and "a/b.png" meet.
std::string PathKey(const std::string& path);

// base + "_conv" + extension for n = 1, else base + "_conv<n>" + extension.
std::string ConvName(const std::string& base, int n, std::string_view extension);

// The name a row of a run takes, and whether writing it replaces a file
// that was there before the run.
struct ClaimedName {
  std::string path;
  bool replaces = false;
};

// The names of one run, chosen in list order. A run never replaces a file
// it wrote itself nor one of its sources: when the plain name exists (on
// disk, or as a name or source of the run) the output takes the first of
// "_conv", "_conv2", "_conv3", ... that the run neither wrote nor reads.
// (With Replace and Skip a "_conv" file from before the run that is no
// source is replaced; KeepBoth passes over files on the disk too.)
// Names are compared as the output's folder compares them: without regard
// to letter case where it ignores case (see FolderCase), so "IMG.png" and
// "img.png" are one name there. One thread at a time.
class RunNames {
 public:
  explicit RunNames(const std::vector<std::string>& sources = {}, FolderCase::Probe probe = FolderIgnoresCase);
  void AddSource(const std::string& source);
  // The output name for base + extension, which is then the run's.
  std::string Claim(const std::string& base, std::string_view extension) {
    return Claim(base, extension, ExistingPolicy::Replace).path;
  }
  ClaimedName Claim(const std::string& base, std::string_view extension, ExistingPolicy policy);
  bool IsClaimed(const std::string& path) const { return claimed_.Contains(PathKey(path), folderCase_); }
  // A plain name that exists and is not the run's own is from an earlier run.
  bool ExistsFromBefore(const std::string& plain) const { return OutputExists(plain) && !IsClaimed(plain); }
  // Whether two paths name one file, by the first one's folder.
  bool Same(const std::string& a, const std::string& b) const;
  // The name whose presence from before the run leaves a row alone with
  // Skip: the plain name, or its "_conv" name where the plain name is the
  // row's own source (a source is never its own output; an earlier run
  // wrote "_conv" beside it).
  std::string SkipName(const std::string& base, std::string_view extension, const std::string& source) const;
  const FolderCase& Case() const { return folderCase_; }

 private:
  // Path keys as spelt, and folded for the folders that ignore case (made
  // at the first look-up there, so runs that meet none pay nothing).
  class Keys {
   public:
    void Insert(std::string key);
    bool Contains(const std::string& key, const FolderCase& folderCase) const;

   private:
    std::unordered_set<std::string> spelt_;
    mutable std::unordered_set<std::string> folded_;
    mutable bool hasFolded_ = false;
  };
  bool Taken(const std::string& key) const {
    return claimed_.Contains(key, folderCase_) || sources_.Contains(key, folderCase_);
  }

  FolderCase folderCase_;
  Keys sources_;
  Keys claimed_;
};

}  // namespace rastello
