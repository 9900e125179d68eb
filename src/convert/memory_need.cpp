#include "convert/memory_need.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "convert/prepare_picture.h"
#include "convert/visual_target.h"
#include "core/file_io.h"
#include "core/image.h"
#include "core/native_path.h"
#include "readers/pdf.h"
#include "readers/svg.h"

namespace rastello {
namespace {

// Enough for the headers read here, also a JPEG whose frame header follows
// large metadata segments.
constexpr std::size_t kHeadBytes = 1 << 20;

// Decoded bytes per file byte for files whose header is not read here
// (measured on run-length ILBM and PCX photos, which reach about 6; icons
// and Atari ST pictures are smaller); generous, since guessing low lets
// too many rows run at once.
constexpr std::uint64_t kUnknownFactor = 12;

// Libraries, stacks, row buffers and encoder state of one row.
constexpr std::uint64_t kRowOverhead = std::uint64_t{16} << 20;

std::uint64_t PictureBytes(const PictureShape& shape) {
  const auto pitch = (static_cast<std::uint64_t>(shape.width) * static_cast<std::uint64_t>(shape.bytesPerPixel) + 3) / 4 * 4;
  return pitch * static_cast<std::uint64_t>(shape.height);
}

// What the writer holds beside the picture, in bytes.
std::uint64_t WriterBytes(const JobOptions& options, const PictureShape& shape) {
  const auto pixels = static_cast<std::uint64_t>(shape.width) * static_cast<std::uint64_t>(shape.height);
  const OutputFormatInfo& info = FormatInfo(options.format);
  std::uint64_t bytes = pixels * static_cast<std::uint64_t>(info.writerBytesPerPixel);
  // The save flattens a 32-bit picture onto white for writers that take 24 bits.
  if (shape.bytesPerPixel == 4 && info.writer == OutputWriter::SaveImageFile &&
      (options.depth != 32 || !info.carriesAlpha))
    bytes += PictureBytes({shape.width, shape.height, 3, 0});
  // The colour reducer works on its own four-byte copy.
  if (info.takesDither && options.depth <= 8) bytes += pixels * 4;
  // A distance target compares every trial with the picture in floats.
  if (options.targetDistance > 0 && info.targetScale && !options.lossless) bytes += pixels * kMeasureBytesPerPixel;
  // PNG smaller files: the filtered rows and their packed stream (and an
  // 8-bit copy of a grey picture kept grey), up to four bytes a pixel each.
  if (options.smallerFiles && info.optimizes && info.encoderId == kIdPng && options.depth > 8) bytes += pixels * 12;
  return bytes;
}

// Whether the head says the source may have more than one frame: a GIF,
// an animated WebP, a PNG with an animation chunk, an AVIF sequence.
bool MayAnimate(const std::vector<std::uint8_t>& head) {
  const auto starts = [&](std::size_t at, const char* text) {
    const std::size_t n = std::strlen(text);
    return head.size() >= at + n && std::memcmp(head.data() + at, text, n) == 0;
  };
  if (starts(0, "GIF8")) return true;
  if (starts(0, "RIFF") && starts(8, "WEBPVP8X")) return head.size() > 20 && (head[20] & 0x02) != 0;
  const auto has = [&](const char* text) {
    return std::search(head.begin(), head.end(), text, text + 4) != head.end();
  };
  if (starts(0, "\x89PNG")) return has("acTL");
  if (starts(4, "ftyp")) return has("avis");
  return false;
}

// Canvases an animating writer holds beside the frame it is handed: the
// canvases libwebp compares each frame with, libaom's look-ahead of up to
// 35 frames, libjxl's frame being coded.
std::uint64_t AnimationCanvases(const JobOptions& options) {
  switch (options.format) {
    case OutputFormat::Webp: return 8;
    case OutputFormat::Avif: return 64;
    default: return 4;
  }
}

}  // namespace

std::uint64_t EstimateMemoryNeed(const std::string& source, const JobOptions& options) {
  const std::int64_t size = FileSize(source);
  const std::uint64_t fileBytes = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  // The raw exports stream the file in pieces.
  if (!IsImageFormat(options.format)) return kRowOverhead;

  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(fileBytes, kHeadBytes)));
  if (!head.empty()) {
    InputFile file(OpenFile(source, "rb"));
    head.resize(file ? std::fread(head.data(), 1, head.size(), file.get()) : 0);
  }
  // Readers take the whole file into memory first.
  std::uint64_t need = kRowOverhead + fileBytes;
  std::optional<PictureShape> shape = ProbePictureShape(head);
  // PDF pages and SVG drawings tell no size here: taken as an A3 page at
  // the run's resolution, with the library's drawings beside the picture
  // (two where the paper is made transparent).
  if (!shape && (HasPdfSignature(head) || HasSvgSignature(head))) {
    const auto side = [&](double inches) { return std::min<std::int64_t>(kMaxImageSide, static_cast<std::int64_t>(inches * options.dpi) + 1); };
    shape = PictureShape{side(11.7), side(16.5), 4, 2};
  }
  if (shape) {
    // Every frame in turn: the source's bytes kept for reading them again,
    // the frame being prepared and what the writer holds. (An animation is
    // read at 8 bits, whatever its samples.)
    if (OutputAnimates(options) && MayAnimate(head))
      need += fileBytes + PictureBytes({shape->width, shape->height, 4, 0}) * (2 + AnimationCanvases(options));
    if (shape->deepBytesPerPixel > 0 && KeepsDeepSamples(options)) {
      // The deep picture, a flattened copy where alpha goes, the reader's
      // whole-picture library buffers (OpenJPEG's) and the writer's share.
      const std::uint64_t picture = static_cast<std::uint64_t>(shape->width) *
                                    static_cast<std::uint64_t>(shape->height) *
                                    static_cast<std::uint64_t>(shape->deepBytesPerPixel);
      const bool flattens = shape->deepBytesPerPixel % 4 == 0 && !OutputKeepsAlpha(options);
      return need + picture * (flattens ? 2 : 1) +
             PictureBytes(*shape) * static_cast<std::uint64_t>(shape->readerCopies) +
             static_cast<std::uint64_t>(shape->width) * static_cast<std::uint64_t>(shape->height) *
                 static_cast<std::uint64_t>(FormatInfo(options.format).writerBytesPerPixel);
    }
    const std::uint64_t picture = PictureBytes(*shape);
    need += picture * (1 + static_cast<std::uint64_t>(shape->readerCopies)) + WriterBytes(options, *shape);
  } else {
    need += fileBytes * kUnknownFactor;
  }
  return need;
}

}  // namespace rastello
