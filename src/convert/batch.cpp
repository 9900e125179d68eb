#include "convert/batch.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "convert/existing_outputs.h"
#include "convert/memory_budget.h"
#include "convert/memory_need.h"
#include "convert/output_name.h"
#include "core/native_path.h"
#include "readers/load_picture.h"

namespace rastello {
namespace {

// Names are chosen one row after the other, in list order (a row whose
// picture fails to load names nothing, and the size tag needs the loaded
// picture). Rows begin in list order, so the earliest row that has not
// named yet is always under way.
class ListOrderNaming final : public RowNaming {
 public:
  ListOrderNaming(const std::vector<std::string>& sources, std::vector<std::string> earlierOutputs)
      : names_(sources), earlierOutputs_(std::move(earlierOutputs)) {}

  // "From before the run" is what the disk said before any row wrote.
  std::string EarlierOutput(std::int64_t row, const std::string& /*source*/, const OutputStem& /*stem*/) override {
    return earlierOutputs_[static_cast<std::size_t>(row)];
  }

  // Row i's turn: every earlier row has named (or named nothing).
  void InTurn(std::int64_t row, const std::function<void(RunNames&)>& naming) override {
    std::unique_lock lock(turnLock_);
    turnPassed_.wait(lock, [&] { return nextToName_ == row; });
    naming(names_);
    ++nextToName_;
    turnPassed_.notify_all();
  }
  // The turn stays with the row: later rows wait for its last page.
  void InTurnKept(std::int64_t row, const std::function<void(RunNames&)>& naming) override {
    std::unique_lock lock(turnLock_);
    turnPassed_.wait(lock, [&] { return nextToName_ == row; });
    naming(names_);
  }

 private:
  RunNames names_;                         // guarded by turnLock_
  const std::vector<std::string> earlierOutputs_;  // fixed once built
  std::mutex turnLock_;
  std::condition_variable turnPassed_;
  std::int64_t nextToName_ = 0;
};

// Rows load and write at once; only choosing the output name waits its turn.
class Batch {
 public:
  Batch(const std::vector<std::string>& sources, const JobOptions& options, const BatchSettings& settings,
        const std::atomic<bool>& stop, const RowFinishedFunction& rowFinished)
      : sources_(sources),
        options_(ApplyTagConditions(ApplyExistingPolicy(options))),
        settings_(settings),
        stop_(stop),
        rowFinished_(rowFinished),
        gate_(settings.memoryBudget ? settings.memoryBudget : DefaultMemoryBudget(), settings.waitingForMemory),
        naming_(sources, EarlierOutputs(sources, options_, settings.subFolders)),
        counts_(settings.counts ? *settings.counts : ownCounts_) {}

  JobCounts Run(int workers) {
    const std::size_t count = std::max<std::size_t>(1, std::min<std::size_t>(workers, sources_.size()));
    workers_ = std::max(1, workers);
    {
      std::vector<std::jthread> threads;
      threads.reserve(count);
      try {
        for (std::size_t k = 0; k < count; ++k) threads.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        // Fewer threads than asked for still convert every row.
        if (threads.empty()) Work();
      }
    }  // joins
    return counts_;
  }

 private:
  std::string SubFolder(std::size_t row) const {
    return row < settings_.subFolders.size() ? settings_.subFolders[row] : std::string();
  }

  std::uint64_t NeedOf(std::int64_t i) const {
    const std::string& source = sources_[static_cast<std::size_t>(i)];
    return settings_.memoryNeed ? settings_.memoryNeed(i, source) : EstimateMemoryNeed(source, options_);
  }

  void Work() {
    ImageTable table;
    for (;;) {
      if (settings_.beforeRow) settings_.beforeRow();
      if (stop_.load()) return;
      const std::int64_t i = next_.fetch_add(1);
      if (i >= static_cast<std::int64_t>(sources_.size())) return;
      const std::uint64_t need = NeedOf(i);
      if (!gate_.Enter(i, need, stop_)) return;
      // A hold that began while this row waited for memory holds it too.
      if (settings_.beforeRow) settings_.beforeRow();
      // Rows are let in in list order; they are also announced in that order.
      // A condition variable, not atomic wait: MinGW's libstdc++ 12 compares the
      // value outside its lock there, and a row could sleep through its turn.
      bool begins = false;
      {
        std::unique_lock lock(startLock_);
        startPassed_.wait(lock, [&] { return startTurn_ == i; });
        begins = !stop_.load();
        if (begins) {
          counts_.AddBegun();
          if (settings_.rowStarted) {
            std::lock_guard report(reportLock_);
            settings_.rowStarted(i);
          }
        }
        ++startTurn_;
      }
      startPassed_.notify_all();
      if (!begins) {
        gate_.Leave(need);
        return;
      }
      const auto row = static_cast<std::size_t>(i);
      RowRequest request;
      request.row = i;
      request.source = sources_[row];
      request.destination = options_.destination;
      request.subFolder = SubFolder(row);
      // Cores no row uses go to the codecs of the rows in progress.
      request.codecThreads = std::max(1, workers_ / std::max(1, inProgress_.fetch_add(1) + 1));
      request.dryRun = settings_.dryRun;
      const RowResult result = ConvertRow(table, options_, request, naming_);
      --inProgress_;
      Finish(i, result);
      // The picture goes before the memory it took is handed on.
      table.ReleaseImage(kWorkingImage);
      gate_.Leave(need);
    }
  }

  void Finish(std::int64_t i, const RowResult& result) {
    counts_.Add(result);
    if (rowFinished_) {
      std::lock_guard report(reportLock_);
      rowFinished_(i, sources_[static_cast<std::size_t>(i)], result);
    }
  }

  const std::vector<std::string>& sources_;
  const JobOptions options_;
  const BatchSettings& settings_;
  const std::atomic<bool>& stop_;
  const RowFinishedFunction& rowFinished_;
  MemoryGate gate_;
  ListOrderNaming naming_;
  JobCounts ownCounts_;
  JobCounts& counts_;  // the caller's or our own
  std::mutex reportLock_;
  std::atomic<std::int64_t> next_{0};
  std::mutex startLock_;
  std::condition_variable startPassed_;
  std::int64_t startTurn_ = 0;  // the row to be announced next; guarded by startLock_
  int workers_ = 1;
  std::atomic<int> inProgress_{0};
};

}  // namespace

JobCounts ConvertBatch(const std::vector<std::string>& sources, const JobOptions& options,
                       const BatchSettings& settings, const std::atomic<bool>& stop,
                       const RowFinishedFunction& rowFinished) {
  if (sources.empty()) return settings.counts ? *settings.counts : JobCounts();
  Batch batch(sources, options, settings, stop, rowFinished);
  return batch.Run(settings.workers);
}

JobCounts ConvertBatch(const std::vector<std::string>& sources, const JobOptions& options, int workers,
                       const std::atomic<bool>& stop, const RowFinishedFunction& rowFinished) {
  BatchSettings settings;
  settings.workers = workers;
  return ConvertBatch(sources, options, settings, stop, rowFinished);
}

}  // namespace rastello
