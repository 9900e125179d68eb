#pragma once
// QOI's chunk codes and pixel arithmetic, shared by its reader and writer.
#include <cstddef>
#include <cstdint>

namespace rastello::qoi {

constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kEndMarkerSize = 8;
constexpr std::uint8_t kEndMarker[kEndMarkerSize] = {0, 0, 0, 0, 0, 0, 0, 1};

constexpr std::uint8_t kOpRgb = 0xFE;
constexpr std::uint8_t kOpRgba = 0xFF;
constexpr std::uint8_t kOpIndex = 0x00;
constexpr std::uint8_t kOpDiff = 0x40;
constexpr std::uint8_t kOpLuma = 0x80;
constexpr std::uint8_t kOpRun = 0xC0;
constexpr int kMaxRun = 62;

// Pixels are kept packed as blue | green << 8 | red << 16 | alpha << 24,
// the byte order of the pixel memory, so 32-bit rows load and store as is.
constexpr std::uint32_t kStartPixel = 0xFF000000u;  // opaque black

constexpr std::uint32_t Blue(std::uint32_t v) { return v & 0xFF; }
constexpr std::uint32_t Green(std::uint32_t v) { return v >> 8 & 0xFF; }
constexpr std::uint32_t Red(std::uint32_t v) { return v >> 16 & 0xFF; }
constexpr std::uint32_t Alpha(std::uint32_t v) { return v >> 24; }
constexpr std::uint32_t Pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return (b & 0xFF) | (g & 0xFF) << 8 | (r & 0xFF) << 16 | (a & 0xFF) << 24;
}
// (r * 3 + g * 5 + b * 7 + a * 11) mod 64 with one multiply: the bytes are
// spread into 16-bit lanes (b, r, g, a from the bottom) and the product's top
// lane collects the weighted sum, which never exceeds 16 bits.
constexpr unsigned Hash(std::uint32_t v) {
  const std::uint64_t lanes = (v & 0x00FF00FFu) | static_cast<std::uint64_t>(v & 0xFF00FF00u) << 24;
  constexpr std::uint64_t kWeights = std::uint64_t{7} << 48 | std::uint64_t{3} << 32 | 5u << 16 | 11u;
  return static_cast<unsigned>(lanes * kWeights >> 48) & 63;
}
static_assert(Hash(0xFF000000u) == 255 * 11 % 64);
static_assert(Hash(0x01020304u) == (2 * 3 + 3 * 5 + 4 * 7 + 1 * 11) % 64);
static_assert(Hash(0xFFFFFFFFu) == 255 * 26 % 64);

// Byte by byte, which compilers turn into one load or store.
inline std::uint32_t Load32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void Store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

template <int Bpp>
inline void StorePixel(std::uint8_t* d, std::uint32_t v) {
  if constexpr (Bpp == 4) {
    Store32(d, v);
  } else {
    d[0] = static_cast<std::uint8_t>(Blue(v));
    d[1] = static_cast<std::uint8_t>(Green(v));
    d[2] = static_cast<std::uint8_t>(Red(v));
  }
}

}  // namespace rastello::qoi
