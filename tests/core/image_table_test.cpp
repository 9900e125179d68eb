#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/codec.h"
#include "core/frame_source.h"
#include "support/encoded_fixtures.h"
#include "core/failure.h"
#include "core/image.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::TempDir;

// A writer that records what the dispatch hands it.
struct Received {
  int calls = 0;
  bool via32 = false;
  int width = 0, height = 0, pitch = 0, flags = 0, quality = 0, depth = 0;
  std::vector<std::uint8_t> firstRow;
  EncodeSettings settings;
  const PictureFacts* facts = nullptr;
};
Received received;

int Capture(bool via32, const EncodeRequest& request) {
  const PixelView& p = request.pixels;
  received.calls++;
  received.via32 = via32;
  received.width = p.width;
  received.height = p.height;
  received.pitch = p.pitch;
  received.flags = p.bottomUp ? kRowsBottomUp : 0;
  received.quality = request.settings.quality;
  received.depth = request.settings.depth;
  received.settings = request.settings;
  received.facts = request.facts;
  received.firstRow.assign(p.data, p.data + p.width * (via32 ? 4 : 3));
  return 1;
}
int Capture24(const EncodeRequest& request) { return Capture(false, request); }
int Capture32(const EncodeRequest& request) { return Capture(true, request); }

constexpr std::uint32_t kWith32 = 0x32545354;  // test writer with an alpha entry
constexpr std::uint32_t kOnly24 = 0x24545354;  // test writer without one

// A reader for "FRAMES" + frame count byte + index of a frame that fails.
struct FrameState final : ReaderState {
  int decoded = 0;
};
int cleanups = 0;
bool checkSawState = false;  // a check found state it did not make
int FramesCheck(DecoderContext& c) {
  if (c.state) checkSawState = true;
  ByteView s = c.Source();
  if (s.size() < 8 || std::memcmp(s.data(), "FRAMES", 6) != 0) return 0;
  c.width = 2;
  c.height = 1;
  c.depth = 24;
  c.originalDepth = 8;
  c.frameCount = s[6];
  c.state = std::make_unique<FrameState>();
  return 1;
}
int FramesDecode(DecoderContext& c, std::uint8_t* pixels, int, int) {
  auto* st = c.State<FrameState>();
  const int frame = st->decoded++;
  c.frameDelay = 10 * (frame + 1);
  if (frame == c.Source()[7]) return 0;
  pixels[0] = static_cast<std::uint8_t>(frame + 1);
  return 1;
}
// Leaves the state to the load, which drops it after the cleanup.
void FramesCleanup(DecoderContext&) { ++cleanups; }

// A reader that declines every source but leaves state behind, ahead of
// the frames reader.
struct LeftBehind final : ReaderState {};
int LeavesStateCheck(DecoderContext& c) {
  c.state = std::make_unique<LeftBehind>();
  return 0;
}

class ImageTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    RegisterEncoder({kWith32, Capture24, Capture32});
    RegisterEncoder({kOnly24, Capture24, nullptr});
    RegisterDecoder({LeavesStateCheck, FramesDecode, FramesCleanup, 0x5446454C});
    RegisterDecoder({FramesCheck, FramesDecode, FramesCleanup, 0x53454D46});
  }
  void SetUp() override { received = Received{}; }
  ImageTable table;
};

TEST_F(ImageTableTest, NewImageFillsAndTransparentBlack) {
  ASSERT_NE(table.NewImage(1, 3, 2, 24, Rgb(10, 20, 30)), 0);
  auto dc = table.StartDrawing(1);
  ASSERT_TRUE(dc);
  EXPECT_EQ(dc->Pitch(), 12);
  const std::uint8_t* p = dc->PixelAt(2, 1);
  EXPECT_EQ(p[0], 30);  // blue
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 10);  // red

  ASSERT_NE(table.NewImage(2, 2, 2, 32, -1), 0);
  auto dc2 = table.StartDrawing(2);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dc2->Address()[i], 0);
  ASSERT_NE(table.NewImage(3, 1, 1, 32, Rgb(1, 2, 3)), 0);
  const std::uint8_t* q = table.StartDrawing(3)->Address();
  EXPECT_EQ(std::vector<int>(q, q + 4), (std::vector<int>{3, 2, 1, 255}));
  EXPECT_EQ(table.ImageOriginalDepth(3), 32);
  EXPECT_EQ(table.ImageDecoderId(3), 0u);
}

