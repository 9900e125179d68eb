#pragma once
// A source held in memory, read front to back by a library through its
// own read callback.
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace rastello {

struct MemoryCursor {
  const std::uint8_t* bytes = nullptr;
  std::uint64_t length = 0;
  std::uint64_t position = 0;  // may lie past the end after a seek: reads then give nothing

  std::uint64_t Remaining() const { return position < length ? length - position : 0; }
  // Copies up to `count` bytes from the position on and moves past them;
  // answers how many there were.
  std::uint64_t Read(void* out, std::uint64_t count) {
    const std::uint64_t n = std::min(count, Remaining());
    if (n) std::memcpy(out, bytes + position, static_cast<std::size_t>(n));
    position += n;
    return n;
  }
};

}  // namespace rastello
