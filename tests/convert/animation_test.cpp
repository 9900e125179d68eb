// Animations through the conversion: every frame with its delay and the
// loop count into WebP, AVIF and JPEG XL (read back with the libraries' own
// tools), the first frame of N into still outputs, animated PNG composed
// from its own chunks, and the bad inputs converting what is sound.
#include <gtest/gtest.h>
#include <avif/avif.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "convert/batch.h"
#include "convert/memory_need.h"
#include "convert/prepare_picture.h"
#include "core/failure.h"
#include "core/frame_source.h"
#include "readers/load_picture.h"
#include "support/encoded_fixtures.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::EncodeGif;
using testing::GifFrameSpec;
using testing::Samples;
using testing::TempDir;
using P = std::array<int, 4>;  // blue, green, red, alpha

const std::vector<GifColorType> kColours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// A GIF whose looping block asks for `repeats` plays after the first.
Samples WithLoop(Samples gif, int repeats) {
  const std::size_t table = 13 + 3 * kColours.size();
  const std::uint8_t block[] = {0x21,
                                0xFF,
                                11,
                                'N',
                                'E',
                                'T',
                                'S',
                                'C',
                                'A',
                                'P',
                                'E',
                                '2',
                                '.',
                                '0',
                                3,
                                1,
                                static_cast<std::uint8_t>(repeats),
                                static_cast<std::uint8_t>(repeats >> 8),
                                0};
  gif.insert(gif.begin() + static_cast<std::ptrdiff_t>(table), std::begin(block), std::end(block));
  return gif;
}

// Three whole-screen frames of 8 x 6 in red, green, blue; delays in hundredths.
Samples ThreeFrameGif(const std::vector<int>& delays, int repeats) {
  std::vector<GifFrameSpec> frames;
  for (std::size_t i = 0; i < delays.size(); ++i)
    frames.push_back(
        {.width = 8, .height = 6, .indices = Samples(48, static_cast<std::uint8_t>(i % 3)), .delay = delays[i]});
  return WithLoop(EncodeGif(8, 6, kColours, 0, frames), repeats);
}

// ---- animated PNG, chunk by chunk -----------------------------------------

struct Chunk {
  std::string type;
  Bytes data;
};

void PutBe32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Bytes Assemble(const std::vector<Chunk>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Chunk& c : chunks) {
    PutBe32(out, static_cast<std::uint32_t>(c.data.size()));
    Bytes typed(c.type.begin(), c.type.end());
    typed.insert(typed.end(), c.data.begin(), c.data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    PutBe32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  }
  return out;
}

struct ApngFrameSpec {
  int left = 0, top = 0, width = 1, height = 1;
  P rgba = {0, 0, 0, 255};  // red, green, blue, alpha of every pixel
  int delayNum = 1, delayDen = 10;
  int dispose = 0, blend = 0;
};

Bytes Deflated(const ApngFrameSpec& f) {
  Bytes rows;
  for (int y = 0; y < f.height; ++y) {
    rows.push_back(0);
    for (int x = 0; x < f.width; ++x)
      for (int c : f.rgba) rows.push_back(static_cast<std::uint8_t>(c));
  }
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  Bytes packed(size);
  compress2(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9);
  packed.resize(size);
  return packed;
}

// RGBA chunks of an animation whose first frame is the IDAT picture (or,
// given `hidden`, one whose IDAT picture is that and no frame); the
// sequence numbers run 0, 1, 2, ... over fcTL and fdAT.
std::vector<Chunk> ApngChunks(int width, int height, int plays, const std::vector<ApngFrameSpec>& frames,
                              const ApngFrameSpec* hidden = nullptr) {
  std::vector<Chunk> chunks;
  Bytes ihdr;
  PutBe32(ihdr, static_cast<std::uint32_t>(width));
  PutBe32(ihdr, static_cast<std::uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunks.push_back({"IHDR", ihdr});
  Bytes actl;
  PutBe32(actl, static_cast<std::uint32_t>(frames.size()));
  PutBe32(actl, static_cast<std::uint32_t>(plays));
  chunks.push_back({"acTL", actl});
  std::uint32_t sequence = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const ApngFrameSpec& f = frames[i];
    Bytes fctl;
    PutBe32(fctl, sequence++);
    for (int v : {f.width, f.height, f.left, f.top}) PutBe32(fctl, static_cast<std::uint32_t>(v));
    fctl.insert(fctl.end(), {static_cast<std::uint8_t>(f.delayNum >> 8), static_cast<std::uint8_t>(f.delayNum),
                             static_cast<std::uint8_t>(f.delayDen >> 8), static_cast<std::uint8_t>(f.delayDen),
                             static_cast<std::uint8_t>(f.dispose), static_cast<std::uint8_t>(f.blend)});
    if (i == 0 && hidden) chunks.push_back({"IDAT", Deflated(*hidden)});
    chunks.push_back({"fcTL", fctl});
    const Bytes packed = Deflated(f);
    if (i == 0 && !hidden) {
      chunks.push_back({"IDAT", packed});
    } else {
      Bytes fdat;
      PutBe32(fdat, sequence++);
      fdat.insert(fdat.end(), packed.begin(), packed.end());
      chunks.push_back({"fdAT", fdat});
    }
  }
  chunks.push_back({"IEND", {}});
  return chunks;
}

