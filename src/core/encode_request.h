#pragma once
#include <string_view>
#include <utility>
// What a writer is asked to do, in one record: the pixels, how to encode
// them, the picture's facts to carry, and where the bytes go. The same
// request makes a file or bytes in memory, depending on its sink.
#include <cstdint>
#include <optional>
#include <string>

#include "core/byte_sink.h"
#include "core/picture_facts.h"

namespace rastello {

// Rows as they lie in pixel memory: 3 bytes a pixel (blue, green, red) or
// 4 (blue, green, red, straight alpha), each row `pitch` bytes after the
// one before it in memory.
struct PixelView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
  int bytesPerPixel = 3;
  bool bottomUp = true;  // the first row in memory is the picture's bottom row

  const std::uint8_t* MemoryRow(int row) const { return data + static_cast<std::int64_t>(row) * pitch; }
  // Row y counted from the top of the picture, the order files are written in.
  const std::uint8_t* TopRow(int y) const { return MemoryRow(bottomUp ? height - 1 - y : y); }
};

// Deep rows: 16-bit samples, top row first, `channels` a pixel (1 grey,
// 2 grey + straight alpha, 3 red, green, blue, 4 with straight alpha).
// `significantBits` is what the source had (10, 12, 16; 8 for an 8-bit
// grey source, or one widened on request): writers that can keep it
// record it, and write 8 bits a sample for 8 unless `widened`.
struct DeepView {
  const std::uint16_t* data = nullptr;
  int width = 0;
  int height = 0;
  int channels = 3;
  int significantBits = 16;
  std::int64_t rowSamples = 0;  // samples from one row to the next
  bool widened = false;

  // The samples go out at 8 bits: an 8-bit picture not widened on request.
  bool EightBit() const { return significantBits <= 8 && !widened; }

  const std::uint16_t* Row(int y) const { return data + static_cast<std::int64_t>(y) * rowSamples; }
  bool HasAlpha() const { return channels == 2 || channels == 4; }
  bool IsGrey() const { return channels <= 2; }
};

// How palette depths choose their colours: the learned colour network, or
// the slower palette of least error.
enum class PaletteMethod { Learned, Quality };

// How TIFF pages are compressed; deflate and LZW take the horizontal
// predictor, JPEG only 8 bits a channel.
enum class TiffCompression { Deflate, None, Lzw, Jpeg };
// The names the command line and presets give them.
inline constexpr std::pair<std::string_view, TiffCompression> kTiffCompressionNames[] = {
    {"none", TiffCompression::None}, {"lzw", TiffCompression::Lzw}, {"deflate", TiffCompression::Deflate},
    {"jpeg", TiffCompression::Jpeg}};

// How a JPEG's colour planes are sampled against its brightness: the
// library's own choice (4:2:0), each named ratio, or chosen per picture.
enum class ChromaSubsampling { Library, S444, S422, S420, Auto };
inline constexpr std::pair<std::string_view, ChromaSubsampling> kSubsamplingNames[] = {
    {"444", ChromaSubsampling::S444}, {"422", ChromaSubsampling::S422}, {"420", ChromaSubsampling::S420},
    {"auto", ChromaSubsampling::Auto}};

// A quality scale as a writer's library has it, from its smallest files to
// its largest: what EncodeSettings::libraryQuality takes.
struct LibraryQualityScale {
  int lowest = 0;
  int highest = 0;
};

// Each writer reads what applies to it and leaves the rest.
struct EncodeSettings {
  int depth = 24;  // asked for: 1, 2, 4, 8, 24 or 32; -1 the image's original depth
  // 0..10, mapped by each writer onto its library (the JPEG 2000 writer
  // takes any other value as its compression ratio).
  int quality = 10;
  // For aiming at a file size: a quality of the library's own scale, in
  // place of `quality`. Trials never ask for lossless as well.
  std::optional<int> libraryQuality;
  bool lossless = false;  // the exact pixels, in place of the quality
  bool dither = false;    // palette depths: spread the quantisation error
  PaletteMethod palette = PaletteMethod::Learned;
  bool smallerFiles = false;  // the same pixels in fewer bytes, at some cost in time
  // With smallerFiles, PNG: zopfli's much slower search, given up for the
  // normal level once it has taken smallestSeconds (0: no limit).
  bool smallestFiles = false;
  int smallestSeconds = 0;
  // JPEG: progressive scans (smallerFiles implies them), and the chroma sampling.
  bool progressive = false;
  ChromaSubsampling subsampling = ChromaSubsampling::Library;
  // Where a writer says what it did other than asked (may be null).
  std::string* notes = nullptr;
  int codecThreads = 1;       // threads the library may use; the bytes stay the same
  TiffCompression tiffCompression = TiffCompression::Deflate;
};

// One frame of an animation as an animating writer takes it.
struct AnimationFrame {
  PixelView pixels;
  std::int32_t delay = 0;  // milliseconds, as the source had it (0 included)
};

// An animation's frames, prepared one at a time for the writer, which
// takes each before asking for the next: only one is in memory at once.
class FrameFeed {
 public:
  virtual ~FrameFeed() = default;
  virtual int FrameCount() const = 0;
  virtual int LoopCount() const = 0;  // 0: for ever
  // Starts again at the first frame (a writer may be run more than once,
  // aiming at a file size); false with the reason recorded.
  virtual bool Rewind() = 0;
  // The next frame, prepared as the first (its size, its bytes a pixel);
  // its pixels stay valid until the next call. False past the last frame,
  // or on failure with the reason recorded (Failed() tells).
  virtual bool Next(AnimationFrame& frame) = 0;
  virtual bool Failed() const = 0;
};

struct EncodeRequest {
  PixelView pixels;
  EncodeSettings settings;
  const PictureFacts* facts = nullptr;  // profile and metadata to embed; may be null
  // Writers call sink.Start() once, before their first byte.
  ByteSink& sink;
  // Set for a writer's deep entry only: the samples to write in place of
  // `pixels`, which is then empty.
  const DeepView* deep = nullptr;
  // An animation of two or more frames, for the writers that animate
  // (ImageEncoder::animates): they write its frames in place of `pixels`,
  // which is then its first frame as prepared. Null for a still.
  FrameFeed* frames = nullptr;
};

}  // namespace rastello
