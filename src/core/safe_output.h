#pragma once
// Writes an output file safely: the bytes go to a temporary file in the
// target folder, which is renamed into place only when everything was
// written and closed. A failure leaves no partial file and never harms a
// file the output would have replaced.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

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

// The sink of a writer whose output is a file: the temporary file is made
// when the writer starts (a request it refuses never touches the disk), and
// Commit() puts it in place once the writer has answered success.
class OutputFileSink final : public ByteSink {
 public:
  explicit OutputFileSink(std::string path) : path_(std::move(path)) {}
  bool Start() override {
    started_ = true;
    return file_.Open(path_);
  }
  bool Write(const void* data, std::size_t size) override { return file_.Write(data, size); }
  // A writer that never started asked for no file, and there is none to
  // put in place (a writer's own tests look for its file).
  bool Commit() { return !started_ || file_.Commit(); }

 private:
  std::string path_;
  SafeOutputFile file_;
  bool started_ = false;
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