// 4 x 4: red canvas; a half-transparent blue 2 x 2 over it at (1, 1),
// undone to transparent afterwards; a green pixel at (0, 0) replacing what
// is there, then put back as it was.
std::vector<ApngFrameSpec> ComposedApng() {
  return {{.width = 4, .height = 4, .rgba = {255, 0, 0, 255}, .delayNum = 1, .delayDen = 10},
          {.left = 1,
           .top = 1,
           .width = 2,
           .height = 2,
           .rgba = {0, 0, 255, 128},
           .delayNum = 25,
           .delayDen = 100,
           .dispose = 1,
           .blend = 1},
          {.width = 1, .height = 1, .rgba = {0, 255, 0, 0}, .delayNum = 0, .delayDen = 0, .dispose = 2, .blend = 0},
          {.left = 3, .top = 3, .width = 1, .height = 1, .rgba = {0, 0, 0, 255}, .delayNum = 3, .delayDen = 1000}};
}

// Every frame as the load's animation gives it, with its delay.
struct Frames {
  std::vector<std::unique_ptr<Bitmap>> pictures;
  std::vector<int> delays;
  int loopCount = -1;
  std::string warning;
};

Frames ReadFrames(const Bytes& file) {
  Frames frames;
  const AnimationScope wanted(true);
  ImageTable table;
  if (!table.DecodeImageMemory(1, file.data(), static_cast<std::int64_t>(file.size()))) return frames;
  const std::shared_ptr<const Image> image = table.Find(1);
  frames.loopCount = image->loopCount;
  frames.warning = image->facts.loadWarning;
  if (!image->animation || !image->animation->Rewind()) return frames;
  std::int32_t delay = 0;
  while (std::unique_ptr<Bitmap> picture = image->animation->Next(delay)) {
    frames.pictures.push_back(std::move(picture));
    frames.delays.push_back(delay);
  }
  return frames;
}

P PixelOfFrame(const Frames& frames, std::size_t frame, int x, int y) {
  if (frame >= frames.pictures.size()) return {-1, -1, -1, -1};
  const std::uint8_t* p = DrawingContext(*frames.pictures[frame]).PixelAt(x, y);
  return {p[0], p[1], p[2], frames.pictures[frame]->depth == 32 ? p[3] : 255};
}

TEST(Apng, FramesComposedWithTheirBlendAndDisposeOperations) {
  const Frames frames = ReadFrames(Assemble(ApngChunks(4, 4, 3, ComposedApng())));
  ASSERT_EQ(frames.pictures.size(), 4u) << DescribeLastFailure();
  EXPECT_EQ(frames.loopCount, 3);
  // Delays of num / den seconds; a denominator of 0 stands for 100.
  EXPECT_EQ(frames.delays, (std::vector<int>{100, 250, 0, 3}));
  const P red{0, 0, 255, 255}, clear{0, 0, 0, 0}, black{0, 0, 0, 255};
  EXPECT_EQ(PixelOfFrame(frames, 0, 2, 2), red);
  // Half-transparent blue over red, the rest of the canvas untouched.
  const P over = PixelOfFrame(frames, 1, 1, 1);
  EXPECT_NEAR(over[0], 128, 1);
  EXPECT_NEAR(over[2], 127, 1);
  EXPECT_EQ(over[3], 255);
  EXPECT_EQ(PixelOfFrame(frames, 1, 0, 0), red);
  // Frame 1's area went back to transparent black; frame 2 replaced (0, 0)
  // with its own transparent green instead of blending it.
  EXPECT_EQ(PixelOfFrame(frames, 2, 1, 1), clear);
  EXPECT_EQ(PixelOfFrame(frames, 2, 0, 0), (P{0, 255, 0, 0}));
  // Frame 2 put back the canvas it found.
  EXPECT_EQ(PixelOfFrame(frames, 3, 0, 0), red);
  EXPECT_EQ(PixelOfFrame(frames, 3, 2, 2), clear);
  EXPECT_EQ(PixelOfFrame(frames, 3, 3, 3), black);
}

