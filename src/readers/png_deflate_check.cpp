#include "readers/png_deflate_check.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace rastello {
namespace {

constexpr int kMaxBits = 15;
constexpr std::size_t kWindow = 32768;  // the farthest a distance reaches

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

// A decode table entry: the bits it takes, then what they mean. Literals
// need no check beyond being valid codes, so one entry stands for up to
// three of them when their codes fit in the table's bits together, and a
// short length code holds its extra bits too.
//   bits 0-4    bits taken (a longer code's entry in the first table: none)
//   bits 5-6    kind
//   bit 7       kAdd: a length, a distance code follows; kStop: no such code
//   bits 8-11   extra bits that follow (kind kValue)
//   bits 12-16  bits taken with the extra bits (kind kValue)
//   bits 17-31  bytes added (kAdd), base value (kValue), or where the
//               second table starts (kLonger)
constexpr std::uint32_t kAdd = 0 << 5;      // literals, or a length with its extra bits
constexpr std::uint32_t kValue = 1 << 5;    // a length, a distance or a code-length symbol
constexpr std::uint32_t kLonger = 2 << 5;   // a longer code: look again in the second table
constexpr std::uint32_t kStop = 3 << 5;     // end of block, or (with bit 7) no such code
constexpr std::uint32_t kKind = 3 << 5;
constexpr std::uint32_t kFlag = 1 << 7;
constexpr std::uint32_t kInvalid = kStop | kFlag;
constexpr std::uint32_t kEndOfBlock = kStop;

constexpr std::uint32_t Taken(std::uint32_t entry) { return entry & 31; }
constexpr std::uint32_t ExtraBits(std::uint32_t entry) { return entry >> 8 & 15; }
constexpr std::uint32_t TakenWithExtra(std::uint32_t entry) { return entry >> 12 & 31; }
constexpr std::uint32_t Base(std::uint32_t entry) { return entry >> 17; }
constexpr std::uint32_t WithBase(std::uint32_t base) { return base << 17; }
constexpr std::uint32_t WithTotal(std::uint32_t entry, std::uint32_t total) {
  return (entry & kKind) == kValue ? total << 12 : 0;
}

// A prefix code as zlib builds it: codes up to `Bits` long are looked up at
// once, longer ones in a second table of 15 - `Bits` bits under their first
// `Bits`. `MaxLong` bounds the codes that can be longer.
template <int Bits, int MaxLong>
struct Code {
  static constexpr int kSubBits = kMaxBits - Bits;
  std::array<std::uint32_t, 1 << Bits> table;
  std::array<std::uint32_t, (MaxLong << kSubBits)> longer;

  // What decoding `symbol` means, without the bits it takes.
  using Meaning = std::uint32_t (*)(int symbol);

