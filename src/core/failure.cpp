#include "core/failure.h"

#include "core/thread_record.h"

namespace rastello {
namespace {

Failure& Record() { return ThreadRecord<Failure>(); }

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
