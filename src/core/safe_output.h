#pragma once
// Writes an output file safely: the bytes go to a temporary file in the
// target folder, which is renamed into place only when everything was
// written and closed. A failure leaves no partial file and never harms a
// file the output would have replaced.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/byte_sink.h"

namespace rastello {

class SafeOutputFile final : public ByteSink {
 public:
  SafeOutputFile() = default;
  ~SafeOutputFile() override;  // discards the temporary file unless committed
  SafeOutputFile(const SafeOutputFile&) = delete;
  SafeOutputFile& operator=(const SafeOutputFile&) = delete;

  // Creates the temporary file beside `path`. False (and a recorded
  // failure) when that is impossible.
  bool Open(const std::string& path);
  // Sticky: after one failed write every later call fails too.
  bool Write(const void* data, std::size_t size) override;
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }
  // Flushes, closes and renames into place. False when any step failed;
  // the temporary file is then gone.
  bool Commit();
  // Drops everything written so far.
  void Discard();

  bool Ok() const { return file_ != nullptr && !failed_; }
  const std::string& TargetPath() const { return target_; }

 private:
  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temporary_;
  int pendingSlot_ = -1;  // where the temporary name is registered for RemovePendingTemporaryFiles()
  bool failed_ = false;
};

// Removes the temporary files of every output still being written, and
// nothing else. Async-signal-safe (atomics and unlink only): for a signal
// handler that ends the program at once. Names are registered before their
// files are created and dropped once renamed or removed, so a file in
// progress is never missed.
void RemovePendingTemporaryFiles();

// Whole-file helper: writes the bytes to `path` through a SafeOutputFile.
bool WriteFileSafely(const std::string& path, const void* data, std::size_t size);

// Test seam: writes fail with "no space" once this many more bytes would be
// written on the calling thread. Negative (the default) means no limit.
void SetWriteBudgetForTesting(std::int64_t bytes);

}  // namespace rastello
