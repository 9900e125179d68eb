#include "readers/bcn.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace rastello {
namespace {

// The block's bits, least significant first, as the formats number them.
class BlockBits {
 public:
  explicit BlockBits(ByteView block) {
    std::uint8_t bytes[16] = {};
    std::memcpy(bytes, block.data(), std::min<std::size_t>(block.size(), 16));
    for (int i = 0; i < 8; ++i) {
      lo_ |= std::uint64_t{bytes[i]} << (8 * i);
      hi_ |= std::uint64_t{bytes[i + 8]} << (8 * i);
    }
  }
  unsigned Bit(int at) const { return static_cast<unsigned>((at < 64 ? lo_ >> at : hi_ >> (at - 64)) & 1); }
  unsigned Get(int count) {
    unsigned v = 0;
    for (int i = 0; i < count; ++i) v |= Bit(pos_++) << i;
    return v;
  }
  int Pos() const { return pos_; }

 private:
  std::uint64_t lo_ = 0, hi_ = 0;
  int pos_ = 0;
};

// ---- BC4 and BC5: the BC3 alpha block, per channel ----

// Eight levels of one channel, each -127..127 (signed) or 0..255.
void ChannelLevels(int e0, int e1, int levels[8]) {
  levels[0] = e0;
  levels[1] = e1;
  if (e0 > e1) {
    for (int i = 1; i <= 6; ++i) levels[i + 1] = ((7 - i) * e0 + i * e1 + 3) / 7;
  } else {
    for (int i = 1; i <= 4; ++i) levels[i + 1] = ((5 - i) * e0 + i * e1 + 2) / 5;
    levels[6] = levels[7] = 0;
  }
}

// -127..127 onto 0..255, rounded: -1 is 0, 1 is 255 and 0 is 128, so the
// signed zero is the same middle grey wherever it shows.
constexpr std::uint8_t SignedToUnsigned(int v) { return static_cast<std::uint8_t>(((v + 127) * 255 + 127) / 254); }
constexpr std::uint8_t kSignedZero = SignedToUnsigned(0);
static_assert(SignedToUnsigned(-127) == 0 && kSignedZero == 128 && SignedToUnsigned(127) == 255);

void DecodeChannel(ByteView block, bool isSigned, std::uint8_t out[16]) {
  int e0 = block[0], e1 = block[1];
  if (isSigned) {
    // -128 means -127; the interpolation works on the signed values.
    e0 = std::max(-127, static_cast<int>(static_cast<std::int8_t>(block[0])));
    e1 = std::max(-127, static_cast<int>(static_cast<std::int8_t>(block[1])));
  }
  int levels[8];
  ChannelLevels(e0, e1, levels);
  if (e0 <= e1) {
    levels[6] = isSigned ? -127 : 0;
    levels[7] = isSigned ? 127 : 255;
  }
  std::uint64_t indices = 0;
  for (int i = 0; i < 6; ++i) indices |= std::uint64_t{block[2 + i]} << (8 * i);
  for (int k = 0; k < 16; ++k) {
    const int v = levels[indices >> (3 * k) & 7];
    out[k] = isSigned ? SignedToUnsigned(v) : static_cast<std::uint8_t>(v);
  }
}

// ---- BC7 ----

// Partitions of 16 texels into 2 and 3 subsets, each entry a subset per
// texel as 2-bit fields, texel 0 lowest.
constexpr std::array<const char*, 64> kPartitions2 = {
    "0011001100110011", "0001000100010001", "0111011101110111", "0001001100110111", "0000000100010011",
    "0011011101111111", "0001001101111111", "0000000100110111", "0000000000010011", "0011011111111111",
    "0000000101111111", "0000000000010111", "0001011111111111", "0000000011111111", "0000111111111111",
    "0000000000001111", "0000100011101111", "0111000100000000", "0000000010001110", "0111001100010000",
    "0011000100000000", "0000100011001110", "0000000010001100", "0111001100110001", "0011000100010000",
    "0000100010001100", "0110011001100110", "0011011001101100", "0001011111101000", "0000111111110000",
    "0111000110001110", "0011100110011100", "0101010101010101", "0000111100001111", "0101101001011010",
    "0011001111001100", "0011110000111100", "0101010110101010", "0110100101101001", "0101101010100101",
    "0111001111001110", "0001001111001000", "0011001001001100", "0011101111011100", "0110100110010110",
    "0011110011000011", "0110011010011001", "0000011001100000", "0100111001000000", "0010011100100000",
    "0000001001110010", "0000010011100100", "0110110010010011", "0011011011001001", "0110001110011100",
    "0011100111000110", "0110110011001001", "0110001100111001", "0111111010000001", "0001100011100111",
    "0000111100110011", "0011001111110000", "0010001011101110", "0100010001110111"};

constexpr std::array<const char*, 64> kPartitions3 = {
    "0011001102212222", "0001001122112221", "0000200122112211", "0222002200110111", "0000000011221122",
    "0011001100220022", "0022002211111111", "0011001122112211", "0000000011112222", "0000111111112222",
    "0000111122222222", "0012001200120012", "0112011201120112", "0122012201220122", "0011011211221222",
    "0011200122002220", "0001001101121122", "0111001120012200", "0000112211221122", "0022002200221111",
    "0111011102220222", "0001000122212221", "0000001101220122", "0000110022102210", "0122012200110000",
    "0012001211222222", "0110122112210110", "0000011012211221", "0022110211020022", "0110011020022222",
    "0011012201220011", "0000200022112221", "0000000211221222", "0222002200120011", "0011001200220222",
    "0120012001200120", "0000111122220000", "0120120120120120", "0120201212010120", "0011220011220011",
    "0011112222000011", "0101010122222222", "0000000021212121", "0022112200221122", "0022001100220011",
    "0220122102201221", "0101222222220101", "0000212121212121", "0101010101012222", "0222011102220111",
    "0002111200021112", "0000211221122112", "0222011101110222", "0002111211120002", "0110011001102222",
    "0000000021122112", "0110011022222222", "0022001100110022", "0022112211220022", "0000000000002112",
    "0002000100020001", "0222122202221222", "0101222222222222", "0111201122012220"};

// The second subset's anchor texel (2 subsets), the second's and third's (3 subsets).
constexpr std::uint8_t kAnchor2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                       15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,
                                       15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6,
                                       6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15};
