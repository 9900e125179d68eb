#include "convert/memory_need.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/file_io.h"
#include "core/native_path.h"
#include "convert/prepare_picture.h"
#include "core/image.h"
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
  return bytes;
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
