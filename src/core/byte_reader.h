#pragma once
// Bounds-checked reading of untrusted bytes. Running past the end sets a
// sticky "truncated" state; reads then give zeros, so a parser may read a
// whole header and check Truncated() once.
#include <cstddef>
#include <cstdint>
#include <span>

namespace rastello {

using ByteView = std::span<const std::uint8_t>;

class ByteReader {
 public:
  explicit ByteReader(ByteView bytes) : bytes_(bytes) {}

  std::uint8_t U8() { return Take(1) ? bytes_[pos_ - 1] : 0; }
  std::uint16_t U16le() { return Take(2) ? static_cast<std::uint16_t>(At(0) | At(1) << 8) : 0; }
  std::uint16_t U16be() { return Take(2) ? static_cast<std::uint16_t>(At(0) << 8 | At(1)) : 0; }
  std::uint32_t U32le() {
    return Take(4) ? At(0) | At(1) << 8 | At(2) << 16 | static_cast<std::uint32_t>(At(3)) << 24 : 0;
  }
  std::uint32_t U32be() {
    return Take(4) ? static_cast<std::uint32_t>(At(0)) << 24 | At(1) << 16 | At(2) << 8 | At(3) : 0;
  }
  std::int16_t S16le() { return static_cast<std::int16_t>(U16le()); }
  std::int32_t S32le() { return static_cast<std::int32_t>(U32le()); }
  std::uint64_t U64le() {
    std::uint64_t lo = U32le();
    return lo | static_cast<std::uint64_t>(U32le()) << 32;
  }

  // The next n bytes; an empty view (and truncated) when fewer remain.
  ByteView Bytes(std::size_t n) {
    if (!Take(n)) return {};
    return bytes_.subspan(pos_ - n, n);
  }
  // Up to n bytes: what there is, without setting truncated.
  ByteView Some(std::size_t n) {
    std::size_t k = n < Remaining() ? n : Remaining();
    pos_ += k;
    return bytes_.subspan(pos_ - k, k);
  }
  void Skip(std::size_t n) { Take(n); }
  // Moves to an absolute position; past the end sets truncated.
  void Seek(std::size_t pos) {
    if (pos > bytes_.size()) {
      truncated_ = true;
      pos_ = bytes_.size();
    } else {
      pos_ = pos;
    }
  }

  std::size_t Pos() const { return pos_; }
  std::size_t Size() const { return bytes_.size(); }
  std::size_t Remaining() const { return bytes_.size() - pos_; }
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  bool Truncated() const { return truncated_; }
  ByteView Rest() const { return bytes_.subspan(pos_); }
  ByteView All() const { return bytes_; }

 private:
  bool Take(std::size_t n) {
    if (truncated_ || n > Remaining()) {
      truncated_ = true;
      pos_ = bytes_.size();
      return false;
    }
    pos_ += n;
    taken_ = n;
    return true;
  }
  std::uint32_t At(std::size_t back_index) const {
    // Bytes of the value just taken, counted from its first byte.
    return bytes_[pos_ - taken_ + back_index];
  }

  ByteView bytes_;
  std::size_t pos_ = 0;
  std::size_t taken_ = 0;
  bool truncated_ = false;
};

// Little helpers for peeking at fixed offsets; out of range gives 0.
inline std::uint8_t PeekU8(ByteView b, std::size_t off) { return off < b.size() ? b[off] : 0; }
inline std::uint16_t PeekU16le(ByteView b, std::size_t off) {
  return off + 2 <= b.size() ? static_cast<std::uint16_t>(b[off] | b[off + 1] << 8) : 0;
}
inline std::uint32_t PeekU32le(ByteView b, std::size_t off) {
  return off + 4 <= b.size()
             ? b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<std::uint32_t>(b[off + 3]) << 24
             : 0;
}

}  // namespace rastello
