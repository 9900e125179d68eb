#include "convert/memory_budget.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <fstream>
#include <limits>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace rastello {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

#ifndef _WIN32
// The first line of a small text file, or empty.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::uint64_t NumberOr(const std::string& text, std::uint64_t fallback) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end != text.data() ? value : fallback;
}

// memory.max of our cgroup and of every cgroup above it ("max" is none).
std::uint64_t CgroupLimit() {
  std::uint64_t limit = kNoLimit;
  std::ifstream cgroups("/proc/self/cgroup");
  for (std::string line; std::getline(cgroups, line);) {
    if (!line.starts_with("0::")) continue;
    std::string path = line.substr(3);
    for (;;) {
      limit = std::min(limit, NumberOr(FirstLine("/sys/fs/cgroup" + path + "/memory.max"), kNoLimit));
      if (path.empty() || path == "/") break;
      path.erase(path.rfind('/'));
    }
  }
  // cgroup v1 keeps one figure, a huge one when unlimited.
  return std::min(limit, NumberOr(FirstLine("/sys/fs/cgroup/memory/memory.limit_in_bytes"), kNoLimit));
}
#endif

std::uint64_t PhysicalMemory() {
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : kNoLimit;
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return kNoLimit;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
#endif
}

std::uint64_t AddressSpaceLimit() {
#ifdef _WIN32
  return kNoLimit;
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  return static_cast<std::uint64_t>(limit.rlim_cur);
#endif
}

}  // namespace

std::uint64_t DefaultMemoryBudget() {
  std::uint64_t smallest = std::min(PhysicalMemory(), AddressSpaceLimit());
#ifndef _WIN32
  smallest = std::min(smallest, CgroupLimit());
#endif
  if (smallest == kNoLimit) smallest = std::uint64_t{4} << 30;  // nothing known: a modest machine
  return smallest / 10 * 6;
}

std::optional<std::uint64_t> ParseMemorySize(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  std::string unit(end, text.data() + text.size());
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (unit.size() > 1 && unit.ends_with('B')) unit.pop_back();
  if (unit.size() > 1 && unit.ends_with('I')) unit.pop_back();
  int shift = 0;
  if (unit == "K")
    shift = 10;
  else if (unit == "M")
    shift = 20;
  else if (unit == "G")
    shift = 30;
  else if (unit == "T")
    shift = 40;
  else if (!unit.empty() && unit != "B")
    return std::nullopt;
  if (value == 0 || value > (kNoLimit >> shift)) return std::nullopt;
  return value << shift;
}

bool MemoryGate::Enter(std::int64_t ticket, std::uint64_t need, const std::atomic<bool>& stop) {
  std::unique_lock lock(lock_);
  const auto mayStart = [&] {
    return stop.load() || (ticket == nextTicket_ && AdmitsRow(budget_, inUse_, running_, need));
  };
  if (!mayStart()) {
    SetWaiting(waiting_ + 1);
    // The stop flag is a plain atomic nobody notifies us of: look again now and then.
    while (!mayStart()) changed_.wait_for(lock, std::chrono::milliseconds(50));
    SetWaiting(waiting_ - 1);
  }
  if (stop.load()) return false;
  ++nextTicket_;
  ++running_;
  inUse_ += need;
  changed_.notify_all();  // the next ticket may fit as well
  return true;
}

void MemoryGate::SetWaiting(std::int64_t waiting) {
  waiting_ = waiting;
  if (waitingChanged_) waitingChanged_(waiting);
}

void MemoryGate::Leave(std::uint64_t need) {
  {
    std::lock_guard lock(lock_);
    --running_;
    inUse_ -= std::min(need, inUse_);
  }
  changed_.notify_all();
}

}  // namespace rastello
