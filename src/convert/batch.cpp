#include "convert/batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "convert/memory_budget.h"
#include "convert/memory_need.h"
#include "convert/output_name.h"
#include "convert/prepare_picture.h"
#include "core/native_path.h"
#include "readers/load_picture.h"

namespace rastello {
namespace {

// Rows load and write at once; only choosing the output name goes one row
// after the other, in list order (a row whose picture fails to load names
// nothing, and the size tag needs the loaded picture). Rows begin in list
// order, so the earliest row that has not named yet is always under way.
class Batch {
 public:
  Batch(const std::vector<std::string>& sources, const JobOptions& options, const BatchSettings& settings,
        const std::atomic<bool>& stop, const RowFinishedFunction& rowFinished)
      : sources_(sources),
        options_(ApplyTagConditions(options)),
        settings_(settings),
        stop_(stop),
        rowFinished_(rowFinished),
        gate_(settings.memoryBudget ? settings.memoryBudget : DefaultMemoryBudget(), settings.waitingForMemory),
        names_(sources),
        existedBefore_(sources.size(), false) {
    // "From before the run" is what the disk says now, before any row writes.
    if (options_.skipExisting && !options_.sizeTag)
      for (std::size_t i = 0; i < sources.size(); ++i) {
        const OutputStem stem = StemFor(static_cast<std::int64_t>(i), std::nullopt);
        existedBefore_[i] = OutputExists(stem.base + stem.extension);
      }
  }

  BatchCounts Run(int workers) {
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
    return BatchCounts{processed_.load(), loadFailures_.load(), saveFailures_.load(), skipped_.load()};
  }

 private:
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
          ++processed_;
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
      // Cores no row uses go to the codecs of the rows in progress.
      const int codecThreads = std::max(1, workers_ / std::max(1, inProgress_.fetch_add(1) + 1));
      table.SetCodecThreads(codecThreads);
      const auto started = std::chrono::steady_clock::now();
      RowResult result = ConvertRow(table, i, codecThreads);
      result.milliseconds =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      --inProgress_;
      Finish(i, result);
      // The picture goes before the memory it took is handed on.
      table.ReleaseImage(kWorkingImage);
      gate_.Leave(need);
    }
  }

  OutputStem StemFor(std::int64_t i, const std::optional<PictureSize>& size) const {
    const auto row = static_cast<std::size_t>(i);
    return OutputStemFor(options_, options_.destination, sources_[row], size,
                         row < settings_.subFolders.size() ? settings_.subFolders[row] : std::string());
  }

  // Row i's turn to name: every earlier row has named (or named nothing).
  template <typename Naming>
  void InTurn(std::int64_t i, Naming&& naming) {
    std::unique_lock lock(turnLock_);
    turnPassed_.wait(lock, [&] { return nextToName_ == i; });
    naming();
    ++nextToName_;
    turnPassed_.notify_all();
  }

  RowResult ConvertRow(ImageTable& table, std::int64_t i, int codecThreads) {
    const std::string& source = sources_[static_cast<std::size_t>(i)];
    RowResult result;
    if (existedBefore_[static_cast<std::size_t>(i)]) {
      const OutputStem stem = StemFor(i, std::nullopt);
      result.outcome = JobOutcome::Skipped;
      result.outputPath = stem.base + stem.extension;
      InTurn(i, [] {});
      return result;
    }
    if (IsImageFormat(options_.format) && !LoadSource(table, source, &result.reason, options_.maxPixels)) {
      result.outcome = JobOutcome::LoadFailed;
      InTurn(i, [] {});
      return result;
    }
    const bool prepared = !IsImageFormat(options_.format) || PrepareWorkingImage(table, options_, source, &result.reason);
    const std::optional<PictureSize> size = WorkingImageSize(table);
    if (size && IsImageFormat(options_.format)) {
      result.width = size->width;
      result.height = size->height;
    }
    const OutputStem stem = StemFor(i, size);
    InTurn(i, [&] {
      const std::string plain = stem.base + stem.extension;
      if (options_.skipExisting && OutputExists(plain) && !names_.IsClaimed(plain)) {
        result.outcome = JobOutcome::Skipped;
        result.outputPath = plain;
      } else {
        result.outputPath = names_.Claim(stem.base, stem.extension);
      }
    });
    if (result.outcome == JobOutcome::Skipped) return result;
    if (!prepared) {
      result.outcome = JobOutcome::SaveFailed;
      return result;
    }
    if (settings_.dryRun) return result;
    const auto row = static_cast<std::size_t>(i);
    if (row < settings_.subFolders.size() && !settings_.subFolders[row].empty() && !options_.saveToSource &&
        !MakeOutputFolder(options_.destination, result.outputPath, &result.reason)) {
      result.outcome = JobOutcome::SaveFailed;
      return result;
    }
    result.outcome =
        WriteOutput(table, options_, source, result.outputPath, &result.reason, &result.warning, codecThreads);
    return result;
  }

  void Finish(std::int64_t i, const RowResult& result) {
    if (result.outcome == JobOutcome::LoadFailed) ++loadFailures_;
    if (result.outcome == JobOutcome::SaveFailed) ++saveFailures_;
    if (result.outcome == JobOutcome::Skipped) ++skipped_;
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

  RunNames names_;                   // guarded by turnLock_
  std::vector<bool> existedBefore_;  // fixed once built
  std::mutex turnLock_;
  std::condition_variable turnPassed_;
  std::int64_t nextToName_ = 0;
  std::mutex reportLock_;
  std::atomic<std::int64_t> next_{0};
  std::mutex startLock_;
  std::condition_variable startPassed_;
  std::int64_t startTurn_ = 0;  // the row to be announced next; guarded by startLock_
  int workers_ = 1;
  std::atomic<int> inProgress_{0};
  std::atomic<std::int64_t> processed_{0};
  std::atomic<std::int64_t> loadFailures_{0};
  std::atomic<std::int64_t> saveFailures_{0};
  std::atomic<std::int64_t> skipped_{0};
};

}  // namespace

BatchCounts ConvertBatch(const std::vector<std::string>& sources, const JobOptions& options,
                         const BatchSettings& settings, const std::atomic<bool>& stop,
                         const RowFinishedFunction& rowFinished) {
  if (sources.empty()) return {};
  Batch batch(sources, options, settings, stop, rowFinished);
  return batch.Run(settings.workers);
}

BatchCounts ConvertBatch(const std::vector<std::string>& sources, const JobOptions& options, int workers,
                         const std::atomic<bool>& stop, const RowFinishedFunction& rowFinished) {
  BatchSettings settings;
  settings.workers = workers;
  return ConvertBatch(sources, options, settings, stop, rowFinished);
}

}  // namespace rastello