constexpr std::uint8_t kAnchor3a[64] = {3,  3,  15, 15, 8,  3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,
                                        3,  3,  8,  15, 3,  3,  6,  10, 5,  8,  8,  6,  8,  5,  15, 15,
                                        8,  15, 3,  5,  6,  10, 8,  15, 15, 3,  15, 5,  15, 15, 15, 15,
                                        3,  15, 5,  5,  5,  8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3};
constexpr std::uint8_t kAnchor3b[64] = {15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,
                                        15, 8,  15, 3,  15, 8,  15, 8,  3,  15, 6,  10, 15, 15, 10, 8,
                                        15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15, 3,  6,  6,  8,
                                        15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};

constexpr int kWeights2[4] = {0, 21, 43, 64};
constexpr int kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

const int* Weights(int bits) { return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4; }

int Interpolate(int e0, int e1, int weight) { return ((64 - weight) * e0 + weight * e1 + 32) >> 6; }

int Subset(int subsets, int partition, int texel) {
  if (subsets == 1) return 0;
  return (subsets == 2 ? kPartitions2 : kPartitions3)[static_cast<std::size_t>(partition)][texel] - '0';
}

bool IsAnchor(int subsets, int partition, int texel) {
  if (texel == 0) return true;
  if (subsets == 2) return texel == kAnchor2[partition];
  if (subsets == 3) return texel == kAnchor3a[partition] || texel == kAnchor3b[partition];
  return false;
}

struct Bc7Mode {
  int subsets, partitionBits, rotationBits, indexSelectionBits, colourBits, alphaBits;
  int endpointPBits, sharedPBits, indexBits, secondIndexBits;
};

constexpr Bc7Mode kBc7Modes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0}};