TEST_F(ImageTableTest, NumbersIdentifiersAndGrowth) {
  EXPECT_EQ(table.NumberedCapacity(), 16u);
  ASSERT_NE(table.NewImage(40, 1, 1, 24, 0), 0);
  EXPECT_EQ(table.NumberedCapacity(), 56u);
  const auto a = table.NewImage(ImageTable::kNewImage, 4, 4, 24, 0);
  const auto b = table.NewImage(ImageTable::kNewImage, 5, 5, 24, 0);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(table.ImageWidth(a), 4);
  EXPECT_EQ(table.ImageWidth(b), 5);
  table.ReleaseImage(a);
  EXPECT_FALSE(table.IsImage(a));
  EXPECT_TRUE(table.IsImage(b));
  table.ReleaseImage(ImageTable::kAllImages);
  EXPECT_FALSE(table.IsImage(b));
  EXPECT_FALSE(table.IsImage(40));
  EXPECT_EQ(table.NewImage(-5, 1, 1, 24, 0), 0);
}

TEST_F(ImageTableTest, SizesOutsideTheSixteenBitFieldsAreRefused) {
  EXPECT_EQ(table.NewImage(1, 0, 5, 24, 0), 0);
  EXPECT_EQ(table.NewImage(1, 32768, 1, 24, 0), 0);
  EXPECT_NE(table.NewImage(1, 32767, 1, 24, 0), 0);
}

TEST_F(ImageTableTest, CopyImageRectCountsRowsFromTheTop) {
  ASSERT_NE(table.NewImage(1, 3, 3, 24, 0), 0);
  auto dc = table.StartDrawing(1);
  dc->Plot(1, 0, Rgb(255, 0, 0));  // top row
  dc->Plot(2, 2, Rgb(0, 0, 255));  // bottom row
  ASSERT_NE(table.CopyImageRect(1, 2, 1, 0, 2, 1), 0);
  EXPECT_EQ(table.ImageWidth(2), 2);
  EXPECT_EQ(table.ImageHeight(2), 1);
  const std::uint8_t* p = table.StartDrawing(2)->PixelAt(0, 0);
  EXPECT_EQ(p[2], 255);
  EXPECT_EQ(table.CopyImageRect(1, 3, 2, 2, 2, 2), 0);  // leaves the picture
}

TEST_F(ImageTableTest, SaveDispatchFlattensOntoWhite) {
  ASSERT_NE(table.NewImage(1, 2, 1, 32, -1), 0);
  std::uint8_t* p = table.StartDrawing(1)->Address();
  const std::uint8_t px[8] = {0, 0, 0, 128, 10, 20, 30, 255};
  std::memcpy(p, px, 8);

  // Depth 24 through a writer with an alpha entry: flattened, row flags 2.
  EXPECT_EQ(table.SaveImageFile(1, "x", kWith32, 7, 24), 1);
  EXPECT_FALSE(received.via32);
  EXPECT_EQ(received.firstRow, (std::vector<std::uint8_t>{127, 127, 127, 10, 20, 30}));
  EXPECT_EQ(received.pitch, 8);
  EXPECT_EQ(received.flags, kRowsBottomUp);
  EXPECT_EQ(received.quality, 7);

  // Depth 32 keeps the alpha; a writer without an alpha entry flattens.
  EXPECT_EQ(table.SaveImageFile(1, "x", kWith32, 0, 32), 1);
  EXPECT_TRUE(received.via32);
  EXPECT_EQ(table.SaveImageFile(1, "x", kOnly24, 0, 32), 1);
  EXPECT_FALSE(received.via32);
  EXPECT_EQ(received.depth, 32);

  // Depth -1 is the original depth.
  EXPECT_EQ(table.SaveImageFile(1, "x", kWith32, 0, -1), 1);
  EXPECT_EQ(received.depth, 32);
}

