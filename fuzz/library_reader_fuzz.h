#pragma once
// Shared body of the fuzz targets of the library-backed readers: bytes that
// start like the target's format go through the whole decoder walk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/byte_reader.h"
#include "formats/formats.h"
#include "formats/registration.h"
#include "core/frame_source.h"
#include "core/image.h"

namespace library_fuzz {

using rastello::ByteView;

// Valid pictures this large may take gigabytes from a few bytes of
// compressed data; the fuzzers leave them out so that memory limits flag
// faults only.
constexpr std::int64_t kPixelBudget = std::int64_t{1} << 22;

inline bool TooMany(std::int64_t w, std::int64_t h) { return h > 0 && w > kPixelBudget / h; }

inline std::uint64_t Be(ByteView b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | rastello::PeekU8(b, at + static_cast<std::size_t>(i));
  return v;
}
inline std::uint64_t Le(ByteView b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | rastello::PeekU8(b, at + static_cast<std::size_t>(i));
  return v;
}

inline bool PngTooLarge(ByteView b) {
  return TooMany(static_cast<std::int64_t>(Be(b, 16, 4)), static_cast<std::int64_t>(Be(b, 20, 4)));
}

// Every frame header anywhere: libjpeg skips stray bytes before markers,
// so the search does not follow the marker chain.
inline bool JpegTooLarge(ByteView b) {
  for (std::size_t at = 2; at + 9 <= b.size(); ++at) {
    const std::uint8_t marker = b[at + 1];
    if (b[at] == 0xFF && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
        TooMany(static_cast<std::int64_t>(Be(b, at + 7, 2)), static_cast<std::int64_t>(Be(b, at + 5, 2))))
      return true;
  }
  return false;
}

// The codestream's size marker, wherever the codestream starts.
inline bool Jpeg2000TooLarge(ByteView b) {
  for (std::size_t at = 0; at + 24 <= b.size(); ++at) {
    if (b[at] == 0xFF && b[at + 1] == 0x4F && b[at + 2] == 0xFF && b[at + 3] == 0x51) {
      const auto w = static_cast<std::int64_t>(Be(b, at + 8, 4)) - static_cast<std::int64_t>(Be(b, at + 16, 4));
      const auto h = static_cast<std::int64_t>(Be(b, at + 12, 4)) - static_cast<std::int64_t>(Be(b, at + 20, 4));
      return TooMany(w, h);
    }
  }
  return false;
}

// The first directory's width and length (classic and big TIFF).
inline bool TiffTooLarge(ByteView b) {
  const bool little = rastello::PeekU8(b, 0) == 'I';
  auto get = [&](std::size_t at, int n) { return little ? Le(b, at, n) : Be(b, at, n); };
  const bool big = get(2, 2) == 43;
  std::uint64_t ifd = big ? get(8, 8) : get(4, 4);
  if (ifd >= b.size()) return false;
  const std::uint64_t count = big ? get(ifd, 8) : get(ifd, 2);
  const std::size_t entry = big ? 20 : 12;
  std::int64_t w = 0, h = 0;
  for (std::uint64_t i = 0; i < count && i < 4096; ++i) {
    const std::size_t e = static_cast<std::size_t>(ifd + (big ? 8 : 2) + i * entry);
    if (e + entry > b.size()) break;
    const std::uint64_t tag = get(e, 2), type = get(e + 2, 2);
    const std::size_t valueAt = e + (big ? 12 : 8);
    if (type != 3 && type != 4 && type != 16) continue;  // libtiff skips other types
    const std::int64_t value = static_cast<std::int64_t>(type == 3 ? get(valueAt, 2) : get(valueAt, type == 16 ? 8 : 4));
    // The first entry of a tag is the one libtiff keeps.
    if (tag == 256 && w == 0) w = value;
    if (tag == 257 && h == 0) h = value;
  }
  return TooMany(w, h);
}

// Everything that could be a frame header: giflib allocates each frame
// whole while it reads the file. (The screen is left to the pixel limit,
// which the reader asks before giflib reads any frame.)
inline bool GifTooLarge(ByteView b) {
  for (std::size_t at = 13; at + 9 <= b.size(); ++at) {
    if (b[at] == 0x2C && TooMany(static_cast<std::int64_t>(Le(b, at + 5, 2)), static_cast<std::int64_t>(Le(b, at + 7, 2))))
      return true;
  }
  return false;
}

// The format's own signature, from its descriptor.
inline bool Recognised(std::string_view format, const std::uint8_t* data, std::size_t size) {
  return rastello::FormatByKey(format)->contentTest(ByteView(data, size));
}

// The load as an output that animates makes it, every frame read again in
// turn (up to 64 of them).
inline void ReadEveryFrame(const std::uint8_t* data, std::size_t size) {
  const rastello::AnimationScope animation(true);
  rastello::ImageTable table;
  if (table.DecodeImageMemory(1, data, static_cast<std::int64_t>(size)) == 0) return;
  const std::shared_ptr<rastello::FrameSource> frames = table.Find(1)->animation;
  if (!frames || !frames->Rewind()) return;
  std::int32_t delay = 0;
  for (int f = 0; f < 64 && frames->Next(delay); ++f) {
  }
}

// Answers -1 for inputs that do not start like the format (its descriptor's
// key) or claim too many pixels, which keeps them out of the target's corpus.
inline int DecodeWhenRecognised(const std::uint8_t* data, std::size_t size, std::string_view format,
                                bool (*tooLarge)(ByteView)) {
  static const bool registered = (rastello::RegisterCodecs(), true);
  (void)registered;
  if (!Recognised(format, data, size) || tooLarge(ByteView(data, size))) return -1;
  // What the libraries allocate ahead of our pixel memory stays with the
  // sniffers above; the pixel limit covers the rest.
  const rastello::PixelLimitScope limit(kPixelBudget);
  rastello::ImageTable table;
  table.DecodeImageMemory(1, data, static_cast<std::int64_t>(size));
  ReadEveryFrame(data, size);
  return 0;
}

}  // namespace library_fuzz

namespace library_fuzz {

// For readers that take the pixel allowance from the header and hand it to
// their library as its own limit: no size sniffing needed here.
inline int DecodeWithinAllowance(const std::uint8_t* data, std::size_t size, bool wanted) {
  static const bool registered = (rastello::RegisterCodecs(), true);
  (void)registered;
  if (!wanted) return -1;
  rastello::SetPixelLimitForTesting(kPixelBudget);
  rastello::ImageTable table;
  table.DecodeImageMemory(1, data, static_cast<std::int64_t>(size));
  ReadEveryFrame(data, size);
  rastello::SetPixelLimitForTesting(-1);
  return 0;
}

}  // namespace library_fuzz
