#include "core/failure.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace rastello {
namespace {

#ifdef _WIN32
// Not a thread_local object: MinGW's emulated thread-local storage may free it
// at a thread's end before its destructor runs, which then frees the text a
// second time. Fiber-local storage frees the record in its own callback.
void WINAPI FreeRecord(void* record) { delete static_cast<Failure*>(record); }

Failure& Record() {
  static const DWORD slot = FlsAlloc(FreeRecord);
  auto* record = static_cast<Failure*>(FlsGetValue(slot));
  if (!record) {
    record = new Failure;
    FlsSetValue(slot, record);
  }
  return *record;
}
#else
Failure& Record() {
  thread_local Failure record;
  return record;
}
#endif

}  // namespace

void SetFailure(FailureKind kind, std::string_view detail, bool replace) {
  Failure& last = Record();
  if (last.kind != FailureKind::None && !replace) return;
  last.kind = kind;
  last.detail = std::string(detail);
}

void ClearFailure() {
  Failure& last = Record();
  last.kind = FailureKind::None;
  last.detail.clear();
}

const Failure& LastFailure() { return Record(); }

std::string_view FailureKindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::None: return "no error";
    case FailureKind::Io: return "i/o error";
    case FailureKind::Truncated: return "truncated";
    case FailureKind::BadSignature: return "bad signature";
    case FailureKind::Unsupported: return "unsupported";
    case FailureKind::TooLarge: return "too large";
    case FailureKind::Corrupt: return "corrupt";
    case FailureKind::NoDecoder: return "not a known picture format";
    case FailureKind::NoEncoder: return "no writer";
    case FailureKind::OutOfMemory: return "out of memory";
    case FailureKind::Empty: return "empty file";
  }
  return "error";
}

std::string DescribeFailure(const Failure& failure) {
  // Unsupported details read on their own ("unsupported PCX: 4 planes").
  if (failure.detail.empty()) return std::string(FailureKindName(failure.kind));
  if (failure.kind == FailureKind::Unsupported && failure.detail.rfind("unsupported", 0) == 0)
    return failure.detail;
  return std::string(FailureKindName(failure.kind)) + ": " + failure.detail;
}

}  // namespace rastello