  // zlib's rules: never over-subscribed; incomplete only when the one code
  // is a single bit (the other bit pattern is then invalid), or for a
  // distance code, empty. `complete` refuses every incomplete code (the
  // code-length code). With `joinExtra`, a value's extra bits go into its
  // entry when they fit in the table with its code.
  bool Build(const std::uint8_t* lengths, int symbols, bool complete, Meaning meaning, bool joinExtra) {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
    count[0] = 0;
    int longest = 0;
    for (int l = 1; l <= kMaxBits; ++l)
      if (count[l]) longest = l;
    table.fill(kInvalid);
    if (longest == 0) return !complete;  // every use of it fails
    int left = 1;
    for (int l = 1; l <= kMaxBits; ++l) {
      left = (left << 1) - count[l];
      if (left < 0) return false;
    }
    if (left > 0 && (complete || longest != 1)) return false;
    std::array<std::uint32_t, kMaxBits + 1> next{};
    std::uint32_t code = 0;
    for (int l = 1; l <= kMaxBits; ++l) {
      code = (code + count[l - 1]) << 1;
      next[l] = code;
    }
    std::size_t used = 0;  // of `longer`
    for (int s = 0; s < symbols; ++s) {
      const int l = lengths[s];
      if (l == 0) continue;
      const std::uint32_t reversed = Reversed(next[l]++, l);
      const std::uint32_t entry = meaning(s);
      const std::uint32_t extra = ExtraBits(entry);
      if (l <= Bits) {
        const auto step = 1u << l;
        if (joinExtra && (entry & kKind) == kValue && l + static_cast<int>(extra) <= Bits) {
          const std::uint32_t taken = static_cast<std::uint32_t>(l) + extra;
          for (std::uint32_t i = reversed; i < table.size(); i += step)
            table[i] = kAdd | kFlag | taken | WithBase(Base(entry) + (i >> l & ((1u << extra) - 1)));
          continue;
        }
        const std::uint32_t full = entry | static_cast<std::uint32_t>(l) | WithTotal(entry, static_cast<std::uint32_t>(l) + extra);
        for (std::uint32_t i = reversed; i < table.size(); i += step) table[i] = full;
        continue;
      }
      std::uint32_t& first = table[reversed & ((1u << Bits) - 1)];
      if (first == kInvalid) {
        if (used + (1u << kSubBits) > longer.size()) return false;  // cannot happen for a valid code
        std::fill_n(longer.begin() + static_cast<std::ptrdiff_t>(used), 1u << kSubBits, kInvalid);
        first = kLonger | WithBase(static_cast<std::uint32_t>(used));
        used += 1u << kSubBits;
      }
      const std::size_t at = Base(first);
      const auto rest = static_cast<std::uint32_t>(l - Bits);
      const std::uint32_t full = entry | rest | WithTotal(entry, rest + extra);
      for (std::uint32_t i = reversed >> Bits; i < (1u << kSubBits); i += 1u << rest) longer[at + i] = full;
    }
    return true;
  }

  // Joins literals whose codes fit in the table together into one entry.
  void JoinLiterals() {
    const auto single = table;
    constexpr std::uint32_t kLiteral = kAdd | WithBase(1);
    const auto isLiteral = [](std::uint32_t entry) { return (entry & ~31u) == kLiteral; };
    for (std::uint32_t i = 0; i < table.size(); ++i) {
      std::uint32_t entry = single[i];
      if (!isLiteral(entry)) continue;
      for (std::uint32_t n = 2; n <= 3; ++n) {
        const std::uint32_t taken = Taken(entry);
        const std::uint32_t after = single[i >> taken];
        // Only the bits in the table's reach decide the next code.
        if (!isLiteral(after) || Taken(after) > Bits - taken) break;
        entry = kAdd | (taken + Taken(after)) | WithBase(n);
      }
      table[i] = entry;
    }
  }