// An endpoint of `bits` bits (with its p-bit) widened to 8 bits.
int Widen(unsigned value, int bits) {
  value <<= 8 - bits;
  return static_cast<int>(value | value >> bits);
}

}  // namespace

void DecodeBc4Block(ByteView block, bool isSigned, Texel texels[16]) {
  std::uint8_t grey[16];
  DecodeChannel(block.first(8), isSigned, grey);
  for (int k = 0; k < 16; ++k) texels[k] = {grey[k], grey[k], grey[k], 255};
}

void DecodeBc5Block(ByteView block, bool isSigned, Texel texels[16]) {
  std::uint8_t red[16], green[16];
  DecodeChannel(block.first(8), isSigned, red);
  DecodeChannel(block.subspan(8, 8), isSigned, green);
  // Two-channel data has no third: blue is zero, which for signed data is
  // the middle of the range, as red and green show theirs.
  const std::uint8_t blue = isSigned ? kSignedZero : 0;
  for (int k = 0; k < 16; ++k) texels[k] = {blue, green[k], red[k], 255};
}

void DecodeBc7Block(ByteView block, Texel texels[16]) {
  BlockBits bits(block);
  int mode = 0;
  while (mode < 8 && bits.Get(1) == 0) ++mode;
  if (mode == 8) {  // reserved: transparent black
    std::fill(texels, texels + 16, Texel{0, 0, 0, 0});
    return;
  }
  const Bc7Mode& m = kBc7Modes[mode];
  const int partition = static_cast<int>(bits.Get(m.partitionBits));
  const int rotation = static_cast<int>(bits.Get(m.rotationBits));
  const int indexSelection = static_cast<int>(bits.Get(m.indexSelectionBits));
  const int endpoints = 2 * m.subsets;
  // Endpoint e's channels red, green, blue, alpha, first as stored.
  unsigned raw[6][4] = {};
  for (int c = 0; c < 3; ++c)
    for (int e = 0; e < endpoints; ++e) raw[e][c] = bits.Get(m.colourBits);
  for (int e = 0; e < endpoints; ++e) raw[e][3] = bits.Get(m.alphaBits);
  unsigned pBit[6] = {};
  if (m.endpointPBits) {
    for (int e = 0; e < endpoints; ++e) pBit[e] = bits.Get(1);
  } else if (m.sharedPBits) {
    for (int s = 0; s < m.subsets; ++s) pBit[2 * s] = pBit[2 * s + 1] = bits.Get(1);
  }
  const bool hasPBit = m.endpointPBits || m.sharedPBits;
  int endpoint[6][4];
  for (int e = 0; e < endpoints; ++e) {
    for (int c = 0; c < 4; ++c) {
      const int width = c < 3 ? m.colourBits : m.alphaBits;
      if (width == 0) {
        endpoint[e][c] = 255;
      } else if (hasPBit) {
        endpoint[e][c] = Widen(raw[e][c] << 1 | pBit[e], width + 1);
      } else {
        endpoint[e][c] = Widen(raw[e][c], width);
      }
    }
  }
  int index[16] = {}, second[16] = {};
  for (int k = 0; k < 16; ++k)
    index[k] = static_cast<int>(bits.Get(m.indexBits - (IsAnchor(m.subsets, partition, k) ? 1 : 0)));
  if (m.secondIndexBits)
    for (int k = 0; k < 16; ++k) second[k] = static_cast<int>(bits.Get(m.secondIndexBits - (k == 0 ? 1 : 0)));

  for (int k = 0; k < 16; ++k) {
    const int s = Subset(m.subsets, partition, k);
    const int* e0 = endpoint[2 * s];
    const int* e1 = endpoint[2 * s + 1];
    int colourIndex = index[k], colourBits = m.indexBits;
    int alphaIndex = index[k], alphaBits = m.indexBits;
    if (m.secondIndexBits) {
      if (indexSelection) {
        colourIndex = second[k];
        colourBits = m.secondIndexBits;
      } else {
        alphaIndex = second[k];
        alphaBits = m.secondIndexBits;
      }
    }
    int rgba[4];
    for (int c = 0; c < 3; ++c) rgba[c] = Interpolate(e0[c], e1[c], Weights(colourBits)[colourIndex]);
    rgba[3] = Interpolate(e0[3], e1[3], Weights(alphaBits)[alphaIndex]);
    if (rotation) std::swap(rgba[3], rgba[rotation - 1]);
    texels[k] = {static_cast<std::uint8_t>(rgba[2]), static_cast<std::uint8_t>(rgba[1]),
                 static_cast<std::uint8_t>(rgba[0]), static_cast<std::uint8_t>(rgba[3])};
  }
}

