#include <gtest/gtest.h>

#include <algorithm>

#include "support/encoded_fixtures.h"
#include "core/codec.h"
#include "core/frame_source.h"
#include "core/failure.h"
#include "core/image.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace rastello {
namespace {

using testing::EncodeGif;
using testing::GifFrameSpec;
using testing::PixelOf;
using testing::Samples;
using P = std::array<int, 4>;

// 0 black, 1 red, 2 green, 3 blue.
const std::vector<GifColorType> kColours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

Samples Fill(int n, std::uint8_t index) { return Samples(static_cast<std::size_t>(n), index); }

// Every frame as the reader composes it, one after another, through its
// registry entry (a load keeps the first frame's pixels only).
std::vector<std::unique_ptr<Bitmap>> ComposedFrames(const Samples& file) {
  std::vector<std::unique_ptr<Bitmap>> frames;
  const auto gif = std::find_if(Decoders().begin(), Decoders().end(), [](const ImageDecoder& d) { return d.id == kIdGif; });
  if (gif == Decoders().end()) return frames;
  DecoderContext context;
  context.sourceBytes = file.data();
  context.sourceLength = static_cast<std::int32_t>(file.size());
  context.frameCount = 1;
  if (!gif->check(context)) return frames;
  for (int f = 0; f < context.frameCount; ++f) {
    frames.push_back(CreateBitmap(context.width, context.height, 32));
    if (!gif->decode(context, frames.back()->data.get(), frames.back()->pitch, kRowsBottomUp)) frames.back().reset();
  }
  gif->cleanup(context);
  return frames;
}

// Every frame's delay as the load's animation reads the frames again.
std::vector<int> DelaysReadAgain(const Samples& file) {
  const AnimationScope wanted(true);
  ImageTable table;
  std::vector<int> delays;
  if (!table.DecodeImageMemory(1, file)) return delays;
  const std::shared_ptr<FrameSource> source = table.Find(1)->animation;
  std::int32_t delay = 0;
  if (source && source->Rewind())
    while (source->Next(delay)) delays.push_back(delay);
  return delays;
}

P FramePixel(const std::vector<std::unique_ptr<Bitmap>>& frames, std::size_t frame, int x, int y) {
  if (frame >= frames.size() || !frames[frame]) return {-1, -1, -1, -1};
  const std::uint8_t* p = DrawingContext(*frames[frame]).PixelAt(x, y);
  return p ? P{p[0], p[1], p[2], p[3]} : P{-1, -1, -1, -1};
}

// A 4 x 4 screen, background green:
// frame 0 paints it all red and is restored to the background afterwards;
// frame 1 paints the top-left 2 x 2 blue with one see-through pixel, and is
// restored to what was there before it;
// frame 2 paints pixel (3, 3) black.
std::vector<GifFrameSpec> ThreeFrames() {
  return {
      {.width = 4, .height = 4, .indices = Fill(16, 1), .disposal = DISPOSE_BACKGROUND, .delay = 5},
      {.width = 2, .height = 2, .indices = {3, 3, 3, 0}, .disposal = DISPOSE_PREVIOUS, .delay = 7, .transparent = 0},
      {.left = 3, .top = 3, .width = 1, .height = 1, .indices = {0}, .delay = 9},
  };
}

TEST(GifRead, EveryFrameComposedWithDisposals) {
  ImageTable table;
  const Samples file = EncodeGif(4, 4, kColours, 2, ThreeFrames());
  ASSERT_NE(table.DecodeImageMemory(1, file), 0) << DescribeLastFailure();
  EXPECT_EQ(table.ImageDecoderId(1), kIdGif);
  EXPECT_EQ(table.ImageFrameCount(1), 3);
  EXPECT_EQ(table.ImageDepth(1), 32);
  EXPECT_EQ(table.ImageOriginalDepth(1), 8);
  const auto image = table.Find(1);
  EXPECT_EQ(image->frameDelay, 50);
  EXPECT_EQ(image->loopCount, 1);  // no looping block: played once
  EXPECT_FALSE(image->animation);  // not asked for
  EXPECT_EQ(DelaysReadAgain(file), (std::vector<int>{50, 70, 90}));

  const P red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255}, black{0, 0, 0, 255};
  // The image's pixels are the first frame's.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelOf(table, 1, x, y), red);

