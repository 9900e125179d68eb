#include "readers/tga.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/failure.h"

namespace rastello {
namespace {

constexpr std::int64_t kHeaderSize = 18;
// Image types: colour-mapped, true-colour and grey, each plain or run-length coded.
constexpr int kMapped = 1, kUncompressed = 2, kGrey = 3;
constexpr int kRunLengthBit = 8;

enum class Kind { TrueColour, Mapped, Grey };

struct Header {
  std::int64_t dataOffset = 0;
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  Kind kind = Kind::TrueColour;
  bool runLength = false;
  bool topDown = false;      // descriptor bit 5: the first stored row is the top row
  bool rightToLeft = false;  // descriptor bit 4
  // Colour-mapped files: the map as stored, and the index of its first entry.
  std::int64_t mapOffset = 0;
  int mapFirst = 0;
  int mapLength = 0;
  int mapEntryBits = 0;
  bool alpha = false;  // 32-bit pixels or map entries, 16-bit grey + alpha
};

bool Fail(FailureKind kind, const std::string& detail) {
  SetFailure(kind, detail);
  return false;
}

int MapEntryBytes(int bits) { return (bits + 7) / 8; }

// False without a recorded reason when the bytes are not a TGA we know.
// TGA has no signature: beside the true-colour types, grey and
// colour-mapped files are claimed only when every header field fits them
// and the map and pixels lie within the file, so that no file of another
// format is taken for one.
bool Recognise(ByteView b) {
  if (b.size() < kHeaderSize) return false;
  const int mapType = b[1], type = b[2], bpp = b[16];
  if ((mapType == 0 || mapType == 1) && (type == kUncompressed || type == kUncompressed + kRunLengthBit))
    return bpp == 16 || bpp == 24 || bpp == 32;
  const int width = PeekU16le(b, 12), height = PeekU16le(b, 14);
  const int descriptor = b[17];
  if (width < 1 || height < 1 || (descriptor & 0xC0) != 0) return false;
  if (type == kGrey || type == kGrey + kRunLengthBit) return mapType == 0 && (bpp == 8 || bpp == 16);
  if (type != kMapped && type != kMapped + kRunLengthBit) return false;
  const int mapFirst = PeekU16le(b, 3), mapLength = PeekU16le(b, 5), entryBits = b[7];
  const std::int64_t mapEnd = kHeaderSize + b[0] + std::int64_t{mapLength} * MapEntryBytes(entryBits);
  return mapType == 1 && bpp == 8 && mapLength >= 1 && mapFirst + mapLength <= 65536 &&
         (entryBits == 15 || entryBits == 16 || entryBits == 24 || entryBits == 32) &&
         mapEnd <= static_cast<std::int64_t>(b.size());
}

bool ParseHeader(ByteView b, Header& h) {
  const int idLength = b[0];
  const bool hasMap = b[1] == 1;
  const std::int64_t mapLength = PeekU16le(b, 5);
  const std::int64_t mapEntryBits = b[7];
  h.width = PeekU16le(b, 12);
  h.height = PeekU16le(b, 14);
  h.bitsPerPixel = b[16];
  const int type = b[2] & ~kRunLengthBit;
  h.kind = type == kMapped ? Kind::Mapped : type == kGrey ? Kind::Grey : Kind::TrueColour;
  h.runLength = (b[2] & kRunLengthBit) != 0;
  h.topDown = (b[17] & 0x20) != 0;
  h.rightToLeft = (b[17] & 0x10) != 0;
  // True-colour files skip their map; 15-bit entries take two bytes each.
  h.mapOffset = kHeaderSize + idLength;
  h.dataOffset = h.mapOffset + (hasMap ? mapLength * MapEntryBytes(static_cast<int>(mapEntryBits)) : 0);
  if (h.kind == Kind::Mapped) {
    h.mapFirst = PeekU16le(b, 3);
    h.mapLength = static_cast<int>(mapLength);
    h.mapEntryBits = static_cast<int>(mapEntryBits);
  }
  h.alpha = h.kind == Kind::Mapped ? h.mapEntryBits == 32 : h.bitsPerPixel == (h.kind == Kind::Grey ? 16 : 32);
  if (h.width < 1 || h.height < 1 || h.width > kMaxImageSide || h.height > kMaxImageSide)
    return Fail(FailureKind::TooLarge, "TGA size " + std::to_string(h.width) + " x " + std::to_string(h.height));
  const std::int64_t have = static_cast<std::int64_t>(b.size()) - h.dataOffset;
  if (have < 0) return Fail(FailureKind::Truncated, "TGA header fields");
  // Uncompressed pixels must all be there; run-length data needs at least
  // one packet of a header byte and a pixel per 128 pixels. Either way a
  // tiny file cannot make us allocate a huge picture.
  const std::int64_t pixels = std::int64_t{h.width} * h.height;
  const std::int64_t pixelBytes = h.bitsPerPixel / 8;
  const std::int64_t need = h.runLength ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
  if (need > have)
    return Fail(FailureKind::Truncated,
                "TGA pixels need " + std::string(h.runLength ? "at least " : "") + std::to_string(need) + " bytes, " +
                    std::to_string(have) + " present");
  return true;
}

int Check(DecoderContext& context) {
  const ByteView b = context.Source();
  if (!Recognise(b)) return 0;
  Header h;
  if (!ParseHeader(b, h)) return 0;
  context.width = h.width;
  context.height = h.height;
  context.depth = h.alpha ? 32 : 24;
  context.originalDepth = h.bitsPerPixel;
  return 1;
}

// Writes stored pixels in file order into pixel memory, whatever the
// file's origin corner and the memory's row order.
class PixelSink {
 public:
  PixelSink(const Header& h, ByteView file, std::uint8_t* pixels, int pitch, bool bottomUpMemory)
      : h_(h), pixels_(pixels), pitch_(pitch), bottomUpMemory_(bottomUpMemory),
        total_(std::int64_t{h.width} * h.height), outBytes_(h.alpha ? 4 : 3) {
    if (h.kind != Kind::Mapped) return;
    // The map as blue, green, red, alpha; indices outside it give opaque black.
    map_.assign(static_cast<std::size_t>(h.mapFirst + h.mapLength) * 4, 0);
    for (std::size_t i = 3; i < map_.size(); i += 4) map_[i] = 255;
    const int entryBytes = MapEntryBytes(h.mapEntryBits);
    for (int i = 0; i < h.mapLength; ++i)
      Convert(file.data() + h.mapOffset + static_cast<std::ptrdiff_t>(i) * entryBytes, h.mapEntryBits,
              &map_[static_cast<std::size_t>(h.mapFirst + i) * 4]);
  }

