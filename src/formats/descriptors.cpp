// Every format the program reads or writes, one descriptor each, in the
// order of the open requester's filters; the outputs among them are listed
// by their stored numbers, and the registries are filled in the start-up
// order (formats/registration.cpp).
#include "formats/descriptors.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/codec.h"
#include "core/image.h"
#include "readers/atari_st.h"
#include "readers/avif.h"
#include "readers/bmp.h"
#include "readers/dds.h"
#include "readers/file_type_box.h"
#include "readers/gif.h"
#include "readers/heif.h"
#include "readers/icon.h"
#include "readers/ilbm.h"
#include "readers/jpeg.h"
#include "readers/jpeg2000.h"
#include "readers/jxl.h"
#include "readers/load_picture.h"
#include "readers/pcx.h"
#include "readers/pdf.h"
#include "readers/png.h"
#include "readers/png_chunks.h"
#include "readers/pnm.h"
#include "readers/qoi.h"
#ifdef RASTELLO_CAMERA_RAW
#include "readers/raw.h"
#endif
#include "readers/svg.h"
#include "readers/tga.h"
#include "readers/tiff.h"
#include "readers/webp.h"
#include "writers/avif.h"
#include "writers/bmp.h"
#include "writers/gif.h"
#include "writers/jpeg.h"
#include "writers/jpeg2000.h"
#include "writers/jxl.h"
#include "writers/png.h"
#include "writers/qoi.h"
#include "writers/tiff.h"
#include "writers/webp.h"