// ---- BC6H ----
namespace {

// Where each mode keeps the bits of its endpoints: a field list in block
// order after the mode bits; "r0[9:0]" takes bits 0 to 9 of red of
// endpoint 0, lowest first, "r0[10:15]" bits 15 down to 10.
struct Bc6Mode {
  unsigned code;        // the mode bits' value
  int codeBits;         // 2 or 5
  int regions;          // 1 or 2
  int endpointBits;     // precision of endpoint 0
  int deltaBits[3];     // red, green, blue of the other endpoints, when transformed
  bool transformed;
  std::string_view layout;
};

constexpr Bc6Mode kBc6Modes[14] = {
    {0x00, 2, 2, 10, {5, 5, 5}, true,
     "g2[4] b2[4] b3[4] r0[9:0] g0[9:0] b0[9:0] r1[4:0] g3[4] g2[3:0] g1[4:0] b3[0] g3[3:0] b1[4:0] b3[1] b2[3:0] "
     "r2[4:0] b3[2] r3[4:0] b3[3]"},
    {0x01, 2, 2, 7, {6, 6, 6}, true,
     "g2[5] g3[4] g3[5] r0[6:0] b3[0] b3[1] b2[4] g0[6:0] b2[5] b3[2] g2[4] b0[6:0] b3[3] b3[5] b3[4] r1[5:0] "
     "g2[3:0] g1[5:0] g3[3:0] b1[5:0] b2[3:0] r2[5:0] r3[5:0]"},
    {0x02, 5, 2, 11, {5, 4, 4}, true,
     "r0[9:0] g0[9:0] b0[9:0] r1[4:0] r0[10] g2[3:0] g1[3:0] g0[10] b3[0] g3[3:0] b1[3:0] b0[10] b3[1] b2[3:0] "
     "r2[4:0] b3[2] r3[4:0] b3[3]"},
    {0x06, 5, 2, 11, {4, 5, 4}, true,
     "r0[9:0] g0[9:0] b0[9:0] r1[3:0] r0[10] g3[4] g2[3:0] g1[4:0] g0[10] g3[3:0] b1[3:0] b0[10] b3[1] b2[3:0] "
     "r2[3:0] b3[0] b3[2] r3[3:0] g2[4] b3[3]"},
    {0x0A, 5, 2, 11, {4, 4, 5}, true,
     "r0[9:0] g0[9:0] b0[9:0] r1[3:0] r0[10] b2[4] g2[3:0] g1[3:0] g0[10] b3[0] g3[3:0] b1[4:0] b0[10] b2[3:0] "
     "r2[3:0] b3[1] b3[2] r3[3:0] b3[4] b3[3]"},
    {0x0E, 5, 2, 9, {5, 5, 5}, true,
     "r0[8:0] b2[4] g0[8:0] g2[4] b0[8:0] b3[4] r1[4:0] g3[4] g2[3:0] g1[4:0] b3[0] g3[3:0] b1[4:0] b3[1] b2[3:0] "
     "r2[4:0] b3[2] r3[4:0] b3[3]"},
    {0x12, 5, 2, 8, {6, 5, 5}, true,
     "r0[7:0] g3[4] b2[4] g0[7:0] b3[2] g2[4] b0[7:0] b3[3] b3[4] r1[5:0] g2[3:0] g1[4:0] b3[0] g3[3:0] b1[4:0] "
     "b3[1] b2[3:0] r2[5:0] r3[5:0]"},
    {0x16, 5, 2, 8, {5, 6, 5}, true,
     "r0[7:0] b3[0] b2[4] g0[7:0] g2[5] g2[4] b0[7:0] g3[5] b3[4] r1[4:0] g3[4] g2[3:0] g1[5:0] g3[3:0] b1[4:0] "
     "b3[1] b2[3:0] r2[4:0] b3[2] r3[4:0] b3[3]"},
    {0x1A, 5, 2, 8, {5, 5, 6}, true,
     "r0[7:0] b3[1] b2[4] g0[7:0] b2[5] g2[4] b0[7:0] b3[5] b3[4] r1[4:0] g3[4] g2[3:0] g1[4:0] b3[0] g3[3:0] "
     "b1[5:0] b2[3:0] r2[4:0] b3[2] r3[4:0] b3[3]"},
    {0x1E, 5, 2, 6, {6, 6, 6}, false,
     "r0[5:0] g3[4] b3[0] b3[1] b2[4] g0[5:0] g2[5] b2[5] b3[2] g2[4] b0[5:0] g3[5] b3[3] b3[5] b3[4] r1[5:0] "
     "g2[3:0] g1[5:0] g3[3:0] b1[5:0] b2[3:0] r2[5:0] r3[5:0]"},
    {0x03, 5, 1, 10, {10, 10, 10}, false, "r0[9:0] g0[9:0] b0[9:0] r1[9:0] g1[9:0] b1[9:0]"},
    {0x07, 5, 1, 11, {9, 9, 9}, true, "r0[9:0] g0[9:0] b0[9:0] r1[8:0] r0[10] g1[8:0] g0[10] b1[8:0] b0[10]"},
    {0x0B, 5, 1, 12, {8, 8, 8}, true,
     "r0[9:0] g0[9:0] b0[9:0] r1[7:0] r0[10:11] g1[7:0] g0[10:11] b1[7:0] b0[10:11]"},
    {0x0F, 5, 1, 16, {4, 4, 4}, true,
     "r0[9:0] g0[9:0] b0[9:0] r1[3:0] r0[10:15] g1[3:0] g0[10:15] b1[3:0] b0[10:15]"},
};

// One step of a layout: a bit of field `field` (endpoint * 3 + channel).
struct LayoutBit {
  std::uint8_t field, bit;
};

std::vector<LayoutBit> ParseLayout(std::string_view layout) {
  std::vector<LayoutBit> steps;
  std::size_t p = 0;
  while (p < layout.size()) {
    if (layout[p] == ' ') {
      ++p;
      continue;
    }
    const int channel = layout[p] == 'r' ? 0 : layout[p] == 'g' ? 1 : 2;
    const int endpoint = layout[p + 1] - '0';
    p += 3;  // past "[" as well
    auto number = [&] {
      int v = 0;
      while (layout[p] >= '0' && layout[p] <= '9') v = v * 10 + (layout[p++] - '0');
      return v;
    };
    const int first = number();
    int last = first;
    if (layout[p] == ':') {
      ++p;
      last = number();
    }
    ++p;  // "]"
    const int step = first >= last ? 1 : -1;
    for (int b = last;; b += step) {
      steps.push_back({static_cast<std::uint8_t>(endpoint * 3 + channel), static_cast<std::uint8_t>(b)});
      if (b == first) break;
    }
  }
  return steps;
}

const std::vector<LayoutBit>& Layout(int mode) {
  static const auto layouts = [] {
    std::array<std::vector<LayoutBit>, 14> all;
    for (int i = 0; i < 14; ++i) all[static_cast<std::size_t>(i)] = ParseLayout(kBc6Modes[i].layout);
    return all;
  }();
  return layouts[static_cast<std::size_t>(mode)];
}

int SignExtend(int value, int bits) {
  const int sign = 1 << (bits - 1);
  return (value & (sign - 1)) - (value & sign);
}

int Unquantize(int value, int bits, bool isSigned) {
  if (!isSigned) {
    if (bits >= 15) return value;
    if (value == 0) return 0;
    if (value == (1 << bits) - 1) return 0xFFFF;
    return ((value << 16) + 0x8000) >> bits;
  }
  if (bits >= 16) return value;
  const bool negative = value < 0;
  int magnitude = negative ? -value : value;
  int q;
  if (magnitude == 0) {
    q = 0;
  } else if (magnitude >= (1 << (bits - 1)) - 1) {
    q = 0x7FFF;
  } else {
    q = ((magnitude << 15) + 0x4000) >> (bits - 1);
  }
  return negative ? -q : q;
}

// A half float's bits to a display value: clamped to 0..1, 8 bits.
std::uint8_t HalfToByte(unsigned half) {
  if (half & 0x8000) return 0;  // negative
  const int exponent = static_cast<int>(half >> 10 & 31);
  const int mantissa = static_cast<int>(half & 1023);
  if (exponent == 31) return mantissa ? 0 : 255;  // NaN shows black, infinity white
  const float value = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                    : std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
  return static_cast<std::uint8_t>(std::lround(std::min(value, 1.0f) * 255.0f));
}

}  // namespace