  const auto frames = ComposedFrames(file);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(FramePixel(frames, 0, 2, 2), red);
  // Frame 1 over the background frame 0 left behind; its see-through
  // pixel shows that background.
  EXPECT_EQ(FramePixel(frames, 1, 0, 0), blue);
  EXPECT_EQ(FramePixel(frames, 1, 1, 1), green);
  EXPECT_EQ(FramePixel(frames, 1, 3, 3), green);
  // Frame 1 undone before frame 2.
  EXPECT_EQ(FramePixel(frames, 2, 0, 0), green);
  EXPECT_EQ(FramePixel(frames, 2, 3, 3), black);
}

// Many small frames on a large screen: the load holds the first frame and
// one frame's data at a time, whatever their number (bench_gif_frames
// measures the memory). Each frame is still composed in turn.
TEST(GifRead, ManyFramesKeepOnlyTheFirstPicture) {
  std::vector<GifFrameSpec> frames;
  for (int i = 0; i < 300; ++i)
    frames.push_back({.left = i % 200, .top = i / 2, .width = 1, .height = 1, .indices = {static_cast<std::uint8_t>(1 + i % 3)},
                      .disposal = i % 2 ? DISPOSE_PREVIOUS : DISPOSAL_UNSPECIFIED, .delay = i});
  const Samples file = EncodeGif(200, 150, kColours, 0, frames);
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, file), 0) << DescribeLastFailure();
  const auto image = table.Find(1);
  EXPECT_EQ(image->frameCount, 300);
  EXPECT_EQ(image->frameDelay, 0);
  const std::vector<int> delays = DelaysReadAgain(file);
  ASSERT_EQ(delays.size(), 300u);
  for (std::size_t f = 1; f < 300; ++f) EXPECT_EQ(delays[f], static_cast<int>(f) * 10);
  EXPECT_EQ(PixelOf(table, 1, 0, 0), (P{0, 0, 255, 255}));
  EXPECT_EQ(PixelOf(table, 1, 1, 0), (P{0, 0, 0, 255}));
  // The even frames stay; the odd ones are undone by the frame after them.
  const auto composed = ComposedFrames(file);
  ASSERT_EQ(composed.size(), 300u);
  EXPECT_EQ(FramePixel(composed, 299, 0, 0), (P{0, 0, 255, 255}));     // frame 0, red
  EXPECT_EQ(FramePixel(composed, 299, 198, 99), (P{0, 0, 255, 255}));   // frame 198, red
  EXPECT_EQ(FramePixel(composed, 299, 197, 98), (P{0, 0, 0, 255}));     // frame 197, undone
  EXPECT_EQ(FramePixel(composed, 299, 99, 149), (P{255, 0, 0, 255}));   // frame 299 itself, blue
}

TEST(GifRead, CanvasStartsTransparentWhenTheFirstFrameSeesThrough) {
  ImageTable table;
  const std::vector<GifFrameSpec> frames = {{.left = 1, .width = 1, .height = 1, .indices = {1}, .transparent = 0}};
  ASSERT_NE(table.DecodeImageMemory(1, EncodeGif(3, 2, kColours, 2, frames)), 0);
  EXPECT_EQ(table.ImageFrameCount(1), 1);
  EXPECT_EQ(PixelOf(table, 1, 0, 0), (P{0, 0, 0, 0}));
  EXPECT_EQ(PixelOf(table, 1, 1, 0), (P{0, 0, 255, 255}));
  // Without a transparent colour the screen's background shows, opaque.
  const std::vector<GifFrameSpec> opaque = {{.left = 1, .width = 1, .height = 1, .indices = {1}}};
  ASSERT_NE(table.DecodeImageMemory(1, EncodeGif(3, 2, kColours, 3, opaque)), 0);
  EXPECT_EQ(PixelOf(table, 1, 2, 1), (P{255, 0, 0, 255}));
}

