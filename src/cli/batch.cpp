#include "cli/batch.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "convert/output_name.h"

namespace rastello {
namespace {

// One spelling per path, so "a/./b.png" and "a/b.png" meet.
std::string PathKey(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  return p.lexically_normal().string();
}

class Batch {
 public:
  Batch(const std::vector<std::string>& sources, const JobOptions& options, const std::atomic<bool>& stop,
        const RowFinishedFunction& rowFinished)
      : sources_(sources), options_(ApplyTagConditions(options)), stop_(stop), rowFinished_(rowFinished),
        rows_(sources.size()) {
    // A row's output is one of two names known before anything is loaded;
    // a later row reading such a name must wait for that row.
    std::unordered_map<std::string, std::vector<std::int64_t>> candidates;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      rows_[i].sourceKey = PathKey(sources_[i]);
      sourceRows_[rows_[i].sourceKey].push_back(static_cast<std::int64_t>(i));
      const OutputStem stem = OutputStemFor(options_, options_.destination, sources_[i]);
      for (const std::string& name : {stem.base + stem.extension, stem.base + "_conv" + stem.extension}) {
        const std::string key = PathKey(name);
        auto& list = candidates[key];
        if (list.empty() || list.back() != static_cast<std::int64_t>(i)) list.push_back(static_cast<std::int64_t>(i));
      }
    }
    for (std::size_t j = 0; j < rows_.size(); ++j) {
      const auto found = candidates.find(rows_[j].sourceKey);
      if (found == candidates.end()) continue;
      for (std::int64_t i : found->second)
        if (i < static_cast<std::int64_t>(j)) rows_[j].readAfter.push_back(i);
    }
  }

  BatchCounts Run(int workers) {
    const std::size_t count = std::max<std::size_t>(1, std::min<std::size_t>(workers, rows_.size()));
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t k = 0; k < count; ++k) threads.emplace_back([this] { Work(); });
    threads.clear();  // joins
    return counts_;
  }

 private:
  struct Row {
    std::string sourceKey;
    std::vector<std::int64_t> readAfter;  // earlier rows that may write this row's source
    bool named = false;                   // resolved its output name, or needs none
    bool done = false;
  };

  void Work() {
    ImageTable table;
    for (;;) {
      if (stop_.load()) return;
      const std::int64_t i = next_.fetch_add(1);
      if (i >= static_cast<std::int64_t>(rows_.size())) return;
      {
        std::lock_guard lock(lock_);
        ++counts_.processed;
      }
      ConvertRow(table, i);
    }
  }

  void WaitDone(std::unique_lock<std::mutex>& lock, std::int64_t row) {
    changed_.wait(lock, [&] { return rows_[static_cast<std::size_t>(row)].done; });
  }

  // Marks row i named and moves the naming turn past every named row.
  void MarkNamedLocked(std::int64_t i) {
    rows_[static_cast<std::size_t>(i)].named = true;
    while (nextToName_ < static_cast<std::int64_t>(rows_.size()) && rows_[static_cast<std::size_t>(nextToName_)].named)
      ++nextToName_;
  }

  void Finish(std::int64_t i, const RowResult& result) {
    {
      std::lock_guard lock(lock_);
      Row& row = rows_[static_cast<std::size_t>(i)];
      if (!row.named) MarkNamedLocked(i);
      row.done = true;
      if (result.outcome == JobOutcome::LoadFailed) ++counts_.loadFailures;
      if (result.outcome == JobOutcome::SaveFailed) ++counts_.saveFailures;
    }
    changed_.notify_all();
    if (rowFinished_) {
      std::lock_guard report(reportLock_);
      rowFinished_(i, sources_[static_cast<std::size_t>(i)], result);
    }
  }

  void ConvertRow(ImageTable& table, std::int64_t i) {
    const std::string& source = sources_[static_cast<std::size_t>(i)];
    Row& row = rows_[static_cast<std::size_t>(i)];
    {
      std::unique_lock lock(lock_);
      for (std::int64_t earlier : row.readAfter) WaitDone(lock, earlier);
    }
    RowResult result;
    if (IsImageFormat(options_.format) && !LoadSource(table, source, &result.reason)) {
      result.outcome = JobOutcome::LoadFailed;
      Finish(i, result);
      return;
    }
    std::vector<std::int64_t> writeAfter;
    {
      std::unique_lock lock(lock_);
      changed_.wait(lock, [&] { return nextToName_ == i; });
      const OutputStem stem = OutputStemFor(options_, options_.destination, source);
      result.outputPath = ResolveOutputName(stem.base, stem.extension, [&](const std::string& path) {
        return claimed_.contains(PathKey(path)) || OutputExists(path);
      });
      const std::string key = PathKey(result.outputPath);
      if (const auto previous = claimed_.find(key); previous != claimed_.end()) writeAfter.push_back(previous->second);
      claimed_[key] = i;
      // Earlier rows reading this path read it before it is replaced.
      if (const auto readers = sourceRows_.find(key); readers != sourceRows_.end())
        for (std::int64_t reader : readers->second)
          if (reader < i) writeAfter.push_back(reader);
      MarkNamedLocked(i);
    }
    changed_.notify_all();
    {
      std::unique_lock lock(lock_);
      for (std::int64_t earlier : writeAfter) WaitDone(lock, earlier);
    }
    result.outcome = WriteOutput(table, options_, source, result.outputPath, &result.reason);
    Finish(i, result);
  }

  const std::vector<std::string>& sources_;
  const JobOptions options_;
  const std::atomic<bool>& stop_;
  const RowFinishedFunction& rowFinished_;

  std::mutex reportLock_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Row> rows_;
  std::unordered_map<std::string, std::vector<std::int64_t>> sourceRows_;
  std::unordered_map<std::string, std::int64_t> claimed_;  // output key -> last row that claimed it
  std::int64_t nextToName_ = 0;
  std::atomic<std::int64_t> next_{0};
  BatchCounts counts_;
};

}  // namespace

BatchCounts ConvertBatch(const std::vector<std::string>& sources, const JobOptions& options, int workers,
                         const std::atomic<bool>& stop, const RowFinishedFunction& rowFinished) {
  if (sources.empty()) return {};
  Batch batch(sources, options, stop, rowFinished);
  return batch.Run(workers);
}

}  // namespace rastello