Chunk& Nth(std::vector<Chunk>& chunks, const char* type, int nth) {
  for (Chunk& c : chunks)
    if (c.type == type && nth-- == 0) return c;
  return chunks.front();
}

// A picture that is not a frame: plain viewers show it, the animation
// starts after it.
TEST(Apng, APictureOutsideTheAnimationIsNoFrame) {
  const ApngFrameSpec white{.width = 4, .height = 4, .rgba = {255, 255, 255, 255}};
  const Bytes file = Assemble(ApngChunks(4, 4, 0, ComposedApng(), &white));
  const Frames frames = ReadFrames(file);
  ASSERT_EQ(frames.pictures.size(), 4u) << DescribeLastFailure();
  EXPECT_EQ(frames.warning, "");
  EXPECT_EQ(PixelOfFrame(frames, 0, 2, 2), (P{0, 0, 255, 255}));
  EXPECT_EQ(PixelOfFrame(frames, 3, 3, 3), (P{0, 0, 0, 255}));
  ImageTable still;
  ASSERT_NE(still.DecodeImageMemory(1, file.data(), static_cast<std::int64_t>(file.size())), 0);
  EXPECT_EQ(testing::PixelOf(still, 1, 2, 2), (P{255, 255, 255, 255}));
  EXPECT_EQ(still.ImageFrameCount(1), 4);
}

// Trouble in the chunks: the frames before it are kept (with a warning),
// nothing is read past it, and an animation left with one frame is a still.
TEST(Apng, BadChunksKeepTheSoundFramesBeforeThem) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<Chunk>&);
    std::size_t frames;  // 0: a still picture
    const char* warning;
  };
  const Case cases[] = {
      {"sequence out of order", [](std::vector<Chunk>& c) { Nth(c, "fdAT", 1).data[3] = 9; }, 2,
       "sequence number 9 where 4 was due"},
      {"fdAT before its fcTL",
       [](std::vector<Chunk>& c) {
         // The second frame's control moved after its data.
         auto control = std::find_if(c.begin(), c.end(), [](const Chunk& k) { return k.type == "fcTL"; }) + 2;
         std::iter_swap(control, control + 1);
       },
       0, "frame data before its frame control"},
      {"frame outside the canvas", [](std::vector<Chunk>& c) { Nth(c, "fcTL", 3).data[15] = 4; }, 3,
       "lies outside the canvas"},
      {"fewer frames than announced", [](std::vector<Chunk>& c) { Nth(c, "acTL", 0).data[3] = 6; }, 4,
       "6 frames announced, 4 found"},
  };
  for (const Case& c : cases) {
    std::vector<Chunk> chunks = ApngChunks(4, 4, 0, ComposedApng());
    c.spoil(chunks);
    const Bytes file = Assemble(chunks);
    const Frames frames = ReadFrames(file);
    ImageTable table;
    ASSERT_NE(table.DecodeImageMemory(1, file.data(), static_cast<std::int64_t>(file.size())), 0) << c.name;
    EXPECT_EQ(frames.pictures.size(), c.frames) << c.name;
    EXPECT_EQ(table.ImageFrameCount(1), c.frames ? static_cast<int>(c.frames) : 1) << c.name;
    if (c.frames) {
      EXPECT_NE(frames.warning.find(c.warning), std::string::npos) << c.name << ": " << frames.warning;
      EXPECT_EQ(PixelOfFrame(frames, 0, 2, 2), (P{0, 0, 255, 255})) << c.name;
    }
  }
}

// ---- through the conversion -------------------------------------------------

RowResult Convert(const std::string& source, const JobOptions& given, const std::string& destination) {
  JobOptions options = given;
  std::filesystem::create_directories(destination);
  options.destination = destination + "/";
  RowResult result;
  const std::atomic<bool> stop{false};
  ConvertBatch({source}, options, 1, stop, [&](std::int64_t, const std::string&, const RowResult& r) { result = r; });
  return result;
}

