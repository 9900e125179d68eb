#include "readers/png_deflate_check.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace rastello {
namespace {

constexpr int kMaxBits = 15;
constexpr int kTableBits = 10;  // codes up to this long are looked up at once
constexpr std::uint16_t kSlow = 0xFFFF;  // a longer code, or none: decoded bit by bit

// Bits of the stream, least significant first. Past the end it reads zeros
// and remembers it; a walk that used any of them fails.
class BitReader {
 public:
  explicit BitReader(ByteView data) : at_(data.data()), end_(data.data() + data.size()) {}

  // At least 56 bits in hand afterwards.
  void Refill() {
    if (end_ - at_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at_, 8);  // little-endian processors only (x86, ARM)
      buffer_ |= word << count_;
      at_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      if (at_ < end_) {
        buffer_ |= std::uint64_t{*at_++} << count_;
      } else {
        ++padding_;
      }
      count_ += 8;
    }
  }
  std::uint32_t Peek() const { return static_cast<std::uint32_t>(buffer_); }
  int Count() const { return count_; }
  std::uint32_t Take(int n) {
    const auto value = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
    buffer_ >>= n;
    count_ -= n;
    return value;
  }
  void Drop(int n) {
    buffer_ >>= n;
    count_ -= n;
  }
  // Skips to the next byte boundary; the stored block's bytes follow.
  void AlignToByte() { Drop(count_ & 7); }
  // Steps over `n` stored bytes; false when they run past the end.
  bool SkipBytes(std::size_t n) {
    // Whole bytes still in the buffer come first.
    while (n > 0 && count_ >= 8) {
      Drop(8);
      --n;
    }
    if (Overrun()) return false;
    if (n == 0) return true;
    if (static_cast<std::size_t>(end_ - at_) < n) return false;
    at_ += n;
    buffer_ = 0;  // it held bits of the bytes skipped
    return true;
  }
  // Whether bits past the end were used (those in hand past it are not).
  bool Overrun() const { return padding_ * 8 > count_; }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
  std::uint64_t buffer_ = 0;
  int count_ = 0;
  int padding_ = 0;  // zero bytes put in past the end
};

std::uint32_t Reversed(std::uint32_t code, int length) {
  std::uint32_t out = 0;
  for (int i = 0; i < length; ++i, code >>= 1) out = out << 1 | (code & 1);
  return out;
}

// A prefix code as zlib builds it, with a table for the short codes and
// the canonical lists for the rest.
struct Code {
  std::array<std::uint16_t, 1 << kTableBits> table{};  // symbol | length << 9, or kSlow
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, 288> sorted{};  // symbols by length, then by value

  // zlib's rules: never over-subscribed; incomplete only when the one code
  // is a single bit (the other bit pattern is then invalid), or for a
  // distance code, empty. `complete` refuses every incomplete code (the
  // code-length code).
  bool Build(const std::uint8_t* lengths, int symbols, bool complete) {
    count.fill(0);
    for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
    count[0] = 0;
    int longest = 0;
    for (int l = 1; l <= kMaxBits; ++l)
      if (count[l]) longest = l;
    table.fill(kSlow);
    if (longest == 0) return !complete;  // every use of it fails
    int left = 1;
    for (int l = 1; l <= kMaxBits; ++l) {
      left = (left << 1) - count[l];
      if (left < 0) return false;
    }
    if (left > 0 && (complete || longest != 1)) return false;
    std::array<std::uint16_t, kMaxBits + 2> offset{};
    for (int l = 1; l <= kMaxBits; ++l) offset[l + 1] = static_cast<std::uint16_t>(offset[l] + count[l]);
    std::array<std::uint32_t, kMaxBits + 1> next{};
    std::uint32_t code = 0;
    for (int l = 1; l <= kMaxBits; ++l) {
      code = (code + count[l - 1]) << 1;
      next[l] = code;
    }
    for (int s = 0; s < symbols; ++s) {
      const int l = lengths[s];
      if (l == 0) continue;
      sorted[offset[l]++] = static_cast<std::uint16_t>(s);
      if (l > kTableBits) {
        ++next[l];
        continue;
      }
      const std::uint32_t reversed = Reversed(next[l]++, l);
      for (std::uint32_t i = reversed; i < table.size(); i += 1u << l)
        table[i] = static_cast<std::uint16_t>(s | l << 9);
    }
    return true;
  }

