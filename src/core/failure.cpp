#include "core/failure.h"

#include "core/thread_record.h"

namespace rastello {
namespace {

Failure& Record() { return ThreadRecord<Failure>(); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A reason is one line: libraries end their messages with a line break and
// some span several lines.
std::string OneLine(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') {
      line += text[i];
      continue;
    }
    while (!line.empty() && IsSpace(line.back())) line.pop_back();
    line += ' ';
    while (i + 1 < text.size() && IsSpace(text[i + 1])) ++i;
  }
  return line;
}

}  // namespace

void SetFailure(FailureKind kind, std::string_view detail, bool replace) {
  Failure& last = Record();
  if (last.kind != FailureKind::None && !replace) return;
  last.kind = kind;
  last.detail = OneLine(detail);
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
