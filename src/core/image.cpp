#include "core/image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/deep_picture.h"
#include "core/failure.h"

namespace rastello {

namespace {
thread_local std::int64_t pixelLimit = -1;

std::string SizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// "1.5 GiB", "12 MiB", "640 KiB": memory as people read it.
std::string MemoryText(std::int64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 || value >= 10 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}
}  // namespace

void SetPixelLimit(std::int64_t pixels) { pixelLimit = pixels; }
std::int64_t PixelLimit() { return pixelLimit; }

bool PictureAllowed(std::int64_t width, std::int64_t height) {
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
    SetFailure(FailureKind::TooLarge, "picture size " + SizeText(width, height));
    return false;
  }
  // Both sides are at most 32767 here: the product fits.
  if (pixelLimit >= 0 && width * height > pixelLimit) {
    SetFailure(FailureKind::TooLarge, "picture of " + SizeText(width, height) + " is larger than the limit of " +
                                          std::to_string(pixelLimit) + " pixels");
    return false;
  }
  return true;
}

void KeepPixelMemoryForReuse() {
#ifdef __GLIBC__
  // glibc returns the top of a heap to the kernel once twice its largest
  // freed block is free there. A photo turned upright frees two pictures
  // together, so the next photo's pictures came back as fresh pages, faulted
  // in and cleared one by one. Pictures up to 32 MiB come from the heap (the
  // most glibc's own threshold grows to), and up to 64 MiB of free heap stays
  // for the next picture; larger pictures are mapped and unmapped as before.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

PixelBytes AllocatePixelBytes(std::size_t bytes) {
  return PixelBytes(static_cast<std::uint8_t*>(std::calloc(bytes, 1)));
}

std::unique_ptr<Bitmap> CreateBitmap(std::int64_t width, std::int64_t height, int depth) {
  if (!PictureAllowed(width, height)) return nullptr;
  if (depth != 24 && depth != 32) depth = 24;
  const std::int64_t pitch = PitchFor(width, depth);
  // Both factors are at most 32767 * 4 and 32767: the product fits in 64 bits.
  const std::int64_t size = pitch * height;
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->width = static_cast<int>(width);
  bitmap->height = static_cast<int>(height);
  bitmap->depth = depth;
  bitmap->pitch = static_cast<int>(pitch);
  bitmap->data = AllocatePixelBytes(static_cast<std::size_t>(size));
  if (!bitmap->data) {
    SetFailure(FailureKind::OutOfMemory,
               "picture of " + SizeText(width, height) + " needs " + MemoryText(size) + " of pixel memory");
    return nullptr;
  }
  return bitmap;
}

// ---- drawing -------------------------------------------------------------

std::uint8_t* DrawingContext::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= bitmap_->width || y >= bitmap_->height) return nullptr;
  return bitmap_->Row(bitmap_->height - 1 - y) + static_cast<std::ptrdiff_t>(x) * (bitmap_->depth / 8);
}

void DrawingContext::Plot(int x, int y, std::int32_t colour, int alpha) {
  std::uint8_t* p = PixelAt(x, y);
  if (!p) return;
  p[0] = static_cast<std::uint8_t>(colour >> 16);
  p[1] = static_cast<std::uint8_t>(colour >> 8);
  p[2] = static_cast<std::uint8_t>(colour);
  if (bitmap_->depth == 32) p[3] = static_cast<std::uint8_t>(alpha);
}

void DrawingContext::Box(int x, int y, int width, int height, std::int32_t colour, int alpha) {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = static_cast<int>(std::min<std::int64_t>(std::int64_t{x} + width, bitmap_->width));
  const int y1 = static_cast<int>(std::min<std::int64_t>(std::int64_t{y} + height, bitmap_->height));
  for (int yy = y0; yy < y1; ++yy)
    for (int xx = x0; xx < x1; ++xx) Plot(xx, yy, colour, alpha);
}