  // The next symbol, or -1 for a bit pattern the code does not have.
  // Needs 15 bits in hand.
  int Decode(BitReader& bits) const {
    const std::uint16_t entry = table[bits.Peek() & ((1u << kTableBits) - 1)];
    if (entry != kSlow) {
      bits.Drop(entry >> 9);
      return entry & 0x1FF;
    }
    // Canonical decoding, one bit at a time.
    const std::uint32_t peek = bits.Peek();
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= kMaxBits; ++l) {
      code |= static_cast<int>(peek >> (l - 1) & 1);
      const int n = count[l];
      if (code - first < n) {
        bits.Drop(l);
        return sorted[static_cast<std::size_t>(index + code - first)];
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return -1;
  }
};

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint32_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                             33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Block {
  Code lengths;  // literal/length
  Code distances;
};

// Both codes of a block, from code lengths (288 literal/length, then 32
// distance entries, zero past what the block gives).
bool BuildBlock(Block& block, const std::uint8_t* codeLengths, int lengthSymbols, int distanceSymbols) {
  if (!block.lengths.Build(codeLengths, lengthSymbols, false) ||
      !block.distances.Build(codeLengths + 288, distanceSymbols, false))
    return false;
  return true;
}

const Block* FixedBlock() {
  static const Block* fixed = [] {
    static Block block;
    std::uint8_t lengths[288 + 32] = {};
    for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (int s = 0; s < 32; ++s) lengths[288 + s] = 5;
    return BuildBlock(block, lengths, 288, 32) ? &block : nullptr;
  }();
  return fixed;
}

// The code lengths of a dynamic block, read as zlib reads them.
bool ReadDynamicHeader(BitReader& bits, Block& block) {
  bits.Refill();
  const int lengthSymbols = static_cast<int>(bits.Take(5)) + 257;
  const int distanceSymbols = static_cast<int>(bits.Take(5)) + 1;
  const int codeLengthCodes = static_cast<int>(bits.Take(4)) + 4;
  if (lengthSymbols > 286 || distanceSymbols > 30) return false;  // zlib: too many symbols
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::uint8_t codeLengthLengths[19] = {};
  for (int i = 0; i < codeLengthCodes; ++i) {
    if (i % 8 == 0) bits.Refill();
    codeLengthLengths[kOrder[i]] = static_cast<std::uint8_t>(bits.Take(3));
  }
  Code codeLengthCode;
  if (!codeLengthCode.Build(codeLengthLengths, 19, true)) return false;

  std::uint8_t lengths[288 + 32] = {};
  const int total = lengthSymbols + distanceSymbols;
  std::uint8_t given[286 + 30] = {};
  int have = 0;
  while (have < total) {
    bits.Refill();
    const int symbol = codeLengthCode.Decode(bits);
    if (symbol < 0) return false;
    if (symbol < 16) {
      given[have++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    int repeat;
    if (symbol == 16) {
      if (have == 0) return false;  // zlib: invalid bit length repeat
      value = given[have - 1];
      repeat = 3 + static_cast<int>(bits.Take(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(bits.Take(3));
    } else {
      repeat = 11 + static_cast<int>(bits.Take(7));
    }
    if (have + repeat > total) return false;  // zlib: invalid bit length repeat
    std::memset(given + have, value, static_cast<std::size_t>(repeat));
    have += repeat;
  }
  if (given[256] == 0) return false;  // zlib: missing end-of-block code
  std::memcpy(lengths, given, static_cast<std::size_t>(lengthSymbols));
  std::memcpy(lengths + 288, given + lengthSymbols, static_cast<std::size_t>(distanceSymbols));
  return BuildBlock(block, lengths, lengthSymbols, distanceSymbols);
}

// One block's symbols, up to its end-of-block code; `at` counts the bytes
// inflated so far.
bool WalkSymbolsIn(BitReader& bits, const Block& block, std::size_t size, std::size_t& at) {
  for (;;) {
    // A length and its distance with their extra bits take at most 48.
    if (bits.Count() < 48) bits.Refill();
    const int symbol = block.lengths.Decode(bits);
    if (symbol < 256) {
      if (symbol < 0 || at >= size) return false;  // zlib: invalid literal/length code
      ++at;
      continue;
    }
    if (symbol == 256) return true;
    if (symbol > 285) return false;  // zlib: invalid literal/length code
    const int l = symbol - 257;
    const std::size_t length = kLengthBase[l] + bits.Take(kLengthExtra[l]);
    const int d = block.distances.Decode(bits);
    if (d < 0 || d > 29) return false;  // zlib: invalid distance code
    const std::size_t distance = kDistanceBase[d] + bits.Take(kDistanceExtra[d]);
    if (distance > at) return false;  // zlib: invalid distance too far back
    if (length > size - at) return false;
    at += length;
  }
}

// The walk works on copies held in registers, not through the references.
bool WalkSymbols(BitReader& bits, const Block& block, std::size_t size, std::size_t& at) {
  BitReader local = bits;
  std::size_t position = at;
  const bool ended = WalkSymbolsIn(local, block, size, position);
  bits = local;
  at = position;
  return ended;
}

}  // namespace

bool InflatesAsZlibDoes(ByteView deflate, std::size_t inflatedSize) {
  BitReader bits(deflate);
  std::size_t at = 0;
  Block dynamic;
  for (bool last = false; !last;) {
    bits.Refill();
    last = bits.Take(1) != 0;
    const std::uint32_t type = bits.Take(2);
    if (type == 0) {
      bits.AlignToByte();
      bits.Refill();
      const std::uint32_t length = bits.Take(16), complement = bits.Take(16);
      if (length != (~complement & 0xFFFF)) return false;  // zlib: invalid stored block lengths
      if (length > inflatedSize - at || !bits.SkipBytes(length)) return false;
      at += length;
    } else if (type == 1) {
      const Block* fixed = FixedBlock();
      if (!fixed || !WalkSymbols(bits, *fixed, inflatedSize, at)) return false;
    } else if (type == 2) {
      if (!ReadDynamicHeader(bits, dynamic) || !WalkSymbols(bits, dynamic, inflatedSize, at))
        return false;
    } else {
      return false;  // zlib: invalid block type
    }
    if (bits.Overrun()) return false;
  }
  return at == inflatedSize;
}

}  // namespace rastello
