// The GIF writer read back by ImageMagick, and the file's own descriptors.
#include "writers/gif.h"

#include <gtest/gtest.h>

#include "core/codec.h"
#include "core/image.h"
#include "support/encode_call.h"
#include "support/tools.h"
#include "writers/encode_fixtures.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::Picture;
using testing::TempDir;

int Encode(const Picture& p, const std::string& path, int depth, EncodeSettings settings = {}) {
  settings.depth = depth;
  return testing::EncodeFile(p.depth == 32 ? GifEncode32 : GifEncode24, path, testing::ViewOf(p), settings);
}

// The bits of the first frame's local colour table, 0 when there is none.
int LocalTableBits(const Bytes& gif) {
  std::size_t at = 13;
  while (at < gif.size() && gif[at] == 0x21) {  // extensions before the frame
    at += 2;
    while (at < gif.size() && gif[at] != 0) at += gif[at] + 1u;
    ++at;
  }
  if (at + 9 >= gif.size() || gif[at] != 0x2C) return 0;
  const std::uint8_t packed = gif[at + 9];
  return packed & 0x80 ? (packed & 7) + 1 : 0;
}

// `colours` flat blocks of distinct colours, 4 pixels wide.
Picture Blocks(int colours, int depth = 24) {
  Picture p = testing::MakePicture(4 * colours, 5, depth);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int c = x / 4;
      p.Set(x, y, (c * 67) & 255, (c * 29 + 40) & 255, 255 - c * 15);
    }
  return p;
}

TEST(GifWriterTest, EveryDepthAndPaletteMethodDecodesWithTheTableItAsked) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!testing::HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  for (int depth : {1, 2, 4, 8})
    for (PaletteMethod method : {PaletteMethod::Learned, PaletteMethod::Quality})
      for (bool dither : {false, true}) {
        SCOPED_TRACE(std::to_string(depth) + " bits, method " + std::to_string(static_cast<int>(method)) +
                     (dither ? ", dithered" : ""));
        TempDir dir;
        const Picture p = testing::Pattern(23, 17, 24);
        ASSERT_EQ(Encode(p, dir.File("a.gif"), depth, {.dither = dither, .palette = method}), 1);
        const Bytes file = testing::ReadBytes(dir.File("a.gif"));
        ASSERT_GE(file.size(), 13u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
        EXPECT_EQ(LocalTableBits(file), depth);
        EXPECT_EQ(testing::MagickRgba(dir.File("a.gif"), dir).size(), 23u * 17 * 4);
      }
}

// As many colours as the table holds come back exactly, top row first.
TEST(GifWriterTest, FewColoursComeBackExactly) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!testing::HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  struct Case {
    int colours, depth;
    PaletteMethod method;  // the learned network settles near its colours, not on them
  };
  for (const Case c : {Case{16, 4, PaletteMethod::Quality}, Case{40, 8, PaletteMethod::Quality},
                       Case{4, 2, PaletteMethod::Quality}}) {
    SCOPED_TRACE(std::to_string(c.colours) + " colours at " + std::to_string(c.depth));
    TempDir dir;
    Picture p = Blocks(c.colours);
    ASSERT_EQ(Encode(p, dir.File("a.gif"), c.depth, {.palette = c.method}), 1);
    const Bytes rgba = testing::MagickRgba(dir.File("a.gif"), dir);
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(p.width) * p.height * 4);
    int worst = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const std::uint8_t* s = p.At(x, y);
        const std::uint8_t* d = rgba.data() + (static_cast<std::size_t>(y) * p.width + x) * 4;
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(d[k] - s[2 - k]));
        EXPECT_EQ(d[3], 255);
      }
    EXPECT_EQ(worst, 0);
  }
}

