#pragma once
// Pictures in memory and the table that holds them.
//
// Pixel memory: 24-bit BGR or 32-bit BGRA (straight alpha), rows bottom-up
// (the first row in memory is the bottom row of the picture), each row a
// pitch apart, the pitch a multiple of 4.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/encode_request.h"
#include "core/picture_facts.h"

namespace rastello {

// Format ids by which the registries name formats.
inline constexpr std::uint32_t kIdBmp = 0x00504D42;
inline constexpr std::uint32_t kIdPng = 0x00474E50;
inline constexpr std::uint32_t kIdJpeg = 0x4745504A;
inline constexpr std::uint32_t kIdJpeg2000 = 0x4B32504A;
inline constexpr std::uint32_t kIdQoi = 0x00514F49;
inline constexpr std::uint32_t kIdTga = 0x00414754;
inline constexpr std::uint32_t kIdTiff = 0x46464954;
inline constexpr std::uint32_t kIdGif = 0x00474946;
inline constexpr std::uint32_t kIdIcon = 0x4E4F4349;
inline constexpr std::uint32_t kIdWebp = 0x50424557;
inline constexpr std::uint32_t kIdAvif = 0x46495641;
inline constexpr std::uint32_t kIdHeif = 0x46494548;
inline constexpr std::uint32_t kIdJxl = 0x004C584A;
inline constexpr std::uint32_t kIdPdf = 0x00464450;
inline constexpr std::uint32_t kIdSvg = 0x00475653;

// The largest width or height an Image can describe (16-bit fields).
inline constexpr int kMaxImageSide = 32767;

// Colour as one number: red + green * 256 + blue * 65536.
constexpr std::int32_t Rgb(int r, int g, int b) { return r | g << 8 | b << 16; }

// Row pitch for a width and depth (24 or 32), in 64 bits.
constexpr std::int64_t PitchFor(std::int64_t width, int depth) {
  return depth == 32 ? width * 4 : (3 * width + 3) / 4 * 4;
}

// Frees pixel memory, which comes from calloc: fresh pages are zero
// without being touched, so a picture claimed far larger than the data
// that fills it costs only the rows actually written.
struct FreePixels {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

// Owned pixel memory: what the platform's bitmap section is elsewhere.
struct Bitmap {
  int width = 0;
  int height = 0;
  int depth = 24;  // 24 or 32
  int pitch = 0;
  std::unique_ptr<std::uint8_t[], FreePixels> data;

  std::uint8_t* Row(int memoryRow) { return data.get() + static_cast<std::int64_t>(memoryRow) * pitch; }
  const std::uint8_t* Row(int memoryRow) const {
    return data.get() + static_cast<std::int64_t>(memoryRow) * pitch;
  }
  std::size_t ByteSize() const { return static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height); }
  // The rows as a writer takes them.
  PixelView View() const {
    return {.data = data.get(), .width = width, .height = height, .pitch = pitch, .bytesPerPixel = depth / 8};
  }
};

// Zero-filled pixel memory, or null when the size is out of range, beyond
// this thread's pixel limit, or the memory cannot be had (with the reason
// recorded). The one place that allocates pixel memory and multiplies width
// by height: pictures, frames, canvases and the readers' working rows.
std::unique_ptr<Bitmap> CreateBitmap(std::int64_t width, std::int64_t height, int depth);

// Zero-filled memory a reader sizes from a picture already allowed (its
// rows before unfiltering, say): from the same place as pixel memory, and
// counted alike. Null, with nothing recorded, when it cannot be had.
using PixelBytes = std::unique_ptr<std::uint8_t[], FreePixels>;
PixelBytes AllocatePixelBytes(std::size_t bytes);

// Lets freed pixel memory serve the next picture instead of going back to
// the system at once. The programs call it first thing; it changes nothing
// a picture holds, only how soon freed memory is returned.
void KeepPixelMemoryForReuse();

// True when a picture of this size may be allocated on this thread: both
// sides 1..32767 and no more pixels than the limit. Otherwise records why
// (too large). Readers whose library allocates for the whole picture ask
// this before they let it.
bool PictureAllowed(std::int64_t width, std::int64_t height);

// The largest picture, in pixels, that loads on the calling thread (a guard
// for untrusted input). Negative, the default, means no limit beyond the
// 32767 sides.
void SetPixelLimit(std::int64_t pixels);
std::int64_t PixelLimit();
// The older name, kept for the fuzz targets and tests that use it.
inline void SetPixelLimitForTesting(std::int64_t pixels) { SetPixelLimit(pixels); }

// Sets the calling thread's pixel limit for a scope and restores it after.
class PixelLimitScope {
 public:
  explicit PixelLimitScope(std::int64_t pixels) : saved_(PixelLimit()) { SetPixelLimit(pixels); }
  ~PixelLimitScope() { SetPixelLimit(saved_); }
  PixelLimitScope(const PixelLimitScope&) = delete;
  PixelLimitScope& operator=(const PixelLimitScope&) = delete;

