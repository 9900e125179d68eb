#include "core/thread_record.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <utility>
#include <vector>
#endif

namespace rastello::detail {

#ifdef _WIN32
namespace {

struct Records {
  std::vector<std::pair<void*, FreeFunction>> items;
};

void WINAPI FreeRecords(void* records) {
  auto* r = static_cast<Records*>(records);
  for (auto& [pointer, free] : r->items)
    if (pointer) free(pointer);
  delete r;
}

DWORD Slot() {
  static const DWORD slot = FlsAlloc(FreeRecords);
  return slot;
}

}  // namespace

int NewThreadRecordIndex() {
  static std::atomic<int> next{0};
  return next++;
}

void*& ThreadRecordPointer(int index, FreeFunction free) {
  auto* records = static_cast<Records*>(FlsGetValue(Slot()));
  if (!records) {
    records = new Records;
    FlsSetValue(Slot(), records);
  }
  const auto at = static_cast<std::size_t>(index);
  if (records->items.size() <= at) records->items.resize(at + 1, {nullptr, nullptr});
  records->items[at].second = free;
  return records->items[at].first;
}
#endif

}  // namespace rastello::detail
