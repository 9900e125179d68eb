#include "convert/memory_need.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/file_io.h"
#include "core/native_path.h"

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

bool Starts(ByteView bytes, const char* magic) {
  const std::size_t n = std::strlen(magic);
  return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
}

std::optional<PictureShape> Shape(std::uint64_t width, std::uint64_t height, int bytesPerPixel, int copies = 0) {
  if (width == 0 || height == 0) return std::nullopt;
  return PictureShape{static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), bytesPerPixel, copies};
}

std::optional<PictureShape> ProbePng(ByteReader r) {
  r.Skip(8);
  r.Skip(4);
  if (r.U32be() != 0x49484452) return std::nullopt;  // IHDR
  const std::uint32_t width = r.U32be(), height = r.U32be();
  r.Skip(1);
  const int colourType = r.U8();
  if (r.Truncated()) return std::nullopt;
  // Grey and RGB without a palette come out at 24 bits unless a tRNS chunk
  // follows; counting 4 for those would only matter for rare files.
  return Shape(width, height, colourType == 0 || colourType == 2 ? 3 : 4);
}

std::optional<PictureShape> ProbeJpeg(ByteReader r) {
  r.Skip(2);
  while (!r.Truncated()) {
    if (r.U8() != 0xFF) return std::nullopt;
    std::uint8_t marker = r.U8();
    while (marker == 0xFF && !r.Truncated()) marker = r.U8();
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    const std::uint16_t length = r.U16be();
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      r.Skip(1);
      const std::uint16_t height = r.U16be(), width = r.U16be();
      if (r.Truncated()) return std::nullopt;
      return Shape(width, height, 3);
    }
    if (length < 2 || marker == 0xDA || marker == 0xD9) return std::nullopt;
    r.Skip(length - 2u);
  }
  return std::nullopt;
}

std::optional<PictureShape> ProbeTiff(ByteReader r, bool little) {
  const auto u16 = [&] { return little ? r.U16le() : r.U16be(); };
  const auto u32 = [&] { return little ? r.U32le() : r.U32be(); };
  r.Skip(4);
  r.Seek(u32());
  const std::uint16_t entries = u16();
  std::uint32_t width = 0, height = 0;
  for (int i = 0; i < entries && !r.Truncated(); ++i) {
    const std::uint16_t tag = u16(), type = u16();
    r.Skip(4);
    const std::uint32_t value = type == 3 ? u16() : u32();
    if (type == 3) r.Skip(2);
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  if (r.Truncated()) return std::nullopt;
  return Shape(width, height, 4);
}

// A JPEG 2000 codestream's SIZ segment, bare or inside a JP2 file.
std::optional<PictureShape> ProbeJpeg2000(ByteView head) {
  for (std::size_t at = 0; at + 20 <= head.size() && at < 4096; ++at) {
    if (head[at] != 0xFF || head[at + 1] != 0x4F || head[at + 2] != 0xFF || head[at + 3] != 0x51) continue;
    ByteReader r(head.subspan(at + 4));
    r.Skip(4);
    const std::uint32_t xEnd = r.U32be(), yEnd = r.U32be(), x0 = r.U32be(), y0 = r.U32be();
    if (r.Truncated() || xEnd <= x0 || yEnd <= y0) return std::nullopt;
    // The library holds every sample as a 32-bit value besides our picture.
    return Shape(xEnd - x0, yEnd - y0, 4, 4);
  }
  return std::nullopt;
}

// "P5"/"P6": width and height after the magic, comments allowed.
std::optional<PictureShape> ProbePnm(ByteReader r) {
  r.Skip(2);
  std::uint64_t values[2] = {};
  for (std::uint64_t& value : values) {
    std::uint8_t c = r.U8();
    while (!r.Truncated() && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#')) {
      if (c == '#')
        while (!r.Truncated() && c != '\n') c = r.U8();
      c = r.U8();
    }
    if (c < '0' || c > '9') return std::nullopt;
    while (!r.Truncated() && c >= '0' && c <= '9' && value < (std::uint64_t{1} << 40)) {
      value = value * 10 + (c - '0');
      c = r.U8();
    }
  }
  return Shape(values[0], values[1], 3);
}

std::uint64_t PictureBytes(const PictureShape& shape) {
  const auto pitch = (static_cast<std::uint64_t>(shape.width) * static_cast<std::uint64_t>(shape.bytesPerPixel) + 3) / 4 * 4;
  return pitch * static_cast<std::uint64_t>(shape.height);
}

// What the writer holds beside the picture, in bytes.
std::uint64_t WriterBytes(const JobOptions& options, const PictureShape& shape) {
  const auto pixels = static_cast<std::uint64_t>(shape.width) * static_cast<std::uint64_t>(shape.height);
  std::uint64_t bytes = 0;
  // The save flattens a 32-bit picture onto white for writers that take 24 bits.
  const OutputFormatInfo& info = FormatInfo(options.format);
  if (shape.bytesPerPixel == 4 && info.writer == OutputWriter::SaveImageFile &&
      (options.depth != 32 || options.format == OutputFormat::Jpeg))
    bytes += PictureBytes({shape.width, shape.height, 3, 0});
  switch (options.format) {
    case OutputFormat::Bmp:
    case OutputFormat::Png:
      // The colour reducer works on its own four-byte copy.
      return bytes + (options.depth <= 8 ? pixels * 4 : 0);
    case OutputFormat::Jpeg2000:
      // OpenJPEG's samples (32 bits per component) and its code blocks.
      return bytes + pixels * 4 * 4 * 2;
    default: return bytes;
  }
}

}  // namespace

