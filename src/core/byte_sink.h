#pragma once
// Where a writer's bytes go: an output file (SafeOutputFile) or memory, so
// that one encoding path serves both.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace rastello {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Called by a writer once, before its first Write(): an output file is
  // created only then, so a writer that refuses its request first leaves
  // the disk alone. False when the sink cannot take bytes at all.
  virtual bool Start() { return true; }
  // False when the bytes could not be kept; every later call fails too.
  virtual bool Write(const void* data, std::size_t size) = 0;
};

class MemorySink final : public ByteSink {
 public:
  bool Write(const void* data, std::size_t size) override {
    if (failed_) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    try {
      bytes_.insert(bytes_.end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
    return !failed_;
  }
  // The bytes written, or none after a failed write.
  std::vector<std::uint8_t> Take() {
    if (failed_) bytes_.clear();
    return std::move(bytes_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  bool failed_ = false;
};

}  // namespace rastello