void DrawingContext::DrawImage(const Image& source, int x, int y) {
  const int targetBytes = bitmap_->depth / 8;
  // Source pixel (sx, sy), y from the top, as BGRA.
  auto draw = [&](int width, int height, auto&& sourcePixel) {
    for (int sy = 0; sy < height; ++sy) {
      for (int sx = 0; sx < width; ++sx) {
        std::uint8_t* p = PixelAt(x + sx, y + sy);
        if (!p) continue;
        std::uint8_t bgra[4];
        sourcePixel(sx, sy, bgra);
        std::memcpy(p, bgra, static_cast<std::size_t>(targetBytes));
      }
    }
  };
  if (source.bitmap) {
    const Bitmap& b = *source.bitmap;
    const int bytes = b.depth / 8;
    draw(b.width, b.height, [&](int sx, int sy, std::uint8_t* out) {
      const std::uint8_t* s = b.Row(b.height - 1 - sy) + static_cast<std::ptrdiff_t>(sx) * bytes;
      out[0] = s[0];
      out[1] = s[1];
      out[2] = s[2];
      out[3] = bytes == 4 ? s[3] : 255;
    });
  } else if (source.icon && source.icon->pixels) {
    const IconPicture& icon = *source.icon;
    draw(icon.width, icon.height, [&](int sx, int sy, std::uint8_t* out) {
      std::memcpy(out, icon.Pixel(sx, sy), 4);
    });
  }
}

// ---- the table -------------------------------------------------------------

ImageTable::ImageTable() : numbered_(16) {}
ImageTable::~ImageTable() = default;

bool ImageTable::Reserve(std::int64_t number) {
  if (number == kNewImage) return true;
  if (number < 0 || number > kMaxNumber) {
    SetFailure(FailureKind::TooLarge, "image number " + std::to_string(number));
    return false;
  }
  std::lock_guard guard(lock_);
  const auto index = static_cast<std::size_t>(number);
  if (index >= numbered_.size()) numbered_.resize(index + 16);
  numbered_[index].reset();
  return true;
}

std::int64_t ImageTable::Store(std::int64_t number, std::shared_ptr<Image> image) {
  if (number != kNewImage && (number < 0 || number > kMaxNumber)) return 0;
  const std::intptr_t handle = image->Handle();
  std::lock_guard guard(lock_);
  if (number == kNewImage) {
    const std::int64_t id = nextIdentifier_++;
    identified_[id] = std::move(image);
    return id;
  }
  const auto index = static_cast<std::size_t>(number);
  if (index >= numbered_.size()) numbered_.resize(index + 16);
  numbered_[index] = std::move(image);
  return handle;
}

std::shared_ptr<Image> ImageTable::Get(std::int64_t number) const {
  std::lock_guard guard(lock_);
  if (number >= kFirstIdentifier) {
    auto it = identified_.find(number);
    return it == identified_.end() ? nullptr : it->second;
  }
  if (number < 0 || static_cast<std::uint64_t>(number) >= numbered_.size()) return nullptr;
  return numbered_[static_cast<std::size_t>(number)];
}

std::int64_t ImageTable::NewImage(std::int64_t number, int width, int height, int depth, std::int32_t fill) {
  if (!Reserve(number)) return 0;
  depth = depth == 32 ? 32 : 24;
  std::shared_ptr<Bitmap> bitmap = CreateBitmap(width, height, depth);
  if (!bitmap) return 0;
  // Fresh pixel memory is zero: transparent black at 32 bits, black at 24
  // (what every reader asks for) needs no pass over it.
  const bool zeroFill = depth == 32 ? fill == -1 : (fill & 0xFFFFFF) == 0;
  if (!zeroFill) {
    const std::uint8_t px[4] = {static_cast<std::uint8_t>(fill >> 16), static_cast<std::uint8_t>(fill >> 8),
                                static_cast<std::uint8_t>(fill), 255};
    const int bytes = depth / 8;
    for (int row = 0; row < bitmap->height; ++row) {
      std::uint8_t* p = bitmap->Row(row);
      for (int x = 0; x < bitmap->width; ++x) std::memcpy(p + x * bytes, px, static_cast<std::size_t>(bytes));
    }
  }
  auto image = std::make_shared<Image>();
  image->bitmap = std::move(bitmap);
  image->width = static_cast<std::int16_t>(width);
  image->height = static_cast<std::int16_t>(height);
  image->depth = static_cast<std::int8_t>(depth);
  image->originalDepth = static_cast<std::int8_t>(depth);
  return Store(number, std::move(image));
}

std::int64_t ImageTable::StoreDeepImage(std::int64_t number, std::unique_ptr<DeepPicture> deep, int originalDepth,
                                        std::uint32_t decoderId, PictureFacts facts) {
  if (!deep || !Reserve(number)) return 0;
  auto image = std::make_shared<Image>();
  image->width = static_cast<std::int16_t>(deep->width);
  image->height = static_cast<std::int16_t>(deep->height);
  image->depth = static_cast<std::int8_t>(deep->HasAlpha() ? 32 : 24);
  image->originalDepth = static_cast<std::int8_t>(originalDepth);
  image->decoderId = decoderId;
  image->facts = std::move(facts);
  image->facts.sourceBits = deep->significantBits;
  image->deep = std::move(deep);
  return Store(number, std::move(image));
}

