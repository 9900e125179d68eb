#include "readers/icon.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "readers/dib.h"
#include "core/failure.h"

namespace rastello {
namespace {

constexpr std::size_t kDirectorySize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

std::unique_ptr<IconPicture> Fail(FailureKind kind, const std::string& detail) {
  SetFailure(kind, detail);
  return nullptr;
}

bool IsPng(ByteView data) {
  return data.size() >= sizeof kPngSignature && std::equal(kPngSignature, kPngSignature + 8, data.begin());
}

// A PNG entry goes through the registered PNG reader.
std::unique_ptr<IconPicture> FromPng(ByteView data) {
  ImageTable local;
  const std::int64_t id = local.DecodeImageMemory(ImageTable::kNewImage, data);
  if (!id) return nullptr;
  const std::shared_ptr<const Image> image = local.Find(id);
  if (!image || !image->bitmap) return nullptr;
  const Bitmap& b = *image->bitmap;
  auto icon = std::make_unique<IconPicture>();
  icon->width = b.width;
  icon->height = b.height;
  icon->depth = 32;
  icon->pixels = CreateBitmap(b.width, b.height, 32);
  if (!icon->pixels) return nullptr;
  const int bytes = b.depth / 8;
  for (int y = 0; y < b.height; ++y) {
    const std::uint8_t* src = b.Row(b.height - 1 - y);
    std::uint8_t* out = icon->pixels->Row(y);
    for (int x = 0; x < b.width; ++x, src += bytes, out += 4) {
      std::copy_n(src, 3, out);
      out[3] = bytes == 4 ? src[3] : 255;
    }
  }
  return icon;
}

// A DIB entry: BITMAPINFOHEADER whose height counts the colour rows and the
// AND mask rows, then the palette, the colour rows, the mask rows, all
// bottom-up. The mask gives the alpha unless 32-bit colours carry their own.
std::unique_ptr<IconPicture> FromDib(ByteView data) {
  ByteReader r(data);
  const DibInfoHeader info = ReadDibInfoHeader(r);
  if (r.Truncated()) return Fail(FailureKind::Truncated, "icon bitmap header");
  if (info.size < kDibInfoHeaderSize)
    return Fail(FailureKind::Unsupported, "unsupported icon: header of " + std::to_string(info.size) + " bytes");
  const std::int64_t infoSize = info.size, width = info.width, doubledHeight = info.height;
  const int bpp = info.bitsPerPixel;
  const std::uint32_t compression = info.compression;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
    return Fail(FailureKind::Unsupported, "unsupported icon: " + std::to_string(bpp) + " bits per pixel");
  if (compression != 0)
    return Fail(FailureKind::Unsupported, "unsupported icon: compression " + std::to_string(compression));
  const std::int64_t height = doubledHeight / 2;
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide)
    return Fail(FailureKind::TooLarge, "icon size " + std::to_string(width) + " x " + std::to_string(doubledHeight));

  const std::int64_t paletteCount = DibPaletteCount(info);
  const std::int64_t colourOffset = infoSize + 4 * paletteCount;
  const std::int64_t colourRowBytes = DibRowBytes(width, bpp);
  const std::int64_t maskOffset = colourOffset + colourRowBytes * height;
  const std::int64_t maskRowBytes = DibRowBytes(width, 1);
  const std::int64_t maskEnd = maskOffset + maskRowBytes * height;
  const std::int64_t have = static_cast<std::int64_t>(data.size());
  if (maskOffset > have)
    return Fail(FailureKind::Truncated,
                "icon colour bitmap needs " + std::to_string(maskOffset) + " bytes, " + std::to_string(have) + " present");

  DibPalette palette{};  // indices past the palette give black
  ReadDibPalette(data, infoSize, paletteCount, palette);

  auto icon = std::make_unique<IconPicture>();
  icon->width = static_cast<int>(width);
  icon->height = static_cast<int>(height);
  icon->depth = bpp;
  icon->pixels = CreateBitmap(width, height, 32);
  if (!icon->pixels) return nullptr;
  bool anyAlpha = false;
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* src = data.data() + colourOffset + (height - 1 - y) * colourRowBytes;
    std::uint8_t* out = icon->pixels->Row(static_cast<int>(y));
    for (std::int64_t x = 0; x < width; ++x, out += 4) {
      if (bpp <= 8) {
        std::copy_n(palette.begin() + 3 * PackedIndex(src, x, bpp), 3, out);
        out[3] = 255;
      } else {
        const std::uint8_t* p = src + x * (bpp / 8);
        std::copy_n(p, 3, out);
        out[3] = bpp == 32 ? p[3] : 255;
        anyAlpha = anyAlpha || (bpp == 32 && p[3] != 0);
      }
    }
  }
  if (anyAlpha) return icon;

  if (maskEnd > have)
    return Fail(FailureKind::Truncated,
                "icon mask needs " + std::to_string(maskEnd) + " bytes, " + std::to_string(have) + " present");
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* mask = data.data() + maskOffset + (height - 1 - y) * maskRowBytes;
    std::uint8_t* out = icon->pixels->Row(static_cast<int>(y));
    for (std::int64_t x = 0; x < width; ++x, out += 4) out[3] = (mask[x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
  }
  return icon;
}

}  // namespace

std::size_t ChooseIconEntry(std::span<const IconEntry> entries) {
  std::size_t chosen = 0;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].width == entries[0].width && entries[i].height == entries[0].height &&
        entries[i].bitCount > entries[chosen].bitCount)
      chosen = i;
  }
  return chosen;
}

std::unique_ptr<IconPicture> MakeIconPicture(ByteView file) {
  ByteReader r(file);
  const int reserved = r.U16le();
  const int type = r.U16le();
  const std::size_t count = r.U16le();
  if (r.Truncated() || reserved != 0 || (type != 1 && type != 2)) return Fail(FailureKind::BadSignature, "not an icon file");
  if (count == 0) return Fail(FailureKind::Corrupt, "icon directory without entries");
  if (count > (file.size() - kDirectorySize) / kEntrySize)
    return Fail(FailureKind::Corrupt, "icon directory of " + std::to_string(count) + " entries in " +
                                          std::to_string(file.size()) + " bytes");
  std::vector<IconEntry> entries(count);
  for (IconEntry& e : entries) {
    e.width = r.U8();
    e.height = r.U8();
    r.Skip(4);  // colour count, reserved, planes
    e.bitCount = r.U16le();
    e.size = r.U32le();
    e.offset = r.U32le();
    // A cursor's entry holds the hotspot where an icon's has planes and bit
    // count: take the bit count from the entry's own data.
    if (type == 2) {
      const bool inside = std::uint64_t{e.offset} + e.size <= file.size() && e.size >= 16;
      const ByteView data = inside ? file.subspan(e.offset, e.size) : ByteView();
      e.bitCount = IsPng(data) ? 32 : PeekU16le(data, 14);
    }
  }
  const IconEntry& e = entries[ChooseIconEntry(entries)];
  // The choice ignores where the entries point; only the chosen one must lie inside.
  if (std::uint64_t{e.offset} + e.size > file.size())
    return Fail(FailureKind::Corrupt, "icon entry at " + std::to_string(e.offset) + " of " + std::to_string(e.size) +
                                          " bytes outside the file of " + std::to_string(file.size()));
  const ByteView data = file.subspan(e.offset, e.size);
  if (IsPng(data)) return FromPng(data);
  return FromDib(data);
}

}  // namespace rastello
