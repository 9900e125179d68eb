#pragma once
// Small helpers for the ILBM, PCX and Atari ST tests: writing numbers into
// fixtures and reading back pixels of image number 1.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/image.h"
#include "support/temp_dir.h"

namespace rastello::testing {

inline void PutBe16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void PutBe32(Bytes& b, std::uint32_t v) {
  PutBe16(b, v >> 16);
  PutBe16(b, v & 0xFFFF);
}
inline void PutLe16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// ByteRun1 / PackBits: repeats of two or more become runs, the rest
// literals, at most 128 bytes each.
inline Bytes PackRuns(const Bytes& raw) {
  Bytes out;
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t run = 1;
    while (i + run < raw.size() && raw[i + run] == raw[i] && run < 128) ++run;
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(257 - run));
      out.push_back(raw[i]);
      i += run;
      continue;
    }
    const std::size_t start = i;
    while (i < raw.size() && i - start < 128 && !(i + 1 < raw.size() && raw[i + 1] == raw[i])) ++i;
    out.push_back(static_cast<std::uint8_t>(i - start - 1));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(start), raw.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return out;
}

using Rgb8 = std::array<int, 3>;

// (red, green, blue) of pixel (x, y), y from the top, of image number 1.
inline Rgb8 PixelOf(ImageTable& table, int x, int y) {
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  if (!dc) return {-1, -1, -1};
  const std::uint8_t* p = dc->PixelAt(x, y);
  if (!p) return {-1, -1, -1};
  return {p[2], p[1], p[0]};
}

// Image number 1 is w x h and every pixel is what `expected` says.
inline ::testing::AssertionResult PictureIs(ImageTable& table, int w, int h,
                                            const std::function<Rgb8(int, int)>& expected) {
  if (table.ImageWidth(1) != w || table.ImageHeight(1) != h)
    return ::testing::AssertionFailure() << "size " << table.ImageWidth(1) << " x " << table.ImageHeight(1);
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  if (!dc) return ::testing::AssertionFailure() << "no pixel memory";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = dc->PixelAt(x, y);
      const Rgb8 got = {p[2], p[1], p[0]};
      const Rgb8 want = expected(x, y);
      if (got != want)
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << got[0] << "," << got[1]
                                             << "," << got[2] << ", expected " << want[0] << "," << want[1] << ","
                                             << want[2];
    }
  return ::testing::AssertionSuccess();
}

// Bundled samples are made by the tests' writers: with RASTELLO_WRITE_SAMPLES
// naming a folder, the sample tests also store their fixture there.
inline void OfferSample(const std::string& name, const Bytes& bytes) {
  if (const char* folder = std::getenv("RASTELLO_WRITE_SAMPLES")) WriteBytes(std::string(folder) + "/" + name, bytes);
}

}  // namespace rastello::testing
