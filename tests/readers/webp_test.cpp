// Animated WebP: the reader decodes the first frame straight into its place
// on the canvas; libwebp's own animation decoder is the reference.
#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/image.h"
#include "support/modern_codecs.h"

namespace rastello {
namespace {

using testing::Bytes8;
using testing::Pattern;
using testing::Rgba;

Bytes8 Still(const Rgba& p, bool lossless) {
  std::uint8_t* out = nullptr;
  const std::size_t size = lossless ? WebPEncodeLosslessRGBA(p.pixels.data(), p.width, p.height, p.width * 4, &out)
                                    : WebPEncodeRGBA(p.pixels.data(), p.width, p.height, p.width * 4, 80, &out);
  Bytes8 bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

struct Placed {
  Bytes8 frame;  // a still WebP
  int left = 0, top = 0;  // even, as the format stores them
};

// An animation on a canvas, the frames placed by hand with libwebp's muxer.
Bytes8 Animation(int width, int height, const std::vector<Placed>& frames) {
  WebPMux* mux = WebPMuxNew();
  for (const Placed& f : frames) {
    WebPMuxFrameInfo info{};
    info.bitstream = {f.frame.data(), f.frame.size()};
    info.x_offset = f.left;
    info.y_offset = f.top;
    info.duration = 100;
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_NONE;
    info.blend_method = WEBP_MUX_BLEND;
    WebPMuxPushFrame(mux, &info, 1);
  }
  const WebPMuxAnimParams params{0xFF203040, 0};
  WebPMuxSetAnimationParams(mux, &params);
  WebPMuxSetCanvasSize(mux, width, height);
  WebPData data;
  WebPDataInit(&data);
  Bytes8 bytes;
  if (WebPMuxAssemble(mux, &data) == WEBP_MUX_OK) bytes.assign(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPMuxDelete(mux);
  return bytes;
}

Rgba Loaded(const ImageTable& table) {
  Rgba p;
  const std::shared_ptr<const Image> image = table.Find(1);
  if (!image || !image->bitmap) return p;
  const Bitmap& b = *image->bitmap;
  p.width = b.width, p.height = b.height;
  const int bytes = b.depth / 8;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      const std::uint8_t* px = b.Row(b.height - 1 - y) + x * bytes;
      p.pixels.insert(p.pixels.end(), {px[2], px[1], px[0], bytes == 4 ? px[3] : std::uint8_t{255}});
    }
  return p;
}

TEST(WebpAnimation, FirstFrameIsWhatLibwebpComposes) {
  const struct {
    const char* name;
    Bytes8 file;
  } cases[] = {
      {"whole canvas, lossless", Animation(20, 14, {{Still(Pattern(20, 14, true, 1), true)}, {Still(Pattern(8, 6, true, 2), true), 4, 2}})},
      {"first frame at an offset, lossless", Animation(37, 23, {{Still(Pattern(9, 7, true, 3), true), 6, 10}, {Still(Pattern(37, 23, true), true)}})},
      {"first frame at an offset, lossy with alpha", Animation(30, 30, {{Still(Pattern(11, 13, true, 4), false), 18, 16}})},
      {"first frame in a corner, opaque", Animation(16, 16, {{Still(Pattern(5, 5, false, 5), true), 10, 10}, {Still(Pattern(4, 4, false), true)}})},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.file.empty()) << c.name;
    const Rgba want = testing::DecodeWebp(c.file);
    ASSERT_FALSE(want.pixels.empty()) << c.name;
    ImageTable table;
    ASSERT_NE(table.DecodeImageMemory(1, c.file.data(), static_cast<std::int64_t>(c.file.size())), 0)
        << c.name << ": " << DescribeLastFailure();
    EXPECT_EQ(table.ImageDecoderId(1), kIdWebp);
    const Rgba got = Loaded(table);
    EXPECT_EQ(got.width, want.width) << c.name;
    EXPECT_EQ(got.height, want.height) << c.name;
    if (table.ImageDepth(1) == 24)
      for (std::size_t i = 3; i < want.pixels.size(); i += 4) const_cast<Rgba&>(want).pixels[i] = 255;
    EXPECT_TRUE(got.pixels == want.pixels) << c.name;
  }
}

// The canvas as the file states it bounds what loads: --max-pixels refuses
// a huge canvas before any of it is allocated.
TEST(WebpAnimation, CanvasIsCountedBeforeItIsMade) {
  const Bytes8 file = Animation(16000, 12000, {{Still(Pattern(4, 4, true), true), 100, 100}});
  ASSERT_FALSE(file.empty());
  ImageTable table;
  {
    const PixelLimitScope limit(100'000'000);
    ClearFailure();
    EXPECT_EQ(table.DecodeImageMemory(1, file.data(), static_cast<std::int64_t>(file.size())), 0);
    EXPECT_EQ(LastFailure().kind, FailureKind::TooLarge) << DescribeLastFailure();
  }
}

}  // namespace
}  // namespace rastello