namespace rastello {
namespace {

bool Starts(ByteView bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

std::optional<PictureShape> Shape(std::uint64_t width, std::uint64_t height, int bytesPerPixel, int copies = 0) {
  // Beyond what a picture may have: no shape, so nothing is estimated from
  // sizes whose products could wrap.
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) return std::nullopt;
  return PictureShape{static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), bytesPerPixel, copies};
}

using namespace std::string_view_literals;

// ---- BMP
constexpr SourceExtension kBmpExtensions[] = {{"bmp", true, true, "image/bmp"}};
bool IsBmp(ByteView b) { return Starts(b, "BM"); }
std::optional<PictureShape> ProbeBmp(ByteView head) {
  ByteReader r(head);
  r.Skip(18);
  const std::int32_t width = r.S32le(), height = r.S32le();
  r.Skip(2);
  const int bits = r.U16le();
  if (r.Truncated() || width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
  return Shape(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height < 0 ? -height : height),
               bits == 32 ? 4 : 3);
}

// ---- PNG
constexpr SourceExtension kPngExtensions[] = {{"png", true, true, "image/png"}};
std::optional<PictureShape> ProbePng(ByteView head) {
  ByteReader r(head);
  r.Skip(12);
  if (r.U32be() != 0x49484452) return std::nullopt;  // IHDR
  const std::uint32_t width = r.U32be(), height = r.U32be();
  const int bitDepth = r.U8();
  const int colourType = r.U8();
  if (r.Truncated()) return std::nullopt;
  // Grey and RGB without a palette come out at 24 bits unless a tRNS chunk
  // follows; counting 4 for those would only matter for rare files.
  std::optional<PictureShape> shape = Shape(width, height, colourType == 0 || colourType == 2 ? 3 : 4);
  static constexpr int kChannels[] = {1, 0, 3, 0, 2, 0, 4};
  if (shape && bitDepth == 16 && colourType >= 0 && colourType <= 6) shape->deepBytesPerPixel = 2 * kChannels[colourType];
  return shape;
}

// ---- JPEG
constexpr SourceExtension kJpegExtensions[] = {{"jpg", true, true, "image/jpeg"}, {"jpeg", true, true, "image/jpeg"}};
constexpr std::string_view kJpegAliases[] = {"jpg"};
constexpr std::string_view kJpeg2000Aliases[] = {"j2k"};
bool IsJpeg(ByteView b) { return Starts(b, "\xFF\xD8"); }
std::optional<PictureShape> ProbeJpeg(ByteView head) {
  ByteReader r(head);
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

// ---- JPEG 2000
constexpr SourceExtension kJpeg2000Extensions[] = {
    {"jp2", true, true, "image/jp2"},
    {"j2k", true, true, "image/x-jp2-codestream"},
    // Offered by the open requester only.
    {"j2c", false, false, "image/x-jp2-codestream"},
    {"jpc", false, false, "image/x-jp2-codestream"},
};
// A JP2 file's signature box, its signature alone, or a bare codestream.
bool IsJpeg2000(ByteView b) {
  return Starts(b, "\x00\x00\x00\x0CjP  \r\n\x87\n"sv) || Starts(b, "\r\n\x87\n"sv) || Starts(b, "\xFF\x4F\xFF\x51");
}
// The codestream's SIZ segment, bare or inside the JP2 file's boxes.
std::optional<PictureShape> ProbeJpeg2000(ByteView head) {
  for (std::size_t at = 0; at + 20 <= head.size() && at < 4096; ++at) {
    if (head[at] != 0xFF || head[at + 1] != 0x4F || head[at + 2] != 0xFF || head[at + 3] != 0x51) continue;
    ByteReader r(head.subspan(at + 4));
    r.Skip(4);
    const std::uint32_t xEnd = r.U32be(), yEnd = r.U32be(), x0 = r.U32be(), y0 = r.U32be();
    if (r.Truncated() || xEnd <= x0 || yEnd <= y0) return std::nullopt;
    // The library holds every sample as a 32-bit value besides our picture.
    std::optional<PictureShape> shape = Shape(xEnd - x0, yEnd - y0, 4, 4);
    r.Skip(16);
    const int components = r.U16be();
    int precision = 0;
    for (int c = 0; c < components && c < 4; ++c, r.Skip(2)) precision = std::max(precision, (r.U8() & 0x7F) + 1);
    if (shape && !r.Truncated() && components >= 1 && components <= 4 && precision > 8)
      shape->deepBytesPerPixel = 2 * components;
    return shape;
  }
  return std::nullopt;
}

// ---- PDF and SVG: drawn, not decoded; taken from folders only where the
// build has their libraries.
constexpr SourceExtension kPdfExtensions[] = {{"pdf", kPdfAvailable, kPdfAvailable, "application/pdf"}};
constexpr SourceExtension kSvgExtensions[] = {{"svg", kSvgAvailable, kSvgAvailable, "image/svg+xml"}};

// ---- TGA (no signature: the header's colour map and image types)
constexpr SourceExtension kTgaExtensions[] = {{"tga", true, true, "image/x-tga"}};
bool IsTga(ByteView b) { return b.size() >= 18 && b[1] <= 1 && (b[2] == 2 || b[2] == 10); }

#ifdef RASTELLO_CAMERA_RAW
// ---- Camera raw files: TIFFs most of them, so listed before TIFF, whose
// signature a DNG's content would otherwise match first.
constexpr SourceExtension kRawExtensions[] = {
    {"cr2", true, true, "image/x-canon-cr2"},    {"cr3", true, true, "image/x-canon-cr3"},
    {"nef", true, true, "image/x-nikon-nef"},    {"arw", true, true, "image/x-sony-arw"},
    {"raf", true, true, "image/x-fuji-raf"},     {"orf", true, true, "image/x-olympus-orf"},
    {"rw2", true, true, "image/x-panasonic-rw2"}, {"dng", true, true, "image/x-adobe-dng"},
    {"pef", true, true, "image/x-pentax-pef"},   {"srw", true, true, "image/x-samsung-srw"},
};
// No shape: the TIFF directory in front is mostly the preview's, and
// developing takes some 16 bytes a pixel of the sensor, which the memory
// estimate's share of the file's size tells better than a preview's size.
std::optional<PictureShape> ProbeRaw(ByteView) { return std::nullopt; }
#endif

// ---- TIFF
constexpr SourceExtension kTiffExtensions[] = {{"tif", true, true, "image/tiff"}, {"tiff", true, true, "image/tiff"}};
constexpr std::string_view kTiffAliases[] = {"tif"};
// Classic TIFF's first directory; big TIFF tells nothing here.
std::optional<PictureShape> ProbeTiff(ByteView head) {
  const bool little = Starts(head, "II*\0"sv);
  if (!little && !Starts(head, "MM\0*"sv)) return std::nullopt;
  ByteReader r(head);
  const auto u16 = [&] { return little ? r.U16le() : r.U16be(); };
  const auto u32 = [&] { return little ? r.U32le() : r.U32be(); };
  r.Skip(4);
  r.Seek(u32());
  const std::uint16_t entries = u16();
  std::uint32_t width = 0, height = 0, bits = 1, samples = 1, photometric = 0, format = 1;
  for (int i = 0; i < entries && !r.Truncated(); ++i) {
    const std::uint16_t tag = u16(), type = u16();
    const std::uint32_t count = u32();
    std::uint32_t value = type == 3 ? u16() : u32();
    if (type == 3) r.Skip(2);
    // Bits per sample of three or four samples stand elsewhere: the first is enough.
    if (tag == 258 && type == 3 && count > 2) {
      const std::size_t back = r.Pos();
      r.Seek(value);
      value = u16();
      r.Seek(back);
    }
    if (tag == 256) width = value;
    if (tag == 257) height = value;
    if (tag == 258) bits = value;
    if (tag == 262) photometric = value;
    if (tag == 277) samples = value;
    if (tag == 339) format = value;
  }
  if (r.Truncated()) return std::nullopt;
  std::optional<PictureShape> shape = Shape(width, height, 4);
  // Grey (0, 1) or RGB (2) samples the reader keeps deep: 16 bits a channel,
  // alpha the first extra sample.
  const bool deepSamples = format == 3 ? bits == 16 || bits == 32 || bits == 64 : bits > 8 && bits <= 32;
  if (shape && deepSamples && photometric <= 1 && samples <= 2) shape->deepBytesPerPixel = 2 * static_cast<int>(samples);
  if (shape && deepSamples && photometric == 2 && samples >= 3) shape->deepBytesPerPixel = samples == 3 ? 6 : 8;
  return shape;
}

// ---- GIF
constexpr SourceExtension kGifExtensions[] = {{"gif", true, true, "image/gif"}};
bool IsGif(ByteView b) { return Starts(b, "GIF8"); }
std::optional<PictureShape> ProbeGif(ByteView head) {
  if (!Starts(head, "GIF87a") && !Starts(head, "GIF89a")) return std::nullopt;
  ByteReader r(head);
  r.Skip(6);
  const std::uint16_t width = r.U16le(), height = r.U16le();
  if (r.Truncated()) return std::nullopt;
  // For an animation: the canvas later frames are composed on, its saved
  // copy, and the pixel memory each later frame is delivered into (the
  // library's indices of one frame at a time are smaller than one of them).
  return Shape(width, height, 4, 3);
}

// ---- Icons and cursors: recognised ahead of the registry by the icon maker
constexpr SourceExtension kIconExtensions[] = {{"ico", true, true, "image/vnd.microsoft.icon"},
                                               {"cur", true, true, "image/x-win-bitmap"}};
std::int64_t ReadIcon(ImageTable& table, const std::string& path) { return ReadIconFile(table, path); }
void InstallIconMaker() { SetIconMaker(MakeIconPicture); }

// ---- Netpbm
constexpr SourceExtension kNetpbmExtensions[] = {
    {"ppm", true, true, "image/x-portable-pixmap"}, {"pgm", true, true, "image/x-portable-graymap"},
    {"pbm", true, true, "image/x-portable-bitmap"}, {"pnm", true, true, "image/x-portable-anymap"},
    {"pam", true, true, ""},
};
bool IsNetpbm(ByteView b) { return b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' && !IsXvThumbnail(b); }
// Binary "P5"/"P6": width and height after the magic, comments allowed.
std::optional<PictureShape> ProbeNetpbm(ByteView head) {
  if (!Starts(head, "P5") && !Starts(head, "P6")) return std::nullopt;
  ByteReader r(head);
  r.Skip(2);
  // Width, height and maxval; the first two must be there.
  std::uint64_t values[3] = {};
  int found = 0;
  for (std::uint64_t& value : values) {
    std::uint8_t c = r.U8();
    while (!r.Truncated() && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#')) {
      if (c == '#')
        while (!r.Truncated() && c != '\n') c = r.U8();
      c = r.U8();
    }
    if (c < '0' || c > '9') break;
    while (!r.Truncated() && c >= '0' && c <= '9' && value < (std::uint64_t{1} << 40)) {
      value = value * 10 + (c - '0');
      c = r.U8();
    }
    ++found;
  }
  if (found < 2) return std::nullopt;
  std::optional<PictureShape> shape = Shape(values[0], values[1], 3);
  if (shape && found == 3 && values[2] > 255) shape->deepBytesPerPixel = Starts(head, "P6") ? 6 : 2;
  return shape;
}

// ---- XV thumbnails (read by the Netpbm reader)
constexpr SourceExtension kXvThumbnailExtensions[] = {{"p7", true, true, ""}};

// ---- IFF ILBM
constexpr SourceExtension kIlbmExtensions[] = {
    {"iff", true, true, "image/x-ilbm"}, {"ilbm", true, true, "image/x-ilbm"}, {"lbm", true, true, "image/x-ilbm"},
    {"ham", true, true, ""},             {"ham6", true, true, ""},             {"ham8", true, true, ""},
};
bool IsIlbm(ByteView b) {
  return Starts(b, "FORM") && b.size() >= 12 && (std::memcmp(b.data() + 8, "ILBM", 4) == 0 || std::memcmp(b.data() + 8, "PBM ", 4) == 0);
}

// ---- PCX
constexpr SourceExtension kPcxExtensions[] = {{"pcx", true, true, "image/vnd.zbrush.pcx"}};
bool IsPcx(ByteView b) { return b.size() >= 128 && b[0] == 10; }

// ---- Atari ST (no signature: the extension alone tells)
constexpr SourceExtension kAtariStExtensions[] = {
    {"pi1", true, false, ""}, {"pi2", true, false, ""}, {"pi3", true, false, ""}, {"pc1", true, false, ""},
    {"pc2", true, false, ""}, {"pc3", true, false, ""}, {"neo", true, false, ""},
};

// ---- DDS
constexpr SourceExtension kDdsExtensions[] = {{"dds", true, false, "image/x-dds"}};
bool IsDds(ByteView b) { return Starts(b, "DDS "); }
std::optional<PictureShape> ProbeDds(ByteView head) {
  ByteReader r(head);
  r.Skip(12);
  const std::uint32_t height = r.U32le(), width = r.U32le();
  if (r.Truncated()) return std::nullopt;
  return Shape(width, height, 4);
}

// ---- QOI
constexpr SourceExtension kQoiExtensions[] = {{"qoi", true, true, "image/qoi"}};
bool IsQoi(ByteView b) { return Starts(b, "qoif"); }
std::optional<PictureShape> ProbeQoi(ByteView head) {
  ByteReader r(head);
  r.Skip(4);
  const std::uint32_t width = r.U32be(), height = r.U32be();
  const int channels = r.U8();
  if (r.Truncated()) return std::nullopt;
  return Shape(width, height, channels == 4 ? 4 : 3);
}

// ---- WebP
constexpr SourceExtension kWebpExtensions[] = {{"webp", true, true, "image/webp"}};
bool IsWebp(ByteView b) { return b.size() >= 12 && Starts(b, "RIFF") && std::memcmp(b.data() + 8, "WEBP", 4) == 0; }
// The canvas from the first chunk. Lossless data is decoded into a picture
// of libwebp's own first; an animation's canvas is counted whatever its
// frames cover.
std::optional<PictureShape> ProbeWebp(ByteView head) {
  if (!IsWebp(head) || head.size() < 25) return std::nullopt;
  const auto le = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | PeekU8(head, at + static_cast<std::size_t>(i));
    return v;
  };
  if (std::memcmp(head.data() + 12, "VP8 ", 4) == 0) return Shape(le(26, 2) & 0x3FFF, le(28, 2) & 0x3FFF, 3);
  if (std::memcmp(head.data() + 12, "VP8L", 4) == 0) {
    const std::uint64_t bits = le(21, 4);
    return Shape((bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1, 4, 1);
  }
  if (std::memcmp(head.data() + 12, "VP8X", 4) == 0)
    return Shape(le(24, 3) + 1, le(27, 3) + 1, (head[20] & 0x10) ? 4 : 3, 1);
  return std::nullopt;
}

// ---- AVIF and HEIF: told apart by the brands of their file type box
constexpr SourceExtension kAvifExtensions[] = {{"avif", true, true, "image/avif"}};
constexpr SourceExtension kHeifExtensions[] = {{"heic", true, true, "image/heic"}, {"heif", true, true, "image/heif"}};

// The primary item's size and channels from the meta box. Alpha is an
// item of its own, unseen here, so it is counted as if there: the library's
// YUV planes and its RGB rows are two more pictures beside ours.
std::optional<PictureShape> ProbeIsoImage(ByteView head) {
  const std::optional<PrimaryItemShape> item = ReadPrimaryItemShape(head);
  if (!item) return std::nullopt;
  std::optional<PictureShape> shape = Shape(item->width, item->height, 4, 2);
  // Deep samples, and grey at any bits, come as the deep picture.
  if (shape && (item->bits > 8 || item->channels == 1)) shape->deepBytesPerPixel = item->channels == 1 ? 4 : 8;
  return shape;
}

// ---- JPEG XL: a bare codestream or the container
constexpr SourceExtension kJxlExtensions[] = {{"jxl", true, true, "image/jxl"}};
bool IsJxl(ByteView b) { return Starts(b, "\xFF\x0A") || Starts(b, "\0\0\0\x0CJXL \r\n\x87\n"sv); }

// The codestream's bits, least significant first; reads past the end
// give zeros and set `over`.
class JxlBits {
 public:
  explicit JxlBits(ByteView bytes) : bytes_(bytes) {}
  std::uint32_t Take(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++at_) {
      if (at_ / 8 >= bytes_.size()) {
        over = true;
        continue;
      }
      v |= static_cast<std::uint32_t>((bytes_[at_ / 8] >> (at_ % 8)) & 1) << i;
    }
    return v;
  }
  // The format's U32: a 2-bit selector picks an offset and a bit count.
  std::uint32_t U32(const std::array<std::pair<std::uint32_t, int>, 4>& d) {
    const auto& [offset, bits] = d[Take(2)];
    return offset + Take(bits);
  }
  bool over = false;

 private:
  ByteView bytes_;
  std::size_t at_ = 0;
};

// SizeHeader (or the preview's, with its own distributions).
std::pair<std::uint64_t, std::uint64_t> JxlSize(JxlBits& b) {
  static constexpr std::pair<std::uint64_t, std::uint64_t> kRatios[] = {{1, 1}, {1, 1},  {12, 10}, {4, 3},
                                                                         {3, 2}, {16, 9}, {5, 4},   {2, 1}};
  static constexpr std::array<std::pair<std::uint32_t, int>, 4> kSide = {{{1, 9}, {1, 13}, {1, 18}, {1, 30}}};
  const bool small = b.Take(1) != 0;
  const std::uint64_t height = small ? (b.Take(5) + 1) * 8 : b.U32(kSide);
  const std::uint32_t ratio = b.Take(3);
  const std::uint64_t width = ratio != 0 ? height * kRatios[ratio].first / kRatios[ratio].second
                                         : small ? (b.Take(5) + 1) * 8 : b.U32(kSide);
  return {width, height};
}

// The size and bits from the codestream's headers; an image with extra
// channels is counted as having alpha, grey as colour. libjxl works on
// float planes of its own: about four pictures beside ours.
std::optional<PictureShape> ProbeJxl(ByteView head) {
  ByteView code;
  if (Starts(head, "\xFF\x0A")) {
    code = head.subspan(2);
  } else {
    // The container: the codestream box, or the first of its parts (after
    // their four-byte index).
    ByteReader r(head);
    while (r.Remaining() >= 8 && code.empty()) {
      const std::uint32_t size = r.U32be();
      const ByteView type = r.Bytes(4);
      if (size < 8 || r.Truncated()) return std::nullopt;
      const ByteView content = r.Some(size - 8);
      if (std::memcmp(type.data(), "jxlc", 4) == 0) code = content;
      if (std::memcmp(type.data(), "jxlp", 4) == 0 && content.size() > 4) code = content.subspan(4);
    }
    if (code.size() < 2 || code[0] != 0xFF || code[1] != 0x0A) return std::nullopt;
    code = code.subspan(2);
  }
  JxlBits b(code);
  const auto [width, height] = JxlSize(b);
  int bits = 8;
  bool extra = false;
  if (b.Take(1) == 0) {  // not all_default
    if (b.Take(1) != 0) {  // extra_fields
      b.Take(3);           // orientation
      if (b.Take(1) != 0) JxlSize(b);  // intrinsic size
      if (b.Take(1) != 0) {            // preview
        if (b.Take(1) != 0)
          b.U32({{{16, 0}, {32, 0}, {1, 5}, {33, 9}}});
        else
          b.U32({{{1, 6}, {65, 8}, {321, 10}, {1345, 12}}});
        if (b.Take(3) == 0) b.U32({{{1, 6}, {65, 8}, {321, 10}, {1345, 12}}});
      }
      if (b.Take(1) != 0) {  // animation
        b.U32({{{100, 0}, {1000, 0}, {1, 10}, {1, 30}}});
        b.U32({{{1, 0}, {1001, 0}, {1, 8}, {1, 10}}});
        b.U32({{{0, 0}, {0, 3}, {0, 16}, {0, 32}}});
        b.Take(1);
      }
    }
    const bool floating = b.Take(1) != 0;
    bits = static_cast<int>(floating ? b.U32({{{32, 0}, {16, 0}, {24, 0}, {1, 6}}}) : b.U32({{{8, 0}, {10, 0}, {12, 0}, {1, 6}}}));
    if (floating) {
      b.Take(4);  // exponent bits
      bits = 16;  // taken at 16, clamped
    }
    b.Take(1);  // modular_16_bit_buffers
    extra = b.U32({{{0, 0}, {1, 0}, {2, 4}, {1, 12}}}) > 0;
  }
  if (b.over) return std::nullopt;
  std::optional<PictureShape> shape = Shape(width, height, extra ? 4 : 3, 4);
  if (shape && bits > 8) shape->deepBytesPerPixel = extra ? 8 : 6;
  return shape;
}

const FormatDescriptor kFormats[] = {
    {.key = "bmp",
     .group = "BMP",
     .extensions = kBmpExtensions,
     .contentTest = IsBmp,
     .probeShape = ProbeBmp,
     .registerReader = RegisterBmpReader,
     .registerWriter = RegisterBmpWriter,
     .output = OutputFormatInfo{.format = OutputFormat::Bmp,
                                .listText = "BMP - Bitmap",
                                .extension = ".bmp",
                                .shortName = "bmp",
                                .encoderId = kIdBmp,
                                .options = EncoderOptions::DitherFlag,
                                .passesDepth = true,
                                .takesDither = true,
                                .allowedDepths = kAllDepths,
                                .defaultDepth = 24,
                                .carriesAlpha = true}},
    {.key = "png",
     .group = "PNG",
     .extensions = kPngExtensions,
     .contentTest = HasPngSignature,
     .probeShape = ProbePng,
     .registerReader = RegisterPngReader,
     .registerWriter = RegisterPngWriter,
     .output = OutputFormatInfo{.format = OutputFormat::Png,
                                .listText = "PNG - Portable Network Graphics",
                                .extension = ".png",
                                .shortName = "png",
                                .encoderId = kIdPng,
                                .options = EncoderOptions::DitherFlag,
                                .passesDepth = true,
                                .takesDither = true,
                                .allowedDepths = kAllDepths,
                                .defaultDepth = 24,
                                .carriesMetadata = true,
                                .carriesAlpha = true,
                                .sampleBits = 16,
                                .optimizes = true}},
    {.key = "jpeg",
     .group = "JPEG",
     .extensions = kJpegExtensions,
     .contentTest = IsJpeg,
     .probeShape = ProbeJpeg,
     .registerReader = RegisterJpegReader,
     .registerWriter = RegisterJpegWriter,
     .output = OutputFormatInfo{.format = OutputFormat::Jpeg,
                                .listText = "JPEG (JPG) - Joint Photographic Experts Group",
                                .extension = ".jpg",
                                .shortName = "jpeg",
                                .aliases = kJpegAliases,
                                .encoderId = kIdJpeg,
                                .options = EncoderOptions::Quality,
                                .passesDepth = true,
                                .takesQuality = true,
                                .allowedDepths = kTrueColourDepths,
                                .defaultDepth = 24,
                                .startUpDepth = 24,
                                .depthOnChoice = DepthOnChoice::KeepIfAllowed,
                                .carriesMetadata = true,
                                .optimizes = true,
                                .targetScale = kJpegQualityScale,
                                .metadataLeftOut = JpegMetadataLeftOut}},
    {.key = "jpeg2000",
     .group = "JPEG 2000",
     .extensions = kJpeg2000Extensions,
     .contentTest = IsJpeg2000,
     .probeShape = ProbeJpeg2000,
     .registerReader = RegisterJpeg2000Reader,
     .registerWriter = RegisterJpeg2000Writer,
     .output = OutputFormatInfo{.format = OutputFormat::Jpeg2000,
                                .listText = "JPEG2000 (J2K) - Joint Photographic Experts Group",
                                .extension = ".j2k",
                                .shortName = "jp2",
                                .aliases = kJpeg2000Aliases,
                                .encoderId = kIdJpeg2000,
                                .options = EncoderOptions::QualityOrLossless,
                                .passesDepth = true,
                                .takesQuality = true,
                                .allowedDepths = kTrueColourDepths,
                                .defaultDepth = 24,
                                .depthOnChoice = DepthOnChoice::KeepIfAllowed,
                                .carriesAlpha = true,
                                .sampleBits = 16,
                                .optimizes = true,
                                // OpenJPEG's samples (32 bits per component) and its code blocks.
                                .writerBytesPerPixel = 4 * 4 * 2}},
    {.key = "tga",
     .group = "TGA",
     .extensions = kTgaExtensions,
     .contentTest = IsTga,
     .contentIsSignature = false,
     .registerReader = RegisterTgaReader},
#ifdef RASTELLO_CAMERA_RAW
    {.key = "raw",
     .group = "RAW",
     .extensions = kRawExtensions,
     .contentTest = IsCameraRawContent,
     .probeShape = ProbeRaw,
     .registerReader = RegisterRawReader,
     .extensionReader = ReadCameraRaw},
#endif
    {.key = "tiff",
     .group = "TIFF",
     .extensions = kTiffExtensions,
     .contentTest = HasTiffSignature,
     .probeShape = ProbeTiff,
     .registerReader = RegisterTiffReader,
     .registerWriter = RegisterTiffWriter,
     .output = OutputFormatInfo{.format = OutputFormat::Tiff,
                                .listText = "TIFF - Tagged Image File Format",
                                .extension = ".tif",
                                .shortName = "tiff",
                                .aliases = kTiffAliases,
                                .encoderId = kIdTiff,
                                .options = EncoderOptions::TiffCompression,
                                .passesDepth = true,
                                .allowedDepths = DepthBit(8) | kTrueColourDepths,
                                .defaultDepth = 24,
                                .depthOnChoice = DepthOnChoice::KeepIfAllowed,
                                .carriesMetadata = true,
                                .carriesAlpha = true,
                                .sampleBits = 16,
                                // One page's compressed bytes, at most its samples (16-bit RGBA).
                                .writerBytesPerPixel = 8}},
    {.key = "gif",
     .group = "GIF",
     .extensions = kGifExtensions,
     .contentTest = IsGif,
     .probeShape = ProbeGif,
     .registerReader = RegisterGifReader,
     .registerWriter = RegisterGifWriter,
     .output = OutputFormatInfo{.format = OutputFormat::Gif,
                                .listText = "GIF - Graphics Interchange Format",
                                .extension = ".gif",
                                .shortName = "gif",
                                .encoderId = kIdGif,
                                .options = EncoderOptions::DitherFlag,
                                .passesDepth = true,
                                .takesDither = true,
                                .allowedDepths = DepthBit(1) | DepthBit(4) | DepthBit(8),
                                .defaultDepth = 8,
                                .depthOnChoice = DepthOnChoice::KeepIfAllowed,
                                .carriesAlpha = true,
                                // With transparency: the all-or-nothing alpha copy and the indices.
                                .writerBytesPerPixel = 5}},
    {.key = "icon",
     .group = "ICO",
     .extensions = kIconExtensions,
     .contentTest = IsIconDirectory,
     .registerReader = InstallIconMaker,
     .extensionReader = ReadIcon},
    {.key = "netpbm", .group = "Netpbm", .extensions = kNetpbmExtensions, .contentTest = IsNetpbm,
     .probeShape = ProbeNetpbm, .extensionReader = ReadPnm},
    {.key = "xv-thumbnail", .group = "XV thumbnail", .extensions = kXvThumbnailExtensions,
     .contentTest = IsXvThumbnail, .extensionReader = ReadPnm},
    {.key = "ilbm", .group = "IFF ILBM", .extensions = kIlbmExtensions, .contentTest = IsIlbm,
     .extensionReader = ReadIlbm},
    {.key = "pcx", .group = "PCX", .extensions = kPcxExtensions, .contentTest = IsPcx, .extensionReader = ReadPcx},
    {.key = "atari-st", .group = "Atari ST", .extensions = kAtariStExtensions, .extensionReader = ReadAtariSt},
    {.key = "dds", .group = "DDS", .extensions = kDdsExtensions, .contentTest = IsDds, .probeShape = ProbeDds,
     .extensionReader = ReadDds},
    {.key = "qoi",
     .group = "QOI",
     .extensions = kQoiExtensions,
     .contentTest = IsQoi,
     .probeShape = ProbeQoi,
     .registerReader = RegisterQoiReader,
     .registerWriter = RegisterQoiWriter,
     .output = OutputFormatInfo{.format = OutputFormat::Qoi,
                                .listText = "QOI - Quite OK Image Format",
                                .extension = ".qoi",
                                .shortName = "qoi",
                                .encoderId = kIdQoi,
                                .passesDepth = true,
                                .allowedDepths = kTrueColourDepths,
                                .defaultDepth = 24,
                                .depthOnChoice = DepthOnChoice::Default,
                                .carriesAlpha = true}},
    {.key = "webp",
     .group = "WebP",
     .extensions = kWebpExtensions,
     .contentTest = IsWebp,
     .probeShape = ProbeWebp,
     .registerReader = RegisterWebpReader,
     .registerWriter = RegisterWebpWriter,
     .output = OutputFormatInfo{.format = OutputFormat::Webp,
                                .listText = "WebP - Web Picture",
                                .extension = ".webp",
                                .shortName = "webp",
                                .encoderId = kIdWebp,
                                .options = EncoderOptions::QualityOrLossless,
                                .passesDepth = true,
                                .takesQuality = true,
                                .allowedDepths = kTrueColourDepths,
                                .defaultDepth = 24,
                                .depthOnChoice = DepthOnChoice::KeepIfAllowed,
                                .carriesMetadata = true,
                                .carriesAlpha = true,
                                .targetScale = kWebpQualityScale}},
    {.key = "avif",
     .group = "AVIF",
     .extensions = kAvifExtensions,
     .contentTest = IsAvifFileType,
     .probeShape = ProbeIsoImage,
     .registerReader = RegisterAvifReader,
     .registerWriter = RegisterAvifWriter,
     .output = OutputFormatInfo{.format = OutputFormat::Avif,
                                .listText = "AVIF - AV1 Image File",
                                .extension = ".avif",
                                .shortName = "avif",
                                .encoderId = kIdAvif,
                                .options = EncoderOptions::QualityOrLossless,
                                .passesDepth = true,
                                .takesQuality = true,
                                .allowedDepths = kTrueColourDepths,
                                .defaultDepth = 24,
                                .depthOnChoice = DepthOnChoice::KeepIfAllowed,
                                .carriesMetadata = true,
                                .carriesAlpha = true,
                                .sampleBits = 12,
                                .targetScale = kAvifQualityScale}},
    // After AVIF in the registry: the HEIF reader would take AVIF files too.
    {.key = "heif",
     .group = "HEIF / HEIC",
     .extensions = kHeifExtensions,
     .contentTest = IsHeifFileType,
     .probeShape = ProbeIsoImage,
     .registerReader = RegisterHeifReader},
    {.key = "jxl",
     .group = "JPEG XL",
     .extensions = kJxlExtensions,
     .contentTest = IsJxl,
     .probeShape = ProbeJxl,
     .registerReader = RegisterJxlReader,
     .registerWriter = RegisterJxlWriter,
     .output = OutputFormatInfo{.format = OutputFormat::Jxl,
                                .listText = "JPEG XL",
                                .extension = ".jxl",
                                .shortName = "jxl",
                                .encoderId = kIdJxl,
                                .options = EncoderOptions::QualityOrLossless,
                                .passesDepth = true,
                                .takesQuality = true,
                                .allowedDepths = kTrueColourDepths,
                                .defaultDepth = 24,
                                .depthOnChoice = DepthOnChoice::KeepIfAllowed,
                                .carriesMetadata = true,
                                .carriesAlpha = true,
                                .sampleBits = 16,
                                .targetScale = kJxlQualityScale}},
    // Last in the registry: both look further into the file than a signature.
    {.key = "pdf",
     .group = "PDF",
     .extensions = kPdfExtensions,
     .contentTest = HasPdfSignature,
     .registerReader = RegisterPdfReader},
    {.key = "svg",
     .group = "SVG",
     .extensions = kSvgExtensions,
     .contentTest = HasSvgSignature,
     .registerReader = RegisterSvgReader},
    // Written only: the Netpbm reader above takes these files.
    {.key = "pgm",
     .output = OutputFormatInfo{.format = OutputFormat::Pgm,
                                .listText = "PGM - Portable Graymap",
                                .extension = ".pgm",
                                .shortName = "pgm",
                                .writer = OutputWriter::WritePnmGrey,
                                .allowedDepths = DepthBit(8),
                                .defaultDepth = 8,
                                .startUpDepth = 8,
                                .depthOnChoice = DepthOnChoice::Default,
                                .sampleBits = 16}},
    {.key = "ppm",
     .output = OutputFormatInfo{.format = OutputFormat::Ppm,
                                .listText = "PPM - Portable Pixelmap",
                                .extension = ".ppm",
                                .shortName = "ppm",
                                .writer = OutputWriter::WritePnmColour,
                                .allowedDepths = DepthBit(24),
                                .defaultDepth = 24,
                                .startUpDepth = 24,
                                .depthOnChoice = DepthOnChoice::Default,
                                .sampleBits = 16}},
    // The raw exports: the source's bytes, not its picture.
    {.key = "data-section",
     .output = OutputFormatInfo{.format = OutputFormat::DataSection,
                                .listText = "PBD - PureBasic DataSection",
                                .extension = ".pbi",
                                .shortName = "pbi",
                                .writer = OutputWriter::ExportDataSection}},
    {.key = "base64",
     .output = OutputFormatInfo{.format = OutputFormat::Base64,
                                .listText = "Base64 - Base64 Encoded",
                                .extension = ".b64",
                                .shortName = "b64",
                                .writer = OutputWriter::ExportBase64}},
};

}  // namespace

std::span<const FormatDescriptor> BuiltInFormats() { return kFormats; }

}  // namespace rastello