  // The entry for the next code, its bits not yet taken (a longer code's
  // first bits are). Needs 15 bits in hand.
  std::uint32_t Look(BitReader& bits) const {
    const std::uint32_t entry = table[bits.Peek() & ((1u << Bits) - 1)];
    if ((entry & kKind) != kLonger) return entry;
    bits.Drop(Bits);
    return longer[Base(entry) + (bits.Peek() & ((1u << kSubBits) - 1))];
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

std::uint32_t ValueEntry(std::uint32_t base, std::uint32_t extra) { return kValue | extra << 8 | WithBase(base); }

std::uint32_t LiteralLengthMeaning(int symbol) {
  if (symbol < 256) return kAdd | WithBase(1);
  if (symbol == 256) return kEndOfBlock;
  if (symbol > 285) return kInvalid;  // zlib: invalid literal/length code
  return ValueEntry(kLengthBase[symbol - 257], kLengthExtra[symbol - 257]);
}
std::uint32_t DistanceMeaning(int symbol) {
  if (symbol > 29) return kInvalid;  // zlib: invalid distance code
  return ValueEntry(kDistanceBase[symbol], kDistanceExtra[symbol]);
}
std::uint32_t SymbolMeaning(int symbol) { return ValueEntry(static_cast<std::uint32_t>(symbol), 0); }

constexpr int kLengthBits = 11;
constexpr int kDistanceBits = 9;

struct Block {
  Code<kLengthBits, 288> lengths;  // literal/length
  Code<kDistanceBits, 32> distances;
};

// Both codes of a block, from code lengths (288 literal/length, then 32
// distance entries, zero past what the block gives).
bool BuildBlock(Block& block, const std::uint8_t* codeLengths, int lengthSymbols, int distanceSymbols) {
  if (!block.lengths.Build(codeLengths, lengthSymbols, false, LiteralLengthMeaning, true) ||
      !block.distances.Build(codeLengths + 288, distanceSymbols, false, DistanceMeaning, false))
    return false;
  block.lengths.JoinLiterals();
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
  Code<7, 0> codeLengthCode;  // its codes are at most 7 bits long
  if (!codeLengthCode.Build(codeLengthLengths, 19, true, SymbolMeaning, false)) return false;

  std::uint8_t lengths[288 + 32] = {};
  const int total = lengthSymbols + distanceSymbols;
  std::uint8_t given[286 + 30] = {};
  int have = 0;
  while (have < total) {
    bits.Refill();
    const std::uint32_t entry = codeLengthCode.Look(bits);
    if ((entry & kKind) != kValue) return false;
    bits.Drop(static_cast<int>(Taken(entry)));
    const int symbol = static_cast<int>(Base(entry));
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
// inflated so far. The reader and the count are worked on as copies, which
// stay in registers.
bool WalkSymbols(BitReader& reader, const Block& block, std::size_t size, std::size_t& at) {
  BitReader bits = reader;
  std::size_t made = at;
  const auto leave = [&](bool ended) {
    reader = bits;
    at = made;
    return ended;
  };
  // One symbol (a match with its distance) by the general path; 0 to go on,
  // else 1 at the end of the block and 2 for a stream zlib refuses.
  const auto step = [&]() -> int {
    std::uint32_t entry = block.lengths.Look(bits);
    bits.Drop(static_cast<int>(Taken(entry)));
    std::size_t length;
    if ((entry & kKind) == kAdd) {
      if (!(entry & kFlag)) {
        made += Base(entry);
        return made > size ? 2 : 0;
      }
      length = Base(entry);
    } else if ((entry & kKind) == kValue) {
      length = Base(entry) + bits.Take(static_cast<int>(ExtraBits(entry)));
    } else {
      return (entry & (kKind | kFlag)) == kEndOfBlock ? 1 : 2;
    }
    entry = block.distances.Look(bits);
    if ((entry & kKind) != kValue) return 2;  // zlib: invalid distance code
    bits.Drop(static_cast<int>(Taken(entry)));
    const std::size_t distance = Base(entry) + bits.Take(static_cast<int>(ExtraBits(entry)));
    if (distance > made) return 2;  // zlib: invalid distance too far back
    if (length > size - made) return 2;
    made += length;
    return 0;
  };
  // A length and its distance with their extra bits take at most 48.
  while (made < kWindow) {
    if (bits.Count() < 48) bits.Refill();
    if (const int done = step()) return leave(done == 1);
  }
  // Past the first window no distance reaches before the start, so only
  // the bits of a match matter, not where it copies from: a symbol and the
  // distance code after it (looked up for a literal too, and then left)
  // go without a branch.
  for (;;) {
    if (bits.Count() < 48) bits.Refill();
    const std::uint32_t entry = block.lengths.table[bits.Peek() & ((1u << kLengthBits) - 1)];
    if (entry & kKind) {
      if (const int done = step()) return leave(done == 1);
      continue;
    }
    bits.Drop(static_cast<int>(Taken(entry)));
    made += Base(entry);
    if (made > size) return leave(false);
    const std::uint32_t distance = block.distances.table[bits.Peek() & ((1u << kDistanceBits) - 1)];
    const std::uint32_t isMatch = 0 - (entry >> 7 & 1);
    if (((distance & kKind) ^ kValue) & isMatch) {
      const std::uint32_t longer = block.distances.Look(bits);
      if ((longer & kKind) != kValue) return leave(false);  // zlib: invalid distance code
      bits.Drop(static_cast<int>(TakenWithExtra(longer)));
      continue;
    }
    bits.Drop(static_cast<int>(TakenWithExtra(distance) & isMatch));
  }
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