JobOptions To(OutputFormat format) {
  JobOptions options;
  options.format = format;
  options.depth = 32;
  return options;
}

// What a tool prints, through a file.
std::string Output(const std::string& command) {
  const TempDir dir;
  const std::string out = dir.File("printed.txt");
  if (std::system((command + " > " + testing::Quoted(out) + " 2>&1").c_str()) == -1) return {};
  const Bytes printed = testing::ReadBytes(out);
  return std::string(printed.begin(), printed.end());
}

std::vector<int> Numbers(const std::string& text, const std::string& pattern) {
  std::vector<int> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    found.push_back(std::stoi((*it)[1].str()));
  return found;
}

// What the format's own tool says of a written animation.
struct Timing {
  std::vector<int> delays;
  int plays = -1;  // -1: not said
};

Timing TimingOf(OutputFormat format, const std::string& path) {
  Timing timing;
  if (format == OutputFormat::Webp) {
    const std::string info = Output("webpmux -info " + testing::Quoted(path));
    // No.: width height alpha x_offset y_offset duration ...
    timing.delays = Numbers(info, R"(\n *\d+: +\d+ +\d+ +\w+ +\d+ +\d+ +(\d+))");
    if (const std::vector<int> loop = Numbers(info, R"(Loop Count *: *(\d+))"); !loop.empty()) timing.plays = loop[0];
  } else if (format == OutputFormat::Avif) {
    timing.delays =
        Numbers(Output("avifdec --info " + testing::Quoted(path)), R"(\[duration [0-9.]+ \((\d+) timescales\)\])");
  } else {
    const std::string info = Output("jxlinfo -v " + testing::Quoted(path));
    timing.delays = Numbers(info, R"(duration: (\d+)(?:\.\d+)? ms)");
    if (const std::vector<int> loop = Numbers(info, R"(num_loops: (\d+))"); !loop.empty()) timing.plays = loop[0];
  }
  return timing;
}

// libavif stores the number of plays from 1.0 on; before, sequences play for ever.
constexpr bool kAvifKeepsPlays = AVIF_VERSION >= 1000000;

TEST(Animation, FramesDelaysAndPlaysReachEveryAnimatingWriter) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  TempDir dir;
  testing::WriteBytes(dir.File("loop.gif"), ThreeFrameGif({7, 9, 13}, 2));
  testing::WriteBytes(dir.File("moving.png"), Assemble(ApngChunks(4, 4, 5, ComposedApng())));
  // Animated WebP, AVIF and JPEG XL sources, made by their writers from the GIF.
  for (const OutputFormat format : {OutputFormat::Webp, OutputFormat::Avif, OutputFormat::Jxl}) {
    JobOptions lossless = To(format);
    lossless.lossless = true;
    ASSERT_EQ(Convert(dir.File("loop.gif"), lossless, dir.File("made")).outcome, JobOutcome::Converted);
  }
  struct Source {
    std::string file;
    std::vector<int> delays;
    int plays;
  };
  const Source sources[] = {{dir.File("loop.gif"), {70, 90, 130}, 3},
                            {dir.File("moving.png"), {100, 250, 1, 3}, 5},  // AVIF stores 0 as 1
                            {dir.File("made/loop.webp"), {70, 90, 130}, 3},
                            {dir.File("made/loop.avif"), {70, 90, 130}, kAvifKeepsPlays ? 3 : 0},
                            {dir.File("made/loop.jxl"), {70, 90, 130}, 3}};
  for (const Source& source : sources) {
    for (const OutputFormat format : {OutputFormat::Webp, OutputFormat::Avif, OutputFormat::Jxl}) {
      const std::string out = dir.File("out") + "/" + std::to_string(static_cast<int>(format));
      const RowResult result = Convert(source.file, To(format), out);
      const std::string what = source.file + " as " + std::string(FormatInfo(format).shortName);
      ASSERT_EQ(result.outcome, JobOutcome::Converted) << what << ": " << result.reason;
      EXPECT_EQ(result.framesWritten, static_cast<int>(source.delays.size())) << what;
      EXPECT_EQ(result.sourceFrames, static_cast<int>(source.delays.size())) << what;
      const Timing timing = TimingOf(format, result.outputPath);
      std::vector<int> delays = source.delays;
      if (format != OutputFormat::Avif)
        for (int& d : delays) d = d == 1 ? 0 : d;
      EXPECT_EQ(timing.delays, delays) << what;
      if (timing.plays >= 0) {
        EXPECT_EQ(timing.plays, source.plays) << what;
      }
    }
  }
}