TEST(GifRead, FramesReachingPastTheScreenAreClipped) {
  const P red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255};
  std::vector<GifFrameSpec> frames = ThreeFrames();
  frames[0].top = 1;   // rows 1..4 of a 4-row screen
  frames[1].left = 3;  // 2 wide from column 3 of 4
  ImageTable table;
  const Samples file = EncodeGif(4, 4, kColours, 2, frames);
  ASSERT_NE(table.DecodeImageMemory(1, file), 0) << DescribeLastFailure();
  EXPECT_EQ(table.ImageFrameCount(1), 3);
  EXPECT_EQ(PixelOf(table, 1, 0, 0), green);
  EXPECT_EQ(PixelOf(table, 1, 0, 1), red);
  EXPECT_EQ(PixelOf(table, 1, 3, 3), red);
  // Frame 1 keeps its on-screen column; its rows stay those of the frame.
  const auto composed = ComposedFrames(file);
  EXPECT_EQ(FramePixel(composed, 1, 3, 0), blue);
  EXPECT_EQ(FramePixel(composed, 1, 3, 1), blue);
  EXPECT_EQ(FramePixel(composed, 1, 2, 0), green);
  EXPECT_EQ(FramePixel(composed, 2, 3, 0), green);
  EXPECT_EQ(FramePixel(composed, 2, 3, 3), (P{0, 0, 0, 255}));
  // A frame wholly off the screen paints nothing and fails nothing.
  frames[1].left = 9;
  const Samples off = EncodeGif(4, 4, kColours, 2, frames);
  ASSERT_NE(table.DecodeImageMemory(1, off), 0) << DescribeLastFailure();
  EXPECT_EQ(FramePixel(ComposedFrames(off), 1, 3, 0), green);
}

// Where the first record after the header and the colour table begins.
std::size_t FirstRecord(const Samples& gif) {
  return 13 + ((gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0u);
}

// Where the second frame's graphic control block begins.
std::size_t SecondFrame(const Samples& gif) {
  const Samples control = {0x21, 0xF9, 0x04};
  auto at = std::search(gif.begin() + static_cast<std::ptrdiff_t>(FirstRecord(gif)) + 1, gif.end(), control.begin(), control.end());
  return static_cast<std::size_t>(at - gif.begin());
}

Samples Spliced(const Samples& gif, std::size_t at, std::size_t drop, const Samples& insert) {
  Samples out(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), insert.begin(), insert.end());
  out.insert(out.end(), gif.begin() + static_cast<std::ptrdiff_t>(at + drop), gif.end());
  return out;
}

// Damage that browsers step over: whole frames before it still load.
TEST(GifRead, ToleratesWhatBrowsersShow) {
  const Samples two = EncodeGif(4, 4, kColours, 2, {ThreeFrames()[0], ThreeFrames()[1]});
  const std::size_t first = FirstRecord(two), end = two.size() - 1;  // the trailer
  ASSERT_EQ(two[end], 0x3B);
  const struct {
    const char* name;
    Samples file;
    int frames;
  } cases[] = {
      {"empty comment first", Spliced(two, first, 0, {0x21, 0xFE, 0x00}), 2},
      {"empty comment between frames", Spliced(two, SecondFrame(two), 0, {0x21, 0xFE, 0x00}), 2},
      {"comment cut short at the end", Spliced(two, end, 1, {0x21, 0xFE, 0x09, 'a', 'b'}), 2},
      {"no trailer", Spliced(two, end, 1, {}), 2},
      {"unknown record at the end", Spliced(two, end, 1, {0x99, 0x01, 0x02}), 2},
  };
  for (const auto& c : cases) {
    ImageTable table;
    ClearFailure();
    ASSERT_NE(table.DecodeImageMemory(1, c.file), 0) << c.name << ": " << DescribeLastFailure();
    EXPECT_EQ(table.ImageFrameCount(1), c.frames) << c.name;
    EXPECT_EQ(PixelOf(table, 1, 0, 0), (P{0, 0, 255, 255})) << c.name;
    EXPECT_EQ(FramePixel(ComposedFrames(c.file), 1, 0, 0), (P{255, 0, 0, 255})) << c.name;
  }
}

