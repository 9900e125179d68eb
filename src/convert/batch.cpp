#include "convert/batch.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "convert/memory_budget.h"
#include "convert/memory_need.h"
#include "convert/output_name.h"
#include "readers/load_picture.h"

namespace rastello {
namespace {

// One spelling per path, so "a/./b.png" and "a/b.png" meet.
std::string PathKey(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  return p.lexically_normal().string();
}

// Rows wait only for the earlier rows they depend on, found from the two
// names each row's output can take (known before anything is loaded):
// - before choosing its name: the last earlier row that may claim either of
//   its names. That row waited the same way, so the rows that may claim a
//   name choose in list order and keep a chain of its claimers;
// - before reading its source: the last earlier row that claimed that path;
// - before writing: the earlier row that claimed the same path, and
//   earlier rows that read that path as their source.
// Every wait is for an earlier row, and rows begin in list order, so the
// earliest unfinished row never waits.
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
        rows_(sources.size()),
        named_(new std::atomic<bool>[sources.size()]),
        done_(new std::atomic<bool>[sources.size()]) {
    std::unordered_map<std::string, std::int64_t> lastCandidate;  // name -> last row that may claim it
    const auto last = [&](const std::string& key) {
      const auto found = lastCandidate.find(key);
      return found == lastCandidate.end() ? std::int64_t{-1} : found->second;
    };
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      Row& row = rows_[i];
      named_[i] = false;
      done_[i] = false;
      row.sourceKey = PathKey(sources_[i]);
      sourceRows_[row.sourceKey].push_back(static_cast<std::int64_t>(i));
      row.stem = OutputStemFor(options_, options_.destination, sources_[i]);
      row.plainKey = PathKey(row.stem.base + row.stem.extension);
      row.convKey = PathKey(row.stem.base + "_conv" + row.stem.extension);
      row.sourceNamer = last(row.sourceKey);
      row.nameAfter = {last(row.plainKey), last(row.convKey)};
      lastCandidate[row.plainKey] = static_cast<std::int64_t>(i);
      lastCandidate[row.convKey] = static_cast<std::int64_t>(i);
    }
  }

  BatchCounts Run(int workers) {
    const std::size_t count = std::max<std::size_t>(1, std::min<std::size_t>(workers, rows_.size()));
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
    return BatchCounts{processed_.load(), loadFailures_.load(), saveFailures_.load()};
  }

 private:
  struct Row {
    OutputStem stem;
    std::string sourceKey, plainKey, convKey;
    std::int64_t sourceNamer = -1;            // last earlier row that may write this row's source
    std::array<std::int64_t, 2> nameAfter{};  // last earlier rows that may claim its names, or -1
    std::int64_t previousClaimer = -1;        // of the path this row claimed; guarded by lock_
  };