// Each frame goes through the steps the first took: resized, flattened
// onto the background where the output keeps no alpha.
TEST(Animation, EveryFrameIsResizedAndFlattenedAsTheFirst) {
  TempDir dir;
  testing::WriteBytes(dir.File("moving.png"), Assemble(ApngChunks(4, 4, 0, ComposedApng())));
  JobOptions options = To(OutputFormat::Webp);
  options.lossless = true;
  options.depth = 24;
  options.background = Rgb(0, 0, 0);
  options.resize = ResizeSpec{.mode = ResizeMode::Width, .width = 8, .upscale = true};
  const RowResult result = Convert(dir.File("moving.png"), options, dir.File("out"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.width, 8);
  const Frames frames = ReadFrames(testing::ReadBytes(result.outputPath));
  ASSERT_EQ(frames.pictures.size(), 4u);
  for (const auto& picture : frames.pictures) EXPECT_EQ(picture->width, 8);
  // Frame 2's see-through pixel on black, not on white.
  EXPECT_EQ(PixelOfFrame(frames, 2, 0, 0), (P{0, 0, 0, 255}));
  EXPECT_EQ(PixelOfFrame(frames, 0, 4, 4), (P{0, 0, 255, 255}));
}

TEST(Animation, StillsSayTheyHoldTheFirstOfTheFrames) {
  TempDir dir;
  testing::WriteBytes(dir.File("loop.gif"), ThreeFrameGif({7, 9, 13}, 0));
  JobOptions firstOnly = To(OutputFormat::Webp);
  firstOnly.keepAnimation = false;
  for (const JobOptions& options : {To(OutputFormat::Png), To(OutputFormat::Jpeg), firstOnly}) {
    const RowResult result = Convert(dir.File("loop.gif"), options, dir.File("out"));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(result.sourceFrames, 3);
    EXPECT_EQ(result.framesWritten, 1);
    EXPECT_EQ(result.frameNote, "first of 3 frames");
  }
  EXPECT_EQ(ReadFrames(testing::ReadBytes(dir.File("out/loop.webp"))).pictures.size(), 0u);  // a still WebP
  // A single picture says nothing.
  testing::WriteBytes(dir.File("one.gif"), ThreeFrameGif({7}, 0));
  const RowResult one = Convert(dir.File("one.gif"), To(OutputFormat::Webp), dir.File("out"));
  EXPECT_EQ(one.sourceFrames, 0);
  EXPECT_EQ(one.frameNote, "");
}

// 10,000 frames of one pixel with delays of 0: all of them written, the
// delays kept, and the report says what browsers make of them. The pixel
// limit counts every frame held.
TEST(Animation, ManyTinyFramesAndThePixelLimit) {
  TempDir dir;
  std::vector<GifFrameSpec> frames(10000);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i].indices = {static_cast<std::uint8_t>(i % 3)};
  testing::WriteBytes(dir.File("many.gif"), EncodeGif(1, 1, kColours, 0, frames));
  const RowResult result = Convert(dir.File("many.gif"), To(OutputFormat::Webp), dir.File("out"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.framesWritten, 10000);
  EXPECT_EQ(result.frameNote,
            "10000 frames; delays under 20 ms kept as they are (browsers show such frames for 100 ms)");
  const Frames back = ReadFrames(testing::ReadBytes(result.outputPath));
  ASSERT_EQ(back.delays.size(), 10000u);
  EXPECT_EQ(std::count(back.delays.begin(), back.delays.end(), 0), 10000);

  // What each format makes of delays of 0.
  testing::WriteBytes(dir.File("zero.gif"), ThreeFrameGif({0, 0, 0}, 0));
  const std::string browsers = "; delays under 20 ms kept as they are (browsers show such frames for 100 ms)";
  const std::pair<OutputFormat, std::string> notes[] = {
      {OutputFormat::Webp, "3 frames" + browsers},
      {OutputFormat::Avif, "3 frames; delays of 0 ms are stored as 1 ms" + browsers},
      {OutputFormat::Jxl, "3 frames; frames of 0 ms are drawn together with the frame after them" + browsers}};
  for (const auto& [format, note] : notes)
    EXPECT_EQ(Convert(dir.File("zero.gif"), To(format), dir.File("out")).frameNote, note);

  testing::WriteBytes(dir.File("ten.gif"), ThreeFrameGif(std::vector<int>(10, 5), 0));  // 10 frames of 8 x 6
  JobOptions limited = To(OutputFormat::Avif);
  limited.maxPixels = 479;
  const RowResult refused = Convert(dir.File("ten.gif"), limited, dir.File("out"));
  EXPECT_EQ(refused.outcome, JobOutcome::LoadFailed);
  EXPECT_NE(refused.reason.find("10 frames of 8 x 6"), std::string::npos) << refused.reason;
  limited.maxPixels = 480;
  EXPECT_EQ(Convert(dir.File("ten.gif"), limited, dir.File("out")).outcome, JobOutcome::Converted);
  // A still output holds one frame.
  limited.format = OutputFormat::Png;
  limited.maxPixels = 48;
  EXPECT_EQ(Convert(dir.File("ten.gif"), limited, dir.File("out")).outcome, JobOutcome::Converted);
}

// A row that writes every frame is counted with what that holds: the
// frame in hand, the reader's canvas and the writer's own.
TEST(Animation, TheMemoryEstimateCountsWhatAnAnimationHolds) {
  TempDir dir;
  std::vector<GifFrameSpec> frames(2, GifFrameSpec{.width = 1000, .height = 1000, .indices = Samples(1000000, 1)});
  testing::WriteBytes(dir.File("big.gif"), EncodeGif(1000, 1000, kColours, 0, frames));
  const std::uint64_t canvas = 4'000'000;
  JobOptions still = To(OutputFormat::Webp);
  still.keepAnimation = false;
  const std::uint64_t base = EstimateMemoryNeed(dir.File("big.gif"), still);
  EXPECT_GE(EstimateMemoryNeed(dir.File("big.gif"), To(OutputFormat::Webp)), base + 10 * canvas);
  EXPECT_GE(EstimateMemoryNeed(dir.File("big.gif"), To(OutputFormat::Avif)), base + 60 * canvas);
  EXPECT_EQ(EstimateMemoryNeed(dir.File("big.gif"), To(OutputFormat::Png)),
            EstimateMemoryNeed(dir.File("big.gif"), [] {
              JobOptions png = To(OutputFormat::Png);
              png.keepAnimation = false;
              return png;
            }()));
}

// GIF output animates too: frames, delays (in hundredths) and plays kept;
// a frame's transparent pixels do not show the frame before through them.
TEST(Animation, GifOutputKeepsFramesDelaysPlaysAndClearsForTransparency) {
  TempDir dir;
  testing::WriteBytes(dir.File("loop.gif"), ThreeFrameGif({7, 9, 13}, 2));
  JobOptions options = To(OutputFormat::Gif);
  options.depth = 8;
  RowResult result = Convert(dir.File("loop.gif"), options, dir.File("out"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  EXPECT_EQ(result.framesWritten, 3);
  Frames frames = ReadFrames(testing::ReadBytes(result.outputPath));
  ASSERT_EQ(frames.pictures.size(), 3u);
  EXPECT_EQ(frames.delays, (std::vector<int>{70, 90, 130}));
  EXPECT_EQ(frames.loopCount, 3);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint8_t* p = frames.pictures[i]->View().TopRow(0);
    EXPECT_EQ(p[2 - i], 255) << "frame " << i;  // red, green, blue in BGR order
  }
  // Opaque red, then wholly transparent: the second frame must read clear.
  const std::vector<ApngFrameSpec> fading = {{.width = 4, .height = 4, .rgba = {255, 0, 0, 255}},
                                             {.width = 4, .height = 4, .rgba = {0, 0, 0, 0}}};
  testing::WriteBytes(dir.File("fade.png"), Assemble(ApngChunks(4, 4, 0, fading)));
  result = Convert(dir.File("fade.png"), options, dir.File("out"));
  ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
  frames = ReadFrames(testing::ReadBytes(result.outputPath));
  ASSERT_EQ(frames.pictures.size(), 2u);
  EXPECT_EQ(frames.loopCount, 0);
  ASSERT_EQ(frames.pictures[1]->depth, 32);
  EXPECT_EQ(frames.pictures[1]->View().TopRow(0)[3], 0);
}

}  // namespace
}  // namespace rastello