// Alpha below 128 is the one transparent entry; opaque pixels never take it,
// even at 1 bit, where it leaves one colour.
TEST(GifWriterTest, TransparencyFromAlphaThroughTheSaveDispatch) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!testing::HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  RegisterGifWriter();
  constexpr int kWidth = 48, kHeight = 24;
  for (int depth : {1, 4, 8})
    for (PaletteMethod method : {PaletteMethod::Learned, PaletteMethod::Quality}) {
      SCOPED_TRACE(std::to_string(depth) + " bits, method " + std::to_string(static_cast<int>(method)));
      TempDir dir;
      Picture p = testing::MakePicture(kWidth, kHeight, 32);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const int band = x / 12;
          const int alpha = band == 0 ? 0 : band == 1 ? (y < 12 ? 127 : 128) : 255;
          // At 1 bit: black on transparent; else magenta, yellow and white.
          if (depth == 1)
            p.Set(x, y, 0, 0, 0, alpha);
          else
            p.Set(x, y, band == 3 ? 0 : 255, band == 2 ? 0 : 255, 255, alpha);
        }
      OutputFileSink out(dir.File("a.gif"));
      const EncodeSettings settings{.depth = depth, .palette = method};
      ASSERT_EQ(EncodeImage(kIdGif, {.pixels = testing::ViewOf(p), .settings = settings, .sink = out}), 1);
      ASSERT_TRUE(out.Commit());
      const Bytes rgba = testing::MagickRgba(dir.File("a.gif"), dir);
      ASSERT_EQ(rgba.size(), std::size_t{kWidth} * kHeight * 4);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
          const std::uint8_t* s = p.At(x, y);
          const std::uint8_t* d = rgba.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
          ASSERT_EQ(d[3], s[3] < 128 ? 0 : 255);
          if (s[3] < 128) continue;
          for (int k = 0; k < 3; ++k) ASSERT_NEAR(d[k], s[2 - k], 8);
        }
    }
}

// Frames one by one, each with its own palette and delay, and the loop count.
TEST(GifWriterTest, FramesAddedOneByOne) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!testing::RunTool("gifsicle --version >/dev/null")) GTEST_SKIP() << "gifsicle is not installed";
  struct Case {
    int loops;
    const char* loopText;
  };
  for (const Case c : {Case{0, "loop forever"}, Case{3, "loop count 3"}, Case{-1, nullptr}}) {
    SCOPED_TRACE(c.loops);
    TempDir dir;
    {
      OutputFileSink out(dir.File("a.gif"));
      ASSERT_TRUE(out.Start());
      GifStream stream;
      ASSERT_TRUE(stream.Open(out, 8, 5, c.loops));
      const Picture frame = Blocks(2);
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(stream.AddFrame(testing::ViewOf(frame), {.depth = 4}, 100 * (i + 1)));
      // A frame of another size than the screen is refused.
      EXPECT_FALSE(stream.AddFrame(testing::ViewOf(Blocks(3)), {.depth = 4}));
      ASSERT_TRUE(stream.Finish());
      ASSERT_TRUE(out.Commit());
    }
    const std::string info = testing::ToolOutput("gifsicle --info " + testing::Quoted(dir.File("a.gif")), dir);
    EXPECT_NE(info.find("3 images"), std::string::npos) << info;
    EXPECT_NE(info.find("delay 0.10s"), std::string::npos) << info;
    EXPECT_NE(info.find("delay 0.30s"), std::string::npos) << info;
    if (c.loopText) {
      EXPECT_NE(info.find(c.loopText), std::string::npos) << info;
    } else {
      EXPECT_EQ(info.find("loop"), std::string::npos) << info;
    }
  }
}

TEST(GifWriterTest, RefusesWhatGifCannotHoldAndLeavesNoFile) {
  TempDir dir;
  const Picture p = testing::Pattern(5, 5, 24);
  for (int depth : {24, 32, 16, 0}) {
    EXPECT_EQ(Encode(p, dir.File("a.gif"), depth), 0) << depth;
    EXPECT_TRUE(dir.List().empty());
  }
  testing::ExpectFailedWritesKeepOldFile([&](const std::string& path) { return Encode(p, path, 8); });
}

}  // namespace
}  // namespace rastello