TEST(GifBadInput, NoCompleteFrameIsRefused) {
  const Samples one = EncodeGif(4, 4, kColours, 2, {ThreeFrames()[0]});
  const std::size_t first = FirstRecord(one);
  const Samples cases[] = {
      Spliced(one, first, one.size() - first, {0x21, 0xFE, 0x09, 'a'}),   // a cut comment and nothing else
      Spliced(one, first, one.size() - first, {0x3B}),                     // a trailer and no frame
      Samples(one.begin(), one.end() - 4),                                 // the only frame cut short
  };
  for (const Samples& file : cases) {
    ImageTable table;
    ClearFailure();
    EXPECT_EQ(table.DecodeImageMemory(1, file), 0);
    EXPECT_EQ(LastFailure().kind, FailureKind::Corrupt) << DescribeLastFailure();
    EXPECT_FALSE(table.IsImage(1));
  }
}

// Interlaced rows arrive in four passes; ImageMagick made the file and
// holds the picture.
TEST(GifRead, InterlacedFrameMatchesAnIndependentDecoder) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  testing::TempDir dir;
  const std::string path = dir.File("a.gif");
  ASSERT_TRUE(testing::RunTool("convert -size 7x19 gradient:red-blue -interlace GIF " + testing::Quoted(path)));
  const Samples want = testing::MagickRgba(path, dir);
  ASSERT_EQ(want.size(), 7u * 19 * 4);
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, testing::ReadBytes(path)), 0) << DescribeLastFailure();
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 7; ++x) {
      const std::uint8_t* p = want.data() + (y * 7 + x) * 4;
      EXPECT_EQ(PixelOf(table, 1, x, y), (P{p[2], p[1], p[0], p[3]})) << x << "," << y;
    }
}

TEST(GifBadInput, CutFilesFail) {
  Samples indices;
  for (int i = 0; i < 64 * 64; ++i) indices.push_back(static_cast<std::uint8_t>((i * 7919) % 4));
  const Samples file = EncodeGif(64, 64, kColours, 0, {{.width = 64, .height = 64, .indices = indices}});
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, file), 0);
  ClearFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, testing::TwoThirds(file)), 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::Corrupt) << DescribeLastFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, Samples(file.begin(), file.begin() + 13)), 0);
  EXPECT_FALSE(table.IsImage(1));
}

// ---- sloppy files other decoders show ---------------------------------------

// LZW data of nothing but literals, `codeSize` bits wide, cleared before
// the codes would widen; `stopAfter` pixels, then the end code.
Samples Literals(const Samples& indices, int codeSize, std::size_t stopAfter = SIZE_MAX) {
  Samples packed;
  std::uint32_t buffer = 0;
  int held = 0;
  const int bits = codeSize + 1, clear = 1 << codeSize;
  const auto emit = [&](int code) {
    buffer |= static_cast<std::uint32_t>(code) << held;
    for (held += bits; held >= 8; held -= 8, buffer >>= 8) packed.push_back(static_cast<std::uint8_t>(buffer));
  };
  emit(clear);
  int next = clear + 2;
  bool first = true;
  for (std::size_t i = 0; i < indices.size() && i < stopAfter; ++i) {
    if (!first && next == (1 << bits) - 1) {
      emit(clear);
      next = clear + 2;
      first = true;
    }
    emit(indices[i]);
    if (!first) ++next;
    first = false;
  }
  emit(clear + 1);
  if (held) packed.push_back(static_cast<std::uint8_t>(buffer));
  Samples out = {static_cast<std::uint8_t>(codeSize)};
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at), packed.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);
  return out;
}