// The packed bits become settings in one place; each writer reads the ones
// that apply to it (0x200: the palette of least error, or lossless).
TEST_F(ImageTableTest, SaveImageFileUnpacksTheOptions) {
  ASSERT_NE(table.NewImage(1, 2, 1, 24, 0), 0);
  struct Case {
    int options, quality;
    bool dither, bestPalette, smallerFiles;
  } cases[] = {
      {7, 7, false, false, false},
      {0x100, 0x100, true, false, false},  // the JPEG writer clamps 256 to 10
      {0x300, 0x300, true, true, false},
      {0x1000 | 4, 4, false, false, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(table.SaveImageFile(1, "x", kOnly24, c.options, 8), 1) << c.options;
    const EncodeSettings& s = received.settings;
    EXPECT_EQ(s.quality, c.quality) << c.options;
    EXPECT_EQ(s.dither, c.dither) << c.options;
    EXPECT_EQ(s.palette == PaletteMethod::Quality, c.bestPalette) << c.options;
    EXPECT_EQ(s.lossless, c.bestPalette) << c.options;
    EXPECT_EQ(s.smallerFiles, c.smallerFiles) << c.options;
    EXPECT_FALSE(s.libraryQuality);
    EXPECT_EQ(s.depth, 8);
  }
}

// The typed entry hands the settings on as they are, with the image's own
// facts, into whatever sink it is given.
TEST_F(ImageTableTest, EncodeImageCarriesSettingsAndFacts) {
  ASSERT_NE(table.NewImage(1, 2, 1, 32, 0), 0);
  table.Edit(1)->facts.exif = {1, 2, 3};
  MemorySink sink;
  const EncodeSettings settings{.depth = -1, .quality = 4, .libraryQuality = 60, .codecThreads = 3};
  EXPECT_EQ(table.EncodeImage(1, kWith32, settings, sink), 1);
  EXPECT_TRUE(received.via32) << "depth -1 is the original depth, 32";
  EXPECT_EQ(received.settings.depth, 32);
  EXPECT_EQ(received.settings.libraryQuality, 60);
  EXPECT_EQ(received.settings.codecThreads, 3);
  EXPECT_EQ(received.facts, &table.Find(1)->facts);
  received = Received{};
  EXPECT_EQ(table.EncodeImage(2, kWith32, settings, sink), 0);
  EXPECT_EQ(received.calls, 0);
}

TEST_F(ImageTableTest, SaveDispatchRefusals) {
  ASSERT_NE(table.NewImage(1, 2, 2, 24, 0), 0);
  struct Case {
    const char* name;
    std::string path;
    std::int64_t number;
    std::uint32_t id;
    int depth;
    int expect;
  } cases[] = {
      {"depth 0", "x", 1, kWith32, 0, 0},       {"depth 3", "x", 1, kWith32, 3, 0},
      {"depth 2 passes", "x", 1, kWith32, 2, 1}, {"depth 16", "x", 1, kWith32, 16, 0},
      {"unknown id", "x", 1, 0x12345678, 24, 0}, {"empty path", "", 1, kWith32, 24, 0},
      {"no image", "x", 9, kWith32, 24, 0},
  };
  for (const Case& c : cases) {
    received = Received{};
    EXPECT_EQ(table.SaveImageFile(c.number, c.path, c.id, 0, c.depth), c.expect) << c.name;
    EXPECT_EQ(received.calls, c.expect) << c.name;
  }
}

TEST_F(ImageTableTest, LoadReplacesAndAFailedLoadLeavesTheNumberEmpty) {
  TempDir dir;
  testing::WriteBytes(dir.File("junk.bin"), testing::ToBytes("nothing anyone reads"));
  ASSERT_NE(table.NewImage(1, 2, 2, 24, 0), 0);
  EXPECT_EQ(table.LoadImageFile(1, dir.File("missing.bin")), 0);
  EXPECT_TRUE(table.IsImage(1));  // a file that cannot be opened leaves it
  EXPECT_EQ(LastFailure().kind, FailureKind::Io);
  EXPECT_EQ(table.LoadImageFile(1, dir.File("junk.bin")), 0);
  EXPECT_FALSE(table.IsImage(1));
  EXPECT_EQ(LastFailure().kind, FailureKind::NoDecoder);
}

TEST_F(ImageTableTest, FramesAreDecodedInOrderAndTheFirstDecides) {
  cleanups = 0;
  const std::uint8_t threeFramesSecondFails[] = {'F', 'R', 'A', 'M', 'E', 'S', 3, 1};
  ASSERT_NE(table.DecodeImageMemory(1, threeFramesSecondFails, 8), 0);
  EXPECT_EQ(cleanups, 1);
  auto image = table.Find(1);
  // Only the first frame is decoded by the load; the others are counted.
  EXPECT_EQ(image->frameCount, 3);
  EXPECT_FALSE(image->animation);
  EXPECT_EQ(image->bitmap->data[0], 1);
  EXPECT_EQ(image->frameDelay, 10);
  EXPECT_EQ(image->originalDepth, 8);
  EXPECT_EQ(image->decoderId, 0x53454D46u);

  const std::uint8_t firstFails[] = {'F', 'R', 'A', 'M', 'E', 'S', 2, 0};
  EXPECT_EQ(table.DecodeImageMemory(1, firstFails, 8), 0);
  EXPECT_EQ(cleanups, 2);
  EXPECT_FALSE(table.IsImage(1));
}

// Asked for, the frames are read again one at a time from a copy of the
// bytes, each with its delay, and the reading stops at a frame that fails.
TEST_F(ImageTableTest, AnimationReadsEveryFrameAgainInOrder) {
  std::vector<std::uint8_t> bytes = {'F', 'R', 'A', 'M', 'E', 'S', 3, 2};
  {
    const AnimationScope wanted(true);
    ASSERT_NE(table.DecodeImageMemory(1, bytes.data(), 8), 0);
  }
  bytes.assign(8, 0);  // the animation holds its own copy
  const std::shared_ptr<FrameSource> frames = table.Find(1)->animation;
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->FrameCount(), 3);
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(frames->Rewind());
    std::int32_t delay = 0;
    for (int f = 0; f < 2; ++f) {
      const std::unique_ptr<Bitmap> frame = frames->Next(delay);
      ASSERT_TRUE(frame) << f;
      EXPECT_EQ(frame->data[0], f + 1);
      EXPECT_EQ(delay, 10 * (f + 1));
    }
    ClearFailure();
    EXPECT_FALSE(frames->Next(delay));  // the third frame fails
    EXPECT_EQ(LastFailure().kind, FailureKind::Corrupt);
  }
  const int before = cleanups;
  table.ReleaseImage(1);
  EXPECT_TRUE(frames->Rewind());
  EXPECT_EQ(cleanups, before + 1);  // the earlier reading was cleaned up
}