std::optional<PictureShape> ProbePictureShape(ByteView head) {
  ByteReader r(head);
  if (Starts(head, "\x89PNG\r\n\x1a\n")) return ProbePng(r);
  if (Starts(head, "\xFF\xD8")) return ProbeJpeg(r);
  if (Starts(head, "qoif")) {
    r.Skip(4);
    const std::uint32_t width = r.U32be(), height = r.U32be();
    const int channels = r.U8();
    if (r.Truncated()) return std::nullopt;
    return Shape(width, height, channels == 4 ? 4 : 3);
  }
  if (Starts(head, "BM")) {
    r.Skip(18);
    const std::int32_t width = r.S32le(), height = r.S32le();
    r.Skip(2);
    const int bits = r.U16le();
    if (r.Truncated() || width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
    return Shape(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height < 0 ? -height : height),
                 bits == 32 ? 4 : 3);
  }
  if (Starts(head, "GIF87a") || Starts(head, "GIF89a")) {
    r.Skip(6);
    const std::uint16_t width = r.U16le(), height = r.U16le();
    if (r.Truncated()) return std::nullopt;
    // The library's frames (a byte per pixel each), our canvas and its saved copy.
    return Shape(width, height, 4, 2);
  }
  if (Starts(head, "DDS ")) {
    r.Skip(12);
    const std::uint32_t height = r.U32le(), width = r.U32le();
    if (r.Truncated()) return std::nullopt;
    return Shape(width, height, 4);
  }
  if (Starts(head, "P5") || Starts(head, "P6")) return ProbePnm(r);
  if (Starts(head, "II*\0")) return ProbeTiff(r, true);
  if (Starts(head, "MM\0*")) return ProbeTiff(r, false);
  return ProbeJpeg2000(head);
}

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
  if (const std::optional<PictureShape> shape = ProbePictureShape(head)) {
    const std::uint64_t picture = PictureBytes(*shape);
    need += picture * (1 + static_cast<std::uint64_t>(shape->readerCopies)) + WriterBytes(options, *shape);
  } else {
    need += fileBytes * kUnknownFactor;
  }
  return need;
}

}  // namespace rastello