// A GIF written by hand: 4 x 4 screen, the four colours, background 2.
Samples Screen() {
  Samples out = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x81, 2, 0};
  for (const GifColorType& c : kColours) out.insert(out.end(), {c.Red, c.Green, c.Blue});
  return out;
}
Samples Descriptor(int left, int top, int width, int height) {
  return {0x2C, static_cast<std::uint8_t>(left), 0, static_cast<std::uint8_t>(top), 0,
          static_cast<std::uint8_t>(width), 0, static_cast<std::uint8_t>(height), 0, 0};
}
Samples operator+(Samples a, const Samples& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each case as browsers show it: the first frame, whole, although giflib
// refuses the file.
TEST(GifRead, SloppyFilesOtherDecodersShow) {
  Samples pattern;  // red, green, blue, black, ...
  for (int i = 0; i < 16; ++i) pattern.push_back(static_cast<std::uint8_t>((i + 1) % 4));
  const Samples frame = Descriptor(0, 0, 4, 4) + Literals(pattern, 2);
  const Samples second = Descriptor(1, 1, 2, 2) + Literals(Fill(4, 3), 2);
  const P red{0, 0, 255, 255}, green{0, 255, 0, 255}, black{0, 0, 0, 255};
  Samples cut = Screen() + frame;
  cut.pop_back();  // the data's block terminator, and the trailer, missing
  const struct {
    const char* name;
    Samples file;
    P corner;  // pixel (3, 3) of the first frame
  } cases[] = {
      {"plain", Screen() + frame + Samples{0x3B}, black},
      {"LZW code size 9", Screen() + Descriptor(0, 0, 4, 4) + Literals(pattern, 9) + Samples{0x3B}, black},
      {"LZW code size 11", Screen() + Descriptor(0, 0, 4, 4) + Literals(pattern, 11) + Samples{0x3B}, black},
      {"LZW code size 1", Screen() + Descriptor(0, 0, 4, 4) + Literals(Fill(16, 1), 1) + Samples{0x3B}, red},
      // The pixels the data never reached show the background.
      {"data ends before the last pixels", Screen() + Descriptor(0, 0, 4, 4) + Literals(pattern, 2, 13) + Samples{0x3B},
       green},
      {"cut after the last pixel", cut, black},
      {"control block of the wrong length",
       Screen() + Samples{0x21, 0xF9, 0x05, 0x01, 0, 0, 0, 0, 0} + frame + Samples{0x3B}, black},
      {"second frame cut short", Screen() + frame + Samples(second.begin(), second.end() - 3), black},
      {"second frame of LZW code size 0", Screen() + frame + Descriptor(0, 0, 1, 1) + Samples{0, 1, 0, 0, 0x3B}, black},
      {"second frame with a code not yet in the table",
       Screen() + frame + Descriptor(0, 0, 1, 1) + Samples{2, 1, 0x3F, 0, 0x3B}, black},
  };
  for (const auto& c : cases) {
    ImageTable table;
    ClearFailure();
    ASSERT_NE(table.DecodeImageMemory(1, c.file), 0) << c.name << ": " << DescribeLastFailure();
    EXPECT_EQ(table.ImageFrameCount(1), 1) << c.name;
    EXPECT_EQ(PixelOf(table, 1, 0, 0), red) << c.name;
    EXPECT_EQ(PixelOf(table, 1, 3, 3), c.corner) << c.name;
  }
  // With a good second frame, both count.
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, Screen() + frame + second + Samples{0x3B}), 0);
  EXPECT_EQ(table.ImageFrameCount(1), 2);
}

// Damage inside the only frame still refuses the file.
TEST(GifBadInput, BrokenFirstFrameIsRefused) {
  const Samples cases[] = {
      Screen() + Descriptor(0, 0, 4, 4) + Samples{2, 1, 0x3F, 0, 0x3B},  // a code not in the table
      Screen() + Descriptor(0, 0, 4, 4) + Samples{12, 1, 0, 0, 0x3B},    // LZW code size 12
      Screen() + Descriptor(0, 0, 4, 4) + Samples{2, 9, 0x84},           // data cut before the last pixel
  };
  for (const Samples& file : cases) {
    ImageTable table;
    ClearFailure();
    EXPECT_EQ(table.DecodeImageMemory(1, file), 0);
    EXPECT_EQ(LastFailure().kind, FailureKind::Corrupt) << DescribeLastFailure();
  }
}

}  // namespace
}  // namespace rastello
