// PNG files through both paths of the reader, the fast one (also in small
// pieces, as it reads large files) and libpng's, and through the deep read: they must give the same answer and the same
// pixels (the deep ones rounded to 8 bits), or the target traps.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "readers/png.h"
#include "readers/png_fast.h"
#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/frame_source.h"
#include "library_reader_fuzz.h"

using namespace std::string_view_literals;

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

// Mutations would almost always break a chunk checksum, and libpng stops at
// the first one; putting the checksums right lets the fuzzer reach the
// header fields and row decoding.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  std::size_t at = 8;
  while (at + 12 <= size) {
    const std::size_t length = std::size_t{data[at]} << 24 | std::size_t{data[at + 1]} << 16 |
                               std::size_t{data[at + 2]} << 8 | data[at + 3];
    if (length > size - at - 12) break;
    const uLong crc = crc32(0, data + at + 4, static_cast<uInt>(length + 4));
    std::uint8_t* out = data + at + 8 + length;
    out[0] = static_cast<std::uint8_t>(crc >> 24);
    out[1] = static_cast<std::uint8_t>(crc >> 16);
    out[2] = static_cast<std::uint8_t>(crc >> 8);
    out[3] = static_cast<std::uint8_t>(crc);
    at += length + 12;
  }
  return size;
}

namespace {

struct Outcome {
  bool loaded = false;
  int depth = 0;
  int originalDepth = 0;
  std::vector<std::uint8_t> pixels;
};

// `piece`: the fast path in pieces of that many bytes, giving its own verdicts.
Outcome Read(const std::uint8_t* data, std::size_t size, bool fastPath, bool deep = false, std::size_t piece = 0) {
  rastello::SetPngFastPathForTesting(fastPath);
  rastello::SetPngFastPiecesForTesting(piece, piece != 0);
  const rastello::DeepSamplesScope deepSamples(deep);
  const rastello::PixelLimitScope limit(library_fuzz::kPixelBudget);
  rastello::ClearFailure();
  rastello::ImageTable table;
  Outcome o;
  o.loaded = table.DecodeImageMemory(1, data, static_cast<std::int64_t>(size)) != 0;
  const auto image = table.Find(1);
  // A deep picture, rounded to 8 bits, must be what the 8-bit read gives.
  const std::shared_ptr<const rastello::Bitmap> bitmap =
      image && image->deep ? std::shared_ptr<const rastello::Bitmap>(rastello::ReduceToBitmap(*image->deep))
                           : image ? image->bitmap : nullptr;
  if (image && bitmap) {
    o.depth = image->depth;
    o.originalDepth = image->originalDepth;
    o.pixels.assign(bitmap->data.get(), bitmap->data.get() + bitmap->ByteSize());
  }
  rastello::SetPngFastPathForTesting(true);
  rastello::SetPngFastPiecesForTesting(0, false);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = (rastello::RegisterCodecs(), true);
  (void)registered;
  if (!library_fuzz::Recognised("png", data, size) || library_fuzz::PngTooLarge({data, size})) return -1;
  const Outcome fast = Read(data, size, true);
  const Outcome library = Read(data, size, false);
  const Outcome deep = Read(data, size, true, true);
  const Outcome pieces = Read(data, size, true, false, 1 + size % 61);
  const auto same = [](const Outcome& a, const Outcome& b) {
    return a.loaded == b.loaded && a.depth == b.depth && a.originalDepth == b.originalDepth && a.pixels == b.pixels;
  };
  if (!same(fast, library) || !same(deep, library) || !same(pieces, library)) __builtin_trap();
  // Animated PNGs composed frame by frame, as outputs that animate read them.
  const rastello::AnimationScope animation(true);
  const rastello::PixelLimitScope limit(library_fuzz::kPixelBudget);
  rastello::ImageTable table;
  if (table.DecodeImageMemory(1, data, static_cast<std::int64_t>(size)) != 0)
    if (const auto frames = table.Find(1)->animation; frames && frames->Rewind()) {
      std::int32_t delay = 0;
      for (int f = 0; f < 64 && frames->Next(delay); ++f) {
      }
    }
  return 0;
}