  bool Full() const { return next_ >= total_; }
  std::int64_t Left() const { return total_ - next_; }

  void Put(const std::uint8_t* src) {
    const int stored = static_cast<int>(next_ / h_.width);
    const int column = static_cast<int>(next_ % h_.width);
    ++next_;
    const int x = h_.rightToLeft ? h_.width - 1 - column : column;
    const int fromBottom = h_.topDown ? h_.height - 1 - stored : stored;
    const int memoryRow = bottomUpMemory_ ? fromBottom : h_.height - 1 - fromBottom;
    std::uint8_t* out = pixels_ + static_cast<std::ptrdiff_t>(memoryRow) * pitch_ + x * outBytes_;
    if (h_.kind == Kind::Mapped) {
      static constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
      const std::size_t at = std::size_t{src[0]} * 4;
      std::copy_n(at < map_.size() ? &map_[at] : kBlack, outBytes_, out);
    } else if (h_.kind == Kind::Grey) {
      out[0] = out[1] = out[2] = src[0];
      if (h_.alpha) out[3] = src[1];
    } else {
      Convert(src, h_.bitsPerPixel, out);
    }
  }

 private:
  // One stored colour of 15/16, 24 or 32 bits as blue, green, red (, alpha).
  static void Convert(const std::uint8_t* src, int bits, std::uint8_t* out) {
    if (bits <= 16) {
      const unsigned v = src[0] | src[1] << 8;  // the attribute bit is ignored
      out[0] = static_cast<std::uint8_t>((v & 31) << 3);
      out[1] = static_cast<std::uint8_t>((v >> 5 & 31) << 3);
      out[2] = static_cast<std::uint8_t>((v >> 10 & 31) << 3);
    } else {
      std::copy_n(src, bits / 8, out);
    }
  }

  const Header& h_;
  std::uint8_t* pixels_;
  int pitch_;
  bool bottomUpMemory_;
  std::int64_t total_;
  int outBytes_;
  std::int64_t next_ = 0;
  std::vector<std::uint8_t> map_;
};

// Packets running past the last pixel are cut off; data ending before the
// last pixel is a failure.
bool DecodeRunLength(ByteView data, int pixelBytes, PixelSink& sink, std::int64_t total) {
  const auto ended = [&] {
    return Fail(FailureKind::Truncated, "TGA run-length data ends after " + std::to_string(total - sink.Left()) +
                                            " of " + std::to_string(total) + " pixels");
  };
  std::size_t p = 0;
  while (!sink.Full()) {
    if (p >= data.size()) return ended();
    const unsigned packet = data[p++];
    const std::int64_t count = (packet & 0x7F) + 1;
    const std::int64_t painted = std::min(count, sink.Left());
    if (packet & 0x80) {
      if (data.size() - p < static_cast<std::size_t>(pixelBytes)) return ended();
      for (std::int64_t i = 0; i < painted; ++i) sink.Put(data.data() + p);
      p += static_cast<std::size_t>(pixelBytes);
    } else {
      if (static_cast<std::int64_t>(data.size() - p) < painted * pixelBytes)
        return ended();
      for (std::int64_t i = 0; i < painted; ++i, p += static_cast<std::size_t>(pixelBytes)) sink.Put(data.data() + p);
    }
  }
  return true;
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int flags) {
  const ByteView b = context.Source();
  Header h;
  if (!pixels || !Recognise(b) || !ParseHeader(b, h)) return 0;
  PixelSink sink(h, b, pixels, pitch, (flags & kRowsBottomUp) != 0);
  const ByteView data = b.subspan(static_cast<std::size_t>(h.dataOffset));
  const int pixelBytes = h.bitsPerPixel / 8;
  if (h.runLength) return DecodeRunLength(data, pixelBytes, sink, std::int64_t{h.width} * h.height) ? 1 : 0;
  for (std::size_t p = 0; !sink.Full(); p += static_cast<std::size_t>(pixelBytes)) sink.Put(data.data() + p);
  return 1;
}

void Cleanup(DecoderContext&) {}  // the decode re-reads the header: nothing is kept

}  // namespace

const ImageDecoder& TgaDecoder() {
  static const ImageDecoder decoder{Check, Decode, Cleanup, kIdTga};
  return decoder;
}

void RegisterTgaReader() {
  static bool registered = false;
  RegisterDecoderOnce(registered, TgaDecoder());
}

}  // namespace rastello
