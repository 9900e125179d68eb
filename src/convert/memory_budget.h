#pragma once
// The memory budget of a parallel run: a row starts only when its estimated
// need fits beside the rows in progress. When nothing runs the next row
// always starts, so a picture larger than the budget still gets its turn,
// alone. Rows are let in in list order.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace rastello {

// The rule itself: `running` rows hold `inUse` bytes.
constexpr bool AdmitsRow(std::uint64_t budget, std::uint64_t inUse, std::int64_t running, std::uint64_t need) {
  return running == 0 || (inUse <= budget && need <= budget - inUse);
}

// 60 % of the smallest of physical memory, the cgroup's memory.max and
// RLIMIT_AS.
std::uint64_t DefaultMemoryBudget();

// "6G", "512M", "300K", "1048576" (bytes); binary units, case-insensitive,
// an optional "B" or "iB" after the unit. None for anything else or zero.
std::optional<std::uint64_t> ParseMemorySize(std::string_view text);

// Lets rows in by ticket (0, 1, 2, ... in list order) and need.
class MemoryGate {
 public:
  // `waitingChanged` hears Waiting() whenever it changes, under the gate's lock.
  explicit MemoryGate(std::uint64_t budget, std::function<void(std::int64_t)> waitingChanged = {})
      : budget_(budget), waitingChanged_(std::move(waitingChanged)) {}

  // Blocks until row `ticket` may start with `need` bytes. False when
  // `stop` was set meanwhile (the row must not start then).
  bool Enter(std::int64_t ticket, std::uint64_t need, const std::atomic<bool>& stop);
  void Leave(std::uint64_t need);

  // Rows that hold a ticket and wait for memory (or for the rows before
  // them, which wait for memory).
  std::int64_t Waiting() const { return waiting_.load(); }

 private:
  void SetWaiting(std::int64_t waiting);

  const std::uint64_t budget_;
  const std::function<void(std::int64_t)> waitingChanged_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::int64_t nextTicket_ = 0;
  std::int64_t running_ = 0;
  std::uint64_t inUse_ = 0;
  std::atomic<std::int64_t> waiting_{0};
};

}  // namespace rastello
