#include "core/deep_picture.h"

#include "core/failure.h"

namespace rastello {
namespace {
thread_local bool deepWanted = false;
}  // namespace

bool DeepSamplesWanted() { return deepWanted; }
DeepSamplesScope::DeepSamplesScope(bool wanted) : saved_(deepWanted) { deepWanted = wanted; }
DeepSamplesScope::~DeepSamplesScope() { deepWanted = saved_; }

std::unique_ptr<DeepPicture> CreateDeepPicture(std::int64_t width, std::int64_t height, int channels,
                                               int significantBits) {
  if (channels < 1 || channels > 4) {
    SetFailure(FailureKind::Unsupported, std::to_string(channels) + " channels");
    return nullptr;
  }
  if (!PictureAllowed(width, height)) return nullptr;
  // Sides are at most 32767, so 64 bits hold the size with room to spare.
  const std::int64_t bytes = width * height * channels * 2;
  auto deep = std::make_unique<DeepPicture>();
  deep->width = static_cast<int>(width);
  deep->height = static_cast<int>(height);
  deep->channels = channels;
  deep->significantBits = significantBits;
  deep->data = AllocatePixelBytes(static_cast<std::size_t>(bytes));
  if (!deep->data) {
    SetFailure(FailureKind::OutOfMemory, "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                             " at 16 bits a channel needs " + std::to_string(bytes >> 20) +
                                             " MiB of pixel memory");
    return nullptr;
  }
  return deep;
}

std::unique_ptr<Bitmap> ReduceToBitmap(const DeepPicture& deep) {
  const bool alpha = deep.HasAlpha();
  std::unique_ptr<Bitmap> bitmap = CreateBitmap(deep.width, deep.height, alpha ? 32 : 24);
  if (!bitmap) return nullptr;
  const int bytes = alpha ? 4 : 3;
  const int n = deep.channels;
  for (int y = 0; y < deep.height; ++y) {
    const std::uint16_t* s = deep.Row(y);
    std::uint8_t* d = bitmap->Row(deep.height - 1 - y);
    for (int x = 0; x < deep.width; ++x, s += n, d += bytes) {
      if (n >= 3) {
        d[0] = ReduceSample(s[2]);
        d[1] = ReduceSample(s[1]);
        d[2] = ReduceSample(s[0]);
      } else {
        d[0] = d[1] = d[2] = ReduceSample(s[0]);
      }
      if (alpha) d[3] = ReduceSample(s[n - 1]);
    }
  }
  return bitmap;
}

std::unique_ptr<DeepPicture> WidenBitmap(const Bitmap& bitmap) {
  const int bytes = bitmap.depth / 8;
  std::unique_ptr<DeepPicture> deep = CreateDeepPicture(bitmap.width, bitmap.height, bytes, 8);
  if (!deep) return nullptr;
  deep->widened = true;
  for (int y = 0; y < bitmap.height; ++y) {
    const std::uint8_t* s = bitmap.Row(bitmap.height - 1 - y);
    std::uint16_t* d = deep->Row(y);
    for (int x = 0; x < bitmap.width; ++x, s += bytes, d += bytes) {
      d[0] = static_cast<std::uint16_t>(s[2] * 257);
      d[1] = static_cast<std::uint16_t>(s[1] * 257);
      d[2] = static_cast<std::uint16_t>(s[0] * 257);
      if (bytes == 4) d[3] = static_cast<std::uint16_t>(s[3] * 257);
    }
  }
  return deep;
}

}  // namespace rastello
