#pragma once
// What a run will find on the disk where its outputs go, asked before it
// starts: from the names alone, nothing is decoded.
#include <cstdint>
#include <string>
#include <vector>

#include "convert/job_options.h"

namespace rastello {

// Skip without a size tag, per row: the output there from before the run
// that leaves the row alone, or "" to convert it. A row whose source is an
// earlier run's result of another row (its "_conv", "_conv2", ... name
// beside a row that is left alone) is left alone too, with its own path:
// a second run over the same folder then converts nothing. Empty answers
// for the other policies. `subFolders` as BatchSettings::subFolders.
std::vector<std::string> EarlierOutputs(const std::vector<std::string>& sources, const JobOptions& options,
                                        const std::vector<std::string>& subFolders = {});

// How many outputs of a run would replace files from before it, by the
// run's own naming (every source taken to load). KeepBoth answers 0. With
// the size tag the sizes wait for the pictures: a row then counts when its
// folder holds a "_conv" file of its name with any size tag; so with a name
// template's {w}, {h} and {date}, whatever they give (a row whose folders
// they name is not counted).
std::int64_t CountReplacements(const std::vector<std::string>& sources, const JobOptions& options,
                               const std::vector<std::string>& subFolders = {});
// The files CountReplacements counts, in list order: the one each counted
// row would replace (with the size tag, the first "_conv" file of the row's
// name its folder lists).
std::vector<std::string> ReplacedOutputs(const std::vector<std::string>& sources, const JobOptions& options,
                                         const std::vector<std::string>& subFolders = {});

}  // namespace rastello