// Each reader's check starts without state, and none outlives the load:
// after a decoded source and after one that no reader takes.
TEST_F(ImageTableTest, EachCheckStartsWithoutStateAndNoneOutlivesTheLoad) {
  const std::uint8_t twoFrames[] = {'F', 'R', 'A', 'M', 'E', 'S', 2, 9};
  const std::uint8_t junk[] = {'n', 'o', 't', ' ', 'a', 'n', 'y', ' ', 'f', 'o', 'r', 'm', 'a', 't'};
  for (const ByteView source : {ByteView(twoFrames), ByteView(junk)}) {
    checkSawState = false;
    const bool loaded = table.DecodeImageMemory(1, source.data(), static_cast<std::int64_t>(source.size())) != 0;
    EXPECT_EQ(loaded, source.size() == sizeof twoFrames);
    EXPECT_FALSE(checkSawState);
    EXPECT_FALSE(ThreadDecoderContext().state);
  }
}

std::unique_ptr<IconPicture> TwoByOneIcon(ByteView) {
  auto icon = std::make_unique<IconPicture>();
  icon->width = 2;
  icon->height = 1;
  icon->depth = 4;
  icon->pixels = CreateBitmap(2, 1, 32);
  const std::uint8_t bgra[] = {1, 2, 3, 0, 4, 5, 6, 255};
  std::memcpy(icon->pixels->data.get(), bgra, sizeof bgra);
  return icon;
}

TEST_F(ImageTableTest, IconImagesHaveNoPixelMemory) {
  const IconMaker saved = CurrentIconMaker();
  const std::uint8_t iconDir[] = {0, 0, 1, 0, 1, 0};
  SetIconMaker(nullptr);
  EXPECT_EQ(table.DecodeImageMemory(1, iconDir, 6), 0);
  EXPECT_FALSE(table.IsImage(1));

  SetIconMaker(TwoByOneIcon);
  EXPECT_NE(table.DecodeImageMemory(1, iconDir, 6), 0);
  SetIconMaker(saved);
  EXPECT_EQ(table.ImageDecoderId(1), kIdIcon);
  EXPECT_EQ(table.ImageDepth(1), 4);
  EXPECT_FALSE(table.StartDrawing(1));
  EXPECT_EQ(table.SaveImageFile(1, "x", kWith32, 0, 24), 0);
  EXPECT_EQ(received.calls, 0);

  // Drawn onto a 32-bit image, the icon's alpha comes along.
  ASSERT_NE(table.NewImage(2, 2, 1, 32, Rgb(255, 255, 255)), 0);
  auto dc = table.StartDrawing(2);
  dc->DrawImage(*table.Find(1), 0, 0);
  EXPECT_EQ(std::vector<int>(dc->Address(), dc->Address() + 8), (std::vector<int>{1, 2, 3, 0, 4, 5, 6, 255}));
}