void DecodeBc6hBlock(ByteView block, bool isSigned, Texel texels[16]) {
  BlockBits bits(block);
  int mode = -1;
  const unsigned two = bits.Bit(0) | bits.Bit(1) << 1;
  unsigned five = 0;
  for (int i = 0; i < 5; ++i) five |= bits.Bit(i) << i;
  for (int i = 0; i < 14 && mode < 0; ++i)
    if ((kBc6Modes[i].codeBits == 2 ? two : five) == kBc6Modes[i].code) mode = i;
  if (mode < 0) {  // reserved modes: black
    std::fill(texels, texels + 16, Texel{0, 0, 0, 255});
    return;
  }
  const Bc6Mode& m = kBc6Modes[mode];
  bits.Get(m.codeBits);
  int fields[12] = {};
  for (const LayoutBit& step : Layout(mode)) fields[step.field] |= static_cast<int>(bits.Get(1)) << step.bit;
  const int partition = m.regions == 2 ? static_cast<int>(bits.Get(5)) : 0;
  const int endpoints = 2 * m.regions;

  // Endpoints as signed or unsigned integers of the mode's precision.
  int endpoint[4][3];
  for (int c = 0; c < 3; ++c) {
    const int e0 = fields[c];
    endpoint[0][c] = isSigned ? SignExtend(e0, m.endpointBits) : e0;
    for (int e = 1; e < endpoints; ++e) {
      int v = fields[e * 3 + c];
      if (m.transformed) {
        v = (e0 + SignExtend(v, m.deltaBits[c])) & ((1 << m.endpointBits) - 1);
        if (isSigned) v = SignExtend(v, m.endpointBits);
      } else if (isSigned) {
        v = SignExtend(v, m.endpointBits);
      }
      endpoint[e][c] = v;
    }
  }
  for (int e = 0; e < endpoints; ++e)
    for (int c = 0; c < 3; ++c) endpoint[e][c] = Unquantize(endpoint[e][c], m.endpointBits, isSigned);

  const int indexBits = m.regions == 2 ? 3 : 4;
  for (int k = 0; k < 16; ++k) {
    const bool anchor = k == 0 || (m.regions == 2 && k == kAnchor2[partition]);
    const int index = static_cast<int>(bits.Get(indexBits - (anchor ? 1 : 0)));
    const int s = Subset(m.regions, partition, k);
    std::uint8_t rgb[3];
    for (int c = 0; c < 3; ++c) {
      const int v = Interpolate(endpoint[2 * s][c], endpoint[2 * s + 1][c], Weights(indexBits)[index]);
      // The interpolated value scaled to a half float's bits.
      unsigned half;
      if (!isSigned) {
        half = static_cast<unsigned>((v * 31) >> 6);
      } else {
        half = v < 0 ? 0x8000u | static_cast<unsigned>(((-v) * 31) >> 5) : static_cast<unsigned>((v * 31) >> 5);
      }
      rgb[c] = HalfToByte(half);
    }
    texels[k] = {rgb[2], rgb[1], rgb[0], 255};
  }
}

}  // namespace rastello
