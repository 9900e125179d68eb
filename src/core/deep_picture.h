#pragma once
// Pictures of more than 8 bits a channel: 16-bit samples (unsigned, full
// range), grey, grey + alpha, RGB or RGBA, straight alpha, rows top-down.
// A reader makes one in place of the 8-bit bitmap only when the load asked
// for deep samples (DeepSamplesScope) and the source has them; everything
// else sees the 8-bit picture as before.
#include <cstdint>
#include <memory>

#include "core/encode_request.h"
#include "core/image.h"

namespace rastello {

struct DeepPicture {
  int width = 0;
  int height = 0;
  int channels = 3;         // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  int significantBits = 16;  // of the source: 9..16, or 8 for an 8-bit grey source
  // 8-bit samples written at 16 bits, as asked; without it writers keep
  // an 8-bit picture at 8 bits.
  bool widened = false;
  PixelBytes data;           // width * channels samples a row, no padding

  std::int64_t RowSamples() const { return std::int64_t{width} * channels; }
  std::uint16_t* Row(int y) { return Samples() + static_cast<std::int64_t>(y) * RowSamples(); }
  const std::uint16_t* Row(int y) const { return Samples() + static_cast<std::int64_t>(y) * RowSamples(); }
  std::size_t ByteSize() const {
    return static_cast<std::size_t>(RowSamples()) * static_cast<std::size_t>(height) * 2;
  }
  bool HasAlpha() const { return channels == 2 || channels == 4; }
  bool IsGrey() const { return channels <= 2; }
  DeepView View() const {
    return {.data = Samples(), .width = width, .height = height, .channels = channels,
            .significantBits = significantBits, .rowSamples = RowSamples(), .widened = widened};
  }

 private:
  std::uint16_t* Samples() const { return reinterpret_cast<std::uint16_t*>(data.get()); }
};

// Zero-filled, or null with the reason recorded: the size out of range,
// beyond the thread's pixel limit, or no memory. Allocated where 8-bit
// pixels are, counted alike.
std::unique_ptr<DeepPicture> CreateDeepPicture(std::int64_t width, std::int64_t height, int channels,
                                               int significantBits = 16);

// A 16-bit sample to 8 bits, rounded to the nearest level.
constexpr std::uint8_t ReduceSample(std::uint32_t v) { return static_cast<std::uint8_t>((v * 255 + 32767) / 65535); }
// An n-bit sample (maximum `maxval`) widened to 16 bits, rounded.
constexpr std::uint16_t WidenSample(std::uint32_t v, std::uint32_t maxval) {
  return static_cast<std::uint16_t>((std::uint64_t{v} * 65535 + maxval / 2) / maxval);
}
// Bits needed for samples up to `maxval`.
constexpr int BitsFor(std::uint32_t maxval) {
  int bits = 0;
  while (bits < 32 && (maxval >> bits) != 0) ++bits;
  return bits;
}

// The 8-bit picture of the same pixels (BGR, or BGRA when there is alpha),
// each sample rounded; grey repeated into blue, green and red.
std::unique_ptr<Bitmap> ReduceToBitmap(const DeepPicture& deep);
// The deep picture of an 8-bit one (v * 257: RGB, or RGBA from 32 bits),
// for a 16-bit output asked for explicitly.
std::unique_ptr<DeepPicture> WidenBitmap(const Bitmap& bitmap);

// The grey level of a colour at 16 bits: weighted luma, rounded, as the
// 8-bit grey is made.
inline std::uint16_t DeepGreyOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return static_cast<std::uint16_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

// Loads on this thread within the scope may deliver deep pictures: set by
// the conversion for outputs that hold more than 8 bits a channel.
bool DeepSamplesWanted();
class DeepSamplesScope {
 public:
  explicit DeepSamplesScope(bool wanted);
  ~DeepSamplesScope();
  DeepSamplesScope(const DeepSamplesScope&) = delete;
  DeepSamplesScope& operator=(const DeepSamplesScope&) = delete;

 private:
  bool saved_;
};

}  // namespace rastello