  static void WaitFor(std::atomic<bool>& flag) {
    while (!flag.load()) flag.wait(false);
  }
  static void Raise(std::atomic<bool>& flag) {
    flag.store(true);
    flag.notify_all();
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
      if (i >= static_cast<std::int64_t>(rows_.size())) return;
      const std::uint64_t need = NeedOf(i);
      if (!gate_.Enter(i, need, stop_)) return;
      // A hold that began while this row waited for memory holds it too.
      if (settings_.beforeRow) settings_.beforeRow();
      // Rows are let in in list order; they are also announced in that order.
      while (startTurn_.load() != i) startTurn_.wait(startTurn_.load());
      const bool begins = !stop_.load();
      if (begins) {
        ++processed_;
        if (settings_.rowStarted) {
          std::lock_guard report(reportLock_);
          settings_.rowStarted(i);
        }
      }
      startTurn_.store(i + 1);
      startTurn_.notify_all();
      if (!begins) {
        gate_.Leave(need);
        return;
      }
      ConvertRow(table, i);
      // The picture goes before the memory it took is handed on.
      table.ReleaseImage(kWorkingImage);
      gate_.Leave(need);
    }
  }

  void Finish(std::int64_t i, const RowResult& result) {
    if (result.outcome == JobOutcome::LoadFailed) ++loadFailures_;
    if (result.outcome == JobOutcome::SaveFailed) ++saveFailures_;
    Raise(named_[static_cast<std::size_t>(i)]);
    Raise(done_[static_cast<std::size_t>(i)]);
    if (rowFinished_) {
      std::lock_guard report(reportLock_);
      rowFinished_(i, sources_[static_cast<std::size_t>(i)], result);
    }
  }

  void WaitNamed(std::int64_t row) {
    if (row >= 0) WaitFor(named_[static_cast<std::size_t>(row)]);
  }
  void WaitDone(std::int64_t row) {
    if (row >= 0) WaitFor(done_[static_cast<std::size_t>(row)]);
  }

  // Waits until the last earlier row that writes row i's source has written it.
  void WaitForSource(std::int64_t i) {
    const Row& row = rows_[static_cast<std::size_t>(i)];
    if (row.sourceNamer < 0) return;
    WaitNamed(row.sourceNamer);  // every earlier row that may claim the source has chosen
    std::int64_t writer = -1;
    {
      std::lock_guard lock(lock_);
      if (const auto found = claimed_.find(row.sourceKey); found != claimed_.end()) writer = found->second;
      // Later rows may have claimed it since; they write only after this row.
      while (writer > i) writer = rows_[static_cast<std::size_t>(writer)].previousClaimer;
    }
    WaitDone(writer);  // which waited for the claimer before it
  }

  void ConvertRow(ImageTable& table, std::int64_t i) {
    const std::string& source = sources_[static_cast<std::size_t>(i)];
    Row& row = rows_[static_cast<std::size_t>(i)];
    WaitForSource(i);
    RowResult result;
    if (IsImageFormat(options_.format) && !LoadSource(table, source, &result.reason)) {
      result.outcome = JobOutcome::LoadFailed;
      // Claims nothing, but keeps the chain: named only after those before it.
      for (std::int64_t r : row.nameAfter) WaitNamed(r);
      Finish(i, result);
      return;
    }
    // Only claimed paths are written during the run, so what the disk says
    // about an unclaimed one holds.
    const bool plainOnDisk = OutputExists(row.stem.base + row.stem.extension);
    for (std::int64_t r : row.nameAfter) WaitNamed(r);
    std::vector<std::int64_t> writeAfter;
    {
      std::lock_guard lock(lock_);
      const bool plainTaken = plainOnDisk || claimed_.contains(row.plainKey);
      result.outputPath =
          ResolveOutputName(row.stem.base, row.stem.extension, [&](const std::string&) { return plainTaken; });
      const std::string& key = plainTaken ? row.convKey : row.plainKey;
      if (const auto previous = claimed_.find(key); previous != claimed_.end()) {
        row.previousClaimer = previous->second;
        writeAfter.push_back(previous->second);
      }
      claimed_[key] = i;
      if (const auto readers = sourceRows_.find(key); readers != sourceRows_.end())
        for (std::int64_t reader : readers->second)
          if (reader < i) writeAfter.push_back(reader);
    }
    Raise(named_[static_cast<std::size_t>(i)]);
    for (std::int64_t r : writeAfter) WaitDone(r);
    result.outcome = WriteOutput(table, options_, source, result.outputPath, &result.reason);
    Finish(i, result);
  }

  const std::vector<std::string>& sources_;
  const JobOptions options_;
  const BatchSettings& settings_;
  const std::atomic<bool>& stop_;
  const RowFinishedFunction& rowFinished_;
  MemoryGate gate_;

  std::vector<Row> rows_;  // fixed once built
  std::unordered_map<std::string, std::vector<std::int64_t>> sourceRows_;
  std::unique_ptr<std::atomic<bool>[]> named_;  // resolved its output name, or needs none
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::mutex lock_;                                        // guards claimed_
  std::unordered_map<std::string, std::int64_t> claimed_;  // output -> last row that claimed it
  std::mutex reportLock_;
  std::atomic<std::int64_t> next_{0};
  std::atomic<std::int64_t> startTurn_{0};  // the row to be announced next
  std::atomic<std::int64_t> processed_{0};
  std::atomic<std::int64_t> loadFailures_{0};
  std::atomic<std::int64_t> saveFailures_{0};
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