 private:
  std::int64_t saved_;
};

// A decoded icon, what the platform's icon handle is elsewhere: 32-bit BGRA
// rows top-down, alpha already taken from the colour bitmap or the mask.
struct IconPicture {
  int width = 0;
  int height = 0;
  int depth = 32;  // bit count of the icon's colour bitmap
  std::unique_ptr<Bitmap> pixels;  // 32-bit, width * 4 per row, top row first

  // All rows, top row first (32-bit rows have no padding).
  std::span<const std::uint8_t> Bgra() const {
    return pixels ? std::span<const std::uint8_t>(pixels->data.get(), pixels->ByteSize())
                  : std::span<const std::uint8_t>();
  }
  const std::uint8_t* Pixel(int x, int y) const { return pixels->Row(y) + static_cast<std::ptrdiff_t>(x) * 4; }
};

struct DeepPicture;  // core/deep_picture.h
class FrameSource;   // core/frame_source.h

struct Image {
  std::shared_ptr<Bitmap> bitmap;       // pixel memory (first frame); null for icons
  std::shared_ptr<IconPicture> icon;    // set for icon images only
  // In place of the bitmap when the load asked for deep samples and the
  // source has more than 8 bits a channel (see core/deep_picture.h).
  std::shared_ptr<DeepPicture> deep;
  std::int16_t width = 0;
  std::int16_t height = 0;
  std::int8_t depth = 24;
  std::int8_t originalDepth = 24;
  std::uint32_t decoderId = 0;
  std::int32_t frameCount = 1;
  std::int32_t frameDelay = 0;
  std::int32_t loopCount = 0;  // an animation's plays: 0 for ever
  // The bitmap is the first frame, the others counted only. Every frame
  // again, one at a time, when the load was asked for it (AnimationScope)
  // and the source has two or more.
  std::shared_ptr<FrameSource> animation;
  std::int32_t pageCount = 1;  // pages of the source (multipage TIFF, PDF)
  std::int32_t page = 0;       // the one this is, from 0
  PictureFacts facts;         // profile, metadata, orientation of the source

  // The platform handle as a number: non-zero for a usable image.
  std::intptr_t Handle() const {
    if (bitmap) return reinterpret_cast<std::intptr_t>(bitmap.get());
    if (deep) return reinterpret_cast<std::intptr_t>(deep.get());
    return reinterpret_cast<std::intptr_t>(icon.get());
  }
};

// Direct access to an image's pixel memory, plus the few drawing primitives
// the readers use. Coordinates count rows from the top.
class DrawingContext {
 public:
  explicit DrawingContext(Bitmap& bitmap) : bitmap_(&bitmap) {}

  std::uint8_t* Address() const { return bitmap_->data.get(); }
  int Pitch() const { return bitmap_->pitch; }
  int PixelFormat() const { return bitmap_->depth; }  // 24 or 32, BGR(A), bottom-up
  int Width() const { return bitmap_->width; }
  int Height() const { return bitmap_->height; }
  // Pixel (x, y) with y from the top; null outside the picture.
  std::uint8_t* PixelAt(int x, int y) const;

  // colour: Rgb(); alpha is used by 32-bit images only.
  void Plot(int x, int y, std::int32_t colour, int alpha = 255);
  void Box(int x, int y, int width, int height, std::int32_t colour, int alpha = 255);
  // Draws the image at (x, y), copying all four channels (no blending);
  // a 24-bit source gives opaque pixels. Parts outside are clipped.
  void DrawImage(const Image& source, int x, int y);

 private:
  Bitmap* bitmap_;
};

// The table of images: numbered slots and identifier images, one lock.
// Numbers are small and chosen by the caller (1 = the working image);
// passing kNewImage asks for an identifier, which is what the operation then
// answers. Otherwise operations answer the new image's handle; 0 is failure.
class ImageTable {
 public:
  static constexpr std::int64_t kNewImage = -1;
  static constexpr std::int64_t kAllImages = -1;
  // Identifiers start here so they never meet a number.
  static constexpr std::int64_t kFirstIdentifier = std::int64_t{1} << 40;
  // Numbers beyond this are refused rather than growing the array absurdly.
  static constexpr std::int64_t kMaxNumber = 1 << 20;

