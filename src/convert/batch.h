#pragma once
// The parallel conversion job: the same rows, outcomes and
// output names, with several workers converting whole files at once. Each
// row goes through the window's own row pipeline (ConvertRow).
//
// Each worker owns its ImageTable (image number 1 is per worker). Output
// names are chosen in list order, one row after the other, by the same
// rule as the window's job: no row replaces a file an earlier row wrote
// nor a source of the run. So rows never wait for each other's writes,
// and N workers give the same files as one.
//
// Rows also wait for memory (see memory_budget.h): a row begins only when
// its estimated need fits the budget beside the rows in progress.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/conversion_job.h"

namespace rastello {

// Called from the workers, one call at a time, as rows end.
using RowFinishedFunction = std::function<void(std::int64_t row, const std::string& source, const RowResult&)>;

// How a run is shared out, and what the front end hears besides finished rows.
struct BatchSettings {
  int workers = 1;
  // Bytes the rows in progress may need together; 0 takes DefaultMemoryBudget().
  std::uint64_t memoryBudget = 0;
  // A row's estimated need; empty estimates from the file (EstimateMemoryNeed).
  std::function<std::uint64_t(std::int64_t row, const std::string& source)> memoryNeed;
  // As a row's turn begins (one call at a time with rowFinished).
  std::function<void(std::int64_t row)> rowStarted;
  // The number of rows waiting for memory, whenever it changes.
  std::function<void(std::int64_t waiting)> waitingForMemory;
  // Before a row begins; may block (the window holds its workers here
  // while it asks the user something).
  std::function<void()> beforeRow;
  // Per row (or empty): the folder below the destination that the row's
  // output goes to, relative and ending with "/", for trees kept whole.
  std::vector<std::string> subFolders;
  bool dryRun = false;  // names resolved as for a real run; nothing written
  // Where the outcomes are counted as rows begin and end (the window's job
  // reads its own); none counts only into the answer.
  JobCounts* counts = nullptr;
};

// Converts every source; once `stop` is set no new row begins, and the rows
// in progress finish. `workers` is at least 1. Answers the run's counts.
JobCounts ConvertBatch(const std::vector<std::string>& sources, const JobOptions& options, int workers,
                       const std::atomic<bool>& stop, const RowFinishedFunction& rowFinished);
JobCounts ConvertBatch(const std::vector<std::string>& sources, const JobOptions& options,
                       const BatchSettings& settings, const std::atomic<bool>& stop,
                       const RowFinishedFunction& rowFinished);

}  // namespace rastello