TEST_F(ImageTableTest, DrawImageCopiesAllFourChannels) {
  const auto src = table.NewImage(ImageTable::kNewImage, 2, 1, 32, -1);
  table.StartDrawing(src)->Plot(1, 0, Rgb(9, 8, 7), 40);
  ASSERT_NE(table.NewImage(1, 3, 3, 32, Rgb(255, 255, 255)), 0);
  auto dc = table.StartDrawing(1);
  dc->DrawImage(*table.Find(src), 2, 2);  // clipped at the right
  EXPECT_EQ(std::vector<int>(dc->PixelAt(2, 2), dc->PixelAt(2, 2) + 4), (std::vector<int>{0, 0, 0, 0}));
  dc->DrawImage(*table.Find(src), 0, 0);
  EXPECT_EQ(std::vector<int>(dc->PixelAt(1, 0), dc->PixelAt(1, 0) + 4), (std::vector<int>{7, 8, 9, 40}));
}

// Files of a megabyte and more are read into pages of their own, which the
// PNG and JPEG readers give back as they go: the pixels must be those of
// the same bytes decoded from memory, and a cut file still fails.
TEST(LargeSourceFiles, LoadGivesThePixelsOfTheBytes) {
  constexpr int kWidth = 1100, kHeight = 800;
  std::vector<std::uint8_t> noise(std::size_t{kWidth} * kHeight * 3);
  std::uint32_t seed = 12345;
  for (std::uint8_t& v : noise) {
    seed = seed * 1103515245 + 12345;
    v = static_cast<std::uint8_t>(seed >> 16);
  }
  auto png = [&](bool interlaced) {
    return testing::EncodePng({.width = kWidth, .height = kHeight, .interlaced = interlaced, .rows = noise});
  };
  const struct {
    const char* name;
    testing::Samples file;
  } cases[] = {
      {"png", png(false)},
      {"interlaced png", png(true)},
      {"jpeg", testing::EncodeJpeg(kWidth, kHeight, 3, JCS_RGB, noise)},
      {"progressive jpeg", testing::EncodeJpeg(kWidth, kHeight, 3, JCS_RGB, noise, 100, true)},
  };
  TempDir dir;
  const std::string path = dir.File("large");
  for (const auto& c : cases) {
    ASSERT_GT(c.file.size(), std::size_t{1} << 20) << c.name;
    testing::WriteBytes(path, c.file);
    ImageTable fromFile, fromMemory;
    ASSERT_NE(fromFile.LoadImageFile(1, path), 0) << c.name << ": " << DescribeLastFailure();
    ASSERT_NE(fromMemory.DecodeImageMemory(1, c.file), 0) << c.name;
    const Bitmap& a = *fromFile.Find(1)->bitmap;
    const Bitmap& b = *fromMemory.Find(1)->bitmap;
    ASSERT_EQ(a.pitch, b.pitch) << c.name;
    EXPECT_EQ(std::memcmp(a.data.get(), b.data.get(), static_cast<std::size_t>(a.pitch) * kHeight), 0) << c.name;
    testing::WriteBytes(path, testing::TwoThirds(c.file));
    EXPECT_EQ(fromFile.LoadImageFile(1, path), 0) << c.name;
  }
}

TEST(ByteReaderTest, TruncationIsStickyAndReadsGiveZero) {
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
  ByteReader r(bytes);
  EXPECT_EQ(r.U32le(), 0x04030201u);
  EXPECT_FALSE(r.Truncated());
  EXPECT_EQ(r.U16be(), 0);
  EXPECT_TRUE(r.Truncated());
  EXPECT_EQ(r.U8(), 0);
  ByteReader b(bytes);
  EXPECT_EQ(b.U16be(), 0x0102);
  EXPECT_EQ(b.Bytes(9).size(), 0u);
  EXPECT_TRUE(b.Truncated());
}

}  // namespace
}  // namespace rastello
