#pragma once
// Writers' entries called on test pictures the way the save calls them:
// into an output file that is put in place only when the writer answered
// 1, or into memory.
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/safe_output.h"
#include "support/picture.h"

namespace rastello::testing {

inline PixelView ViewOf(const Picture& p, bool bottomUp = true) {
  return {.data = p.bytes.data(),
          .width = p.width,
          .height = p.height,
          .pitch = p.pitch,
          .bytesPerPixel = p.depth / 8,
          .bottomUp = bottomUp};
}

inline int EncodeFile(EncodeFunction entry, const std::string& path, const PixelView& pixels,
                      const EncodeSettings& settings, const PictureFacts* facts = nullptr) {
  OutputFileSink out(path);
  return entry({.pixels = pixels, .settings = settings, .facts = facts, .sink = out}) && out.Commit() ? 1 : 0;
}

// Empty when the writer answered 0.
inline std::vector<std::uint8_t> EncodeBytes(EncodeFunction entry, const PixelView& pixels,
                                             const EncodeSettings& settings, const PictureFacts* facts = nullptr) {
  MemorySink sink;
  if (!entry({.pixels = pixels, .settings = settings, .facts = facts, .sink = sink})) return {};
  return sink.Take();
}

}  // namespace rastello::testing
