#pragma once
// Why the last load or save on this thread failed. Readers and writers still
// answer 0; they also record a short reason here so the command line can tell
// the user and tests can assert on it. Texts for users live in the app.
#include <string>
#include <string_view>

namespace rastello {

enum class FailureKind {
  None,
  Io,            // open, read, create, write, rename
  Truncated,     // the data ends before the picture does
  BadSignature,  // not this format at all
  Unsupported,   // a variant of the format we do not read or write
  TooLarge,      // sizes beyond what an Image holds, or absurd claims
  Corrupt,       // inconsistent data
  NoDecoder,     // no reader recognised the bytes
  NoEncoder,     // no writer for the id, or depth not accepted
  OutOfMemory,
  Empty,  // a source of no bytes at all
};

struct Failure {
  FailureKind kind = FailureKind::None;
  std::string detail;
};

// Records a failure for this thread. The first reason recorded since the
// last ClearFailure() is kept unless `replace` is set: the innermost code
// knows best why something failed. The detail is kept as one line, without
// white space at its ends.
void SetFailure(FailureKind kind, std::string_view detail, bool replace = false);
void ClearFailure();
const Failure& LastFailure();
// "truncated", "unsupported PCX: 4 planes", ...
std::string DescribeFailure(const Failure& failure);
std::string_view FailureKindName(FailureKind kind);

// The last failure of this thread, in words.
inline std::string DescribeLastFailure() { return DescribeFailure(LastFailure()); }
// The last failure's description, or `fallback` when none was recorded.
inline std::string DescribeLastFailureOr(std::string_view fallback) {
  return LastFailure().kind == FailureKind::None ? std::string(fallback) : DescribeLastFailure();
}

}  // namespace rastello