std::int64_t ImageTable::CopyImageRect(std::int64_t source, std::int64_t number, int x, int y, int width,
                                       int height) {
  std::shared_ptr<Image> from = Get(source);
  if (!from || !from->bitmap) return 0;
  const Bitmap& b = *from->bitmap;
  if (x < 0 || y < 0 || width < 1 || height < 1 || std::int64_t{x} + width > b.width ||
      std::int64_t{y} + height > b.height) {
    SetFailure(FailureKind::Corrupt, "rectangle outside the picture");
    return 0;
  }
  if (!Reserve(number)) return 0;
  std::shared_ptr<Bitmap> bitmap = CreateBitmap(width, height, b.depth);
  if (!bitmap) return 0;
  const int bytes = b.depth / 8;
  for (int row = 0; row < height; ++row) {
    // Picture row y + row of the source, row `row` of the copy, both from the top.
    const std::uint8_t* s = b.Row(b.height - 1 - (y + row)) + static_cast<std::ptrdiff_t>(x) * bytes;
    std::memcpy(bitmap->Row(height - 1 - row), s, static_cast<std::size_t>(width) * bytes);
  }
  auto image = std::make_shared<Image>();
  image->bitmap = std::move(bitmap);
  image->width = static_cast<std::int16_t>(width);
  image->height = static_cast<std::int16_t>(height);
  image->depth = from->depth;
  image->originalDepth = from->originalDepth;
  return Store(number, std::move(image));
}

void ImageTable::ReleaseLocked(std::int64_t number) {
  if (number == kAllImages) {
    for (auto& slot : numbered_) slot.reset();
    identified_.clear();
  } else if (number >= kFirstIdentifier) {
    identified_.erase(number);
  } else if (number >= 0 && static_cast<std::uint64_t>(number) < numbered_.size()) {
    numbered_[static_cast<std::size_t>(number)].reset();
  }
}

void ImageTable::ReleaseImage(std::int64_t number) {
  std::lock_guard guard(lock_);
  ReleaseLocked(number);
}

void ImageTable::ReleaseAllImages() { ReleaseImage(kAllImages); }

bool ImageTable::IsImage(std::int64_t number) const { return Get(number) != nullptr; }

namespace {
// A field of the image under a number, 0 when there is none.
template <typename Field>
auto FieldOf(const std::shared_ptr<Image>& image, Field field) {
  return image ? field(*image) : decltype(field(*image)){};
}
}  // namespace

int ImageTable::ImageWidth(std::int64_t number) const {
  return FieldOf(Get(number), [](const Image& i) { return int{i.width}; });
}
int ImageTable::ImageHeight(std::int64_t number) const {
  return FieldOf(Get(number), [](const Image& i) { return int{i.height}; });
}
int ImageTable::ImageDepth(std::int64_t number) const {
  return FieldOf(Get(number), [](const Image& i) { return int{i.depth}; });
}
int ImageTable::ImageOriginalDepth(std::int64_t number) const {
  return FieldOf(Get(number), [](const Image& i) { return int{i.originalDepth}; });
}
std::uint32_t ImageTable::ImageDecoderId(std::int64_t number) const {
  return FieldOf(Get(number), [](const Image& i) { return i.decoderId; });
}
int ImageTable::ImageFrameCount(std::int64_t number) const {
  return FieldOf(Get(number), [](const Image& i) { return int{i.frameCount}; });
}
std::intptr_t ImageTable::ImageHandle(std::int64_t number) const {
  return FieldOf(Get(number), [](const Image& i) { return i.Handle(); });
}
std::shared_ptr<const Image> ImageTable::Find(std::int64_t number) const { return Get(number); }

std::size_t ImageTable::NumberedCapacity() const {
  std::lock_guard guard(lock_);
  return numbered_.size();
}

std::optional<DrawingContext> ImageTable::StartDrawing(std::int64_t number) {
  std::shared_ptr<Image> image = Get(number);
  if (!image || !image->bitmap) return std::nullopt;
  return DrawingContext(*image->bitmap);
}

}  // namespace rastello