  ImageTable();
  ~ImageTable();
  ImageTable(const ImageTable&) = delete;
  ImageTable& operator=(const ImageTable&) = delete;

  // Depth 32 makes a 32-bit image, anything else 24-bit. Fill −1 on a
  // 32-bit image means every byte 0 (transparent black).
  std::int64_t NewImage(std::int64_t number, int width, int height, int depth, std::int32_t fill);
  std::int64_t LoadImageFile(std::int64_t number, const std::string& path);
  std::int64_t DecodeImageMemory(std::int64_t number, const std::uint8_t* bytes, std::int64_t length);
  std::int64_t DecodeImageMemory(std::int64_t number, ByteView bytes) {
    return DecodeImageMemory(number, bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
  // Depth −1: the image's original depth. Answers the writer's result.
  // `options` packs the settings into bits (core/codec.h), unpacked here
  // once; the file appears only when the writer succeeded.
  int SaveImageFile(std::int64_t number, const std::string& path, std::uint32_t encoderId, int options, int depth);
  // The same save with the settings spelled out, into any sink (an output
  // file to be committed by the caller, or memory); the image's facts go
  // with it. Answers the writer's result.
  // `frames`: the image's animation prepared for a writer that animates.
  int EncodeImage(std::int64_t number, std::uint32_t encoderId, const EncodeSettings& settings, ByteSink& sink,
                  FrameFeed* frames = nullptr);
  // Stores a deep picture a reader made (with what its 8-bit image would
  // have said of depth); answers as NewImage. The pixel memory came from
  // the checked allocation already.
  std::int64_t StoreDeepImage(std::int64_t number, std::unique_ptr<DeepPicture> deep, int originalDepth,
                              std::uint32_t decoderId, PictureFacts facts = {});
  // Rows y counted from the top.
  std::int64_t CopyImageRect(std::int64_t source, std::int64_t number, int x, int y, int width, int height);
  void ReleaseImage(std::int64_t number);  // kAllImages releases every image
  void ReleaseAllImages();

  bool IsImage(std::int64_t number) const;
  int ImageWidth(std::int64_t number) const;
  int ImageHeight(std::int64_t number) const;
  int ImageDepth(std::int64_t number) const;
  int ImageOriginalDepth(std::int64_t number) const;
  std::uint32_t ImageDecoderId(std::int64_t number) const;
  int ImageFrameCount(std::int64_t number) const;
  std::intptr_t ImageHandle(std::int64_t number) const;
  // The image itself (for showing or drawing it), or null. Each image is
  // used by one thread at a time; the pointer stays valid until the image
  // is released or replaced.
  std::shared_ptr<const Image> Find(std::int64_t number) const;
  // The same for the steps that change a picture between load and save
  // (turning, colour conversion); they keep its fields in step.
  std::shared_ptr<Image> Edit(std::int64_t number) { return Get(number); }
  // Threads a reader's library may use for the pictures this table
  // decodes: the parallel runner hands each worker's table its share of
  // the spare cores, row by row. 1 unless set.
  void SetCodecThreads(int threads) { codecThreads_.store(threads > 1 ? threads : 1); }
  int CodecThreads() const { return codecThreads_.load(); }
  // Slots of the numbered array (16 at first, grows to number + 16).
  std::size_t NumberedCapacity() const;

  // A drawing context on a bitmap image; none for icons or missing images.
  std::optional<DrawingContext> StartDrawing(std::int64_t number);

 private:
  // DecodeImageMemory, with a way for the reader to give back the source's
  // pages it has read past (null: it may not).
  std::int64_t DecodeSource(std::int64_t number, const std::uint8_t* bytes, std::int64_t length,
                            void (*discard)(void*, std::size_t), void* owner);
  // Stores the image under the number or a new identifier; answers as the
  // operations do. A previous image under the number is released.
  std::int64_t Store(std::int64_t number, std::shared_ptr<Image> image);
  bool Reserve(std::int64_t number);  // releases what the number held
  std::shared_ptr<Image> Get(std::int64_t number) const;
  void ReleaseLocked(std::int64_t number);

  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Image>> numbered_;
  std::map<std::int64_t, std::shared_ptr<Image>> identified_;
  std::int64_t nextIdentifier_ = kFirstIdentifier;
  std::atomic<int> codecThreads_{1};
};

}  // namespace rastello
