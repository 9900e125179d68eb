// The geometric edits through the step between load and save, on 8-bit
// and 16-bit pictures alike: small pictures whose every pixel is a letter,
// so a result reads as its layout ("ab/cd").
#include "convert/edits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "convert/prepare_picture.h"
#include "core/deep_picture.h"
#include "core/image.h"
#include "core/picture_edits.h"

namespace rastello {
namespace {

enum class Kind { Bitmap8, Deep16 };

// Letter i is red 10 * i + 5, green 17, blue 200. Deep samples carry a low
// byte of 3 besides, which an 8-bit round trip would lose.
std::int32_t LetterColour(int i) { return Rgb(10 * i + 5, 17, 200); }

// Puts a picture made from `rows` ("abc/def") into the table as image 1.
void Store(ImageTable& table, const std::string& rows, Kind kind) {
  std::vector<std::string> lines(1);
  for (char c : rows) {
    if (c == '/')
      lines.emplace_back();
    else
      lines.back().push_back(c);
  }
  const int w = static_cast<int>(lines[0].size()), h = static_cast<int>(lines.size());
  if (kind == Kind::Bitmap8) {
    ASSERT_NE(table.NewImage(kWorkingImage, w, h, 24, 0), 0);
    std::optional<DrawingContext> dc = table.StartDrawing(kWorkingImage);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) dc->Plot(x, y, LetterColour(lines[y][x] - 'a'));
    return;
  }
  std::unique_ptr<DeepPicture> deep = CreateDeepPicture(w, h, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint16_t* p = deep->Row(y) + x * 3;
      p[0] = static_cast<std::uint16_t>((10 * (lines[y][x] - 'a') + 5) * 256 + 3);
      p[1] = 17 * 256 + 3;
      p[2] = 200 * 256 + 3;
    }
  ASSERT_NE(table.StoreDeepImage(kWorkingImage, std::move(deep), 48, kIdPng), 0);
}

// The letter of a pixel: '.' for the background (white), '_' for a
// transparent one, '?' for anything else.
char Letter(int r, int g, int b, int a) {
  if (a == 0) return '_';
  if (r == 255 && g == 255 && b == 255) return '.';
  if (g != 17 || b != 200 || (r - 5) % 10 != 0) return '?';
  return static_cast<char>('a' + (r - 5) / 10);
}

std::string Layout(const ImageTable& table) {
  const std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  if (!image) return "none";
  std::string text;
  if (image->deep) {
    const DeepPicture& d = *image->deep;
    for (int y = 0; y < d.height; ++y) {
      if (y) text += '/';
      for (int x = 0; x < d.width; ++x) {
        const std::uint16_t* p = d.Row(y) + x * d.channels;
        const int a = d.HasAlpha() ? p[d.channels - 1] : 65535;
        const bool exact = (p[0] & 0xFF) == 3 && (p[1] & 0xFF) == 3 && (p[2] & 0xFF) == 3;
        if (a == 0 || (p[0] == 65535 && p[1] == 65535 && p[2] == 65535))
          text += Letter(p[0] >> 8, p[1] >> 8, p[2] >> 8, a);
        else
          text += exact ? Letter(p[0] >> 8, p[1] >> 8, p[2] >> 8, a) : '?';
      }
    }
    return text;
  }
  const Bitmap& b = *image->bitmap;
  for (int y = 0; y < b.height; ++y) {
    if (y) text += '/';
    for (int x = 0; x < b.width; ++x) {
      const std::uint8_t* p = b.Row(b.height - 1 - y) + x * (b.depth / 8);
      text += Letter(p[2], p[1], p[0], b.depth == 32 ? p[3] : 255);
    }
  }
  return text;
}

JobOptions Options(const EditSpec& edits) {
  JobOptions options;
  options.format = OutputFormat::Png;
  options.depth = 24;
  options.edits = edits;
  return options;
}

struct Prepared {
  bool ok = false;
  std::string layout, reason, notes;
};

Prepared Prepare(const std::string& rows, Kind kind, const JobOptions& options) {
  ImageTable table;
  Store(table, rows, kind);
  Prepared run;
  run.ok = PrepareWorkingImage(table, options, "", &run.reason, &run.notes);
  run.layout = Layout(table);
  return run;
}

EditSpec Edits(const char* crop = nullptr) {
  EditSpec plan;
  if (crop) plan.crop = ParseCropBox(crop);
  return plan;
}

class EditsTest : public ::testing::TestWithParam<Kind> {};

// "abcd/efgh/ijkl": four wide, three high, every pixel different.
constexpr const char* kFixture = "abcd/efgh/ijkl";

TEST_P(EditsTest, EachEditGivesItsLayout) {
  struct Case {
    const char* name;
    EditSpec plan;
    const char* layout;
  };
  const auto with = [](EditSpec plan, auto change) {
    change(plan);
    return plan;
  };
  const Case cases[] = {
      {"crop", Edits("2x2+1+1"), "fg/jk"},
      {"crop at the origin", Edits("3x1"), "abc"},
      {"crop in percent", Edits("50%x34%+50%+66%"), "kl"},
      {"crop clipped", Edits("9x9+3+1"), "h/l"},
      {"rotate 90", with(Edits(), [](EditSpec& s) { s.rotate = 90; }), "iea/jfb/kgc/lhd"},
      {"rotate 180", with(Edits(), [](EditSpec& s) { s.rotate = 180; }), "lkji/hgfe/dcba"},
      {"rotate 270", with(Edits(), [](EditSpec& s) { s.rotate = 270; }), "dhl/cgk/bfj/aei"},
      {"flip horizontal", with(Edits(), [](EditSpec& s) { s.flip = Flip::Horizontal; }), "dcba/hgfe/lkji"},
      {"flip vertical", with(Edits(), [](EditSpec& s) { s.flip = Flip::Vertical; }), "ijkl/efgh/abcd"},
      {"rotate 90 then flip", with(Edits(), [](EditSpec& s) { s.rotate = 90; s.flip = Flip::Horizontal; }),
       "aei/bfj/cgk/dhl"},
      {"ratio centre", with(Edits(), [](EditSpec& s) { s.cropRatio = {1, 1}; }), "abc/efg/ijk"},
      {"ratio east", with(Edits(), [](EditSpec& s) { s.cropRatio = {1, 1}; s.gravity = Gravity::East; }),
       "bcd/fgh/jkl"},
      {"ratio 4:1 south", with(Edits(), [](EditSpec& s) { s.cropRatio = {4, 1}; s.gravity = Gravity::South; }),
       "ijkl"},
      {"pad north-west", with(Edits(), [](EditSpec& s) { s.pad = {{5, 4}}; s.gravity = Gravity::NorthWest; }),
       "abcd./efgh./ijkl./....."},
      {"pad ratio", with(Edits(), [](EditSpec& s) { s.padRatio = {2, 1}; }), ".abcd./.efgh./.ijkl."},
      {"pad smaller cuts", with(Edits(), [](EditSpec& s) { s.pad = {{2, 1}}; }), "fg"},
  };
  for (const Case& c : cases) {
    const Prepared run = Prepare(kFixture, GetParam(), Options(c.plan));
    EXPECT_TRUE(run.ok) << c.name << ": " << run.reason;
    EXPECT_EQ(run.layout, c.layout) << c.name;
  }
}

// One run with every edit, each working on what the one before left:
// crop, trim, the ratio, resize, pad, turn. Resizing blends the letters,
// so the layout is read as picture ('#') and pad ('.').
TEST_P(EditsTest, EditsComeInTheirFixedOrder) {
  EditSpec plan = Edits("5x4+1+0");  // "abcdx/efghx/ijklx/mnopx"
  plan.trim = true;                 // the x column on the right: 4x4
  plan.cropRatio = {2, 1};          // the top half: 4x2
  plan.gravity = Gravity::NorthWest;
  plan.pad = {{4, 2}};              // the 2x1 of the resize at the top left of 4x2
  plan.rotate = 90;
  plan.flip = Flip::Vertical;
  JobOptions options = Options(plan);
  options.resize = *ParseResizeSpec("50%");
  const Prepared run = Prepare("zabcdx/zefghx/zijklx/zmnopx/zxxxxx", GetParam(), options);
  ASSERT_TRUE(run.ok) << run.reason;
  std::string shape = run.layout;
  for (char& c : shape)
    if (c != '.' && c != '/') c = '#';
  // "##../...." turned a quarter clockwise is ".#/.#/../..", then upside down.
  EXPECT_EQ(shape, "../../.#/.#");
}

TEST_P(EditsTest, OnePixelPicturesTakeEveryEdit) {
  EditSpec plan = Edits("1x1");
  plan.trim = true;
  plan.cropRatio = {16, 9};
  plan.gravity = Gravity::Attention;
  plan.padRatio = {1, 2};
  plan.rotate = 270;
  plan.flip = Flip::Horizontal;
  const Prepared run = Prepare("a", GetParam(), Options(plan));
  ASSERT_TRUE(run.ok) << run.reason;
  EXPECT_EQ(run.layout, ".a");  // the 1x2 canvas turned a quarter back, then mirrored
  EditSpec entropy;
  entropy.cropRatio = {3, 1};
  entropy.gravity = Gravity::Entropy;
  EXPECT_EQ(Prepare("a", GetParam(), Options(entropy)).layout, "a");
}

TEST_P(EditsTest, ACropOutsideFailsAndAClippedOneSaysSo) {
  Prepared run = Prepare(kFixture, GetParam(), Options(Edits("2x2+4+0")));
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.reason, "the crop 2x2+4+0 lies outside the 4x3 picture");
  run = Prepare(kFixture, GetParam(), Options(Edits("100%x100%+0+100%")));
  EXPECT_FALSE(run.ok);
  run = Prepare(kFixture, GetParam(), Options(Edits("3x5+2+1")));
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.notes, "crop 3x5+2+1 clipped to 2x2+2+1 of the 4x3 picture");
  EXPECT_EQ(Prepare(kFixture, GetParam(), Options(Edits("2x2"))).notes, "");
}

TEST_P(EditsTest, FillGivesExactlyTheSizeAsked) {
  EditSpec plan;
  plan.fill = true;
  plan.gravity = Gravity::West;
  JobOptions options = Options(plan);
  options.resize = *ParseResizeSpec("1x1");
  EXPECT_EQ(Prepare("aab/aab", GetParam(), options).layout, "a");
  // Never enlarged without --upscale: the ratio's crop alone.
  options.resize = *ParseResizeSpec("20x20");
  EXPECT_EQ(Prepare("aab/aab", GetParam(), options).layout, "aa/aa");
  options.resize.upscale = true;
  const Prepared big = Prepare("aab/aab", GetParam(), options);
  EXPECT_EQ(big.layout.size(), 20u * 21 - 1);
  EXPECT_EQ(big.layout.find_first_not_of("a/"), std::string::npos) << "only the cropped part";
}

// Where the output keeps alpha the pad is transparent; else the background.
TEST_P(EditsTest, PadIsTransparentWhereTheOutputKeepsAlpha) {
  EditSpec plan;
  plan.pad = {{3, 1}};
  JobOptions options = Options(plan);
  options.depth = 32;
  EXPECT_EQ(Prepare("a", GetParam(), options).layout, "_a_");
  options.depth = 24;
  options.background = Rgb(255, 255, 255);
  EXPECT_EQ(Prepare("a", GetParam(), options).layout, ".a.");
}

INSTANTIATE_TEST_SUITE_P(Kinds, EditsTest, ::testing::Values(Kind::Bitmap8, Kind::Deep16),
                         [](const auto& kind) { return kind.param == Kind::Bitmap8 ? "EightBit" : "Deep"; });

TEST(EditsGravityTest, EveryCompassPoint) {
  struct Case {
    Gravity gravity;
    const char* ratioWindow;  // 1:1 of "abc" (wide) and of "a/b/c" (tall)
    const char* padded;       // "a" on a 3x3 canvas
  };
  const Case cases[] = {
      {Gravity::Centre, "b|b", ".../.a./..."},    {Gravity::North, "b|a", ".a./.../..."},
      {Gravity::South, "b|c", ".../.../.a."},     {Gravity::East, "c|b", ".../..a/..."},
      {Gravity::West, "a|b", ".../a../..."},      {Gravity::NorthEast, "c|a", "..a/.../..."},
      {Gravity::NorthWest, "a|a", "a../.../..."}, {Gravity::SouthEast, "c|c", ".../.../..a"},
      {Gravity::SouthWest, "a|c", ".../.../a.."},
      {Gravity::Entropy, "b|b", ".../.a./..."},  // one-pixel windows say nothing: the middle
  };
  for (const Case& c : cases) {
    EditSpec ratio;
    ratio.cropRatio = {1, 1};
    ratio.gravity = c.gravity;
    const std::string windows = Prepare("abc", Kind::Bitmap8, Options(ratio)).layout + "|" +
                                Prepare("a/b/c", Kind::Bitmap8, Options(ratio)).layout;
    EXPECT_EQ(windows, c.ratioWindow) << GravityName(c.gravity);
    EditSpec pad;
    pad.pad = {{3, 3}};
    pad.gravity = c.gravity;
    JobOptions options = Options(pad);
    options.background = Rgb(255, 255, 255);
    EXPECT_EQ(Prepare("a", Kind::Bitmap8, options).layout, c.padded) << GravityName(c.gravity);
  }
}

// A busy, saturated or skin-toned part wins over a flat grey one;
// entropy looks for the most varied part.
TEST(EditsGravityTest, ContentChoosesTheWindow) {
  for (const int busyAt : {0, 200, 400}) {
    std::unique_ptr<Bitmap> flat = CreateBitmap(600, 200, 24);
    std::memset(flat->data.get(), 128, flat->ByteSize());
    std::mt19937 noise(7);
    Bitmap& b = *flat;
    for (int y = 0; y < 200; ++y)
      for (int x = busyAt; x < busyAt + 200; ++x) {
        std::uint8_t* p = b.Row(y) + x * 3;
        // Skin-coloured blotches with sharp edges.
        const bool blotch = ((x / 10) + (y / 10)) % 2 == 0;
        p[0] = blotch ? 110 : static_cast<std::uint8_t>(noise() % 256);
        p[1] = blotch ? 140 : static_cast<std::uint8_t>(noise() % 256);
        p[2] = blotch ? 210 : static_cast<std::uint8_t>(noise() % 256);
      }
    for (InterestMeasure measure : {InterestMeasure::Attention, InterestMeasure::Entropy}) {
      const auto [x, y] = InterestingWindow(b, 200, 200, measure);
      EXPECT_NEAR(x, busyAt, 20) << "busy part at " << busyAt;
      EXPECT_EQ(y, 0);
    }
    std::unique_ptr<DeepPicture> deep = WidenBitmap(b);
    EXPECT_NEAR(InterestingWindow(*deep, 200, 200, InterestMeasure::Attention).first, busyAt, 20);
  }
}

TEST(EditsTrimTest, BordersOfTheCornersColours) {
  struct Case {
    const char* name;
    const char* rows;
    int fuzz;
    const char* trimmed;
  };
  // z and y are border colours; the letters inside are the picture.
  const Case cases[] = {
      {"one colour all round", "zzzzz/zabzz/zcdzz/zzzzz", 0, "ab/cd"},
      {"two colours", "zzzzz/zabyy/zcdyy/yyyyy", 0, "ab/cd"},
      {"picture touching an edge", "abzz/cdzz/zzzz", 0, "ab/cd"},
      {"nothing to trim", "ab/cd", 0, "ab/cd"},
      {"all border: kept whole", "zzz/zzz", 0, "zzz/zzz"},
      {"a one-colour line inside stays", "zzzz/zaaz/zbcz/zzzz", 0, "aa/bc"},
      {"one pixel", "a", 0, "a"},
      {"a colour not at a corner is no border", "zzz/qab/zzz", 0, "qab"},
  };
  for (const Kind kind : {Kind::Bitmap8, Kind::Deep16})
    for (const Case& c : cases) {
      EditSpec plan;
      plan.trim = true;
      plan.trimFuzz = c.fuzz;
      EXPECT_EQ(Prepare(c.rows, kind, Options(plan)).layout, c.trimmed) << c.name;
    }
}

// A scanned border is never quite one colour: the fuzz takes its noise.
TEST(EditsTrimTest, NoisyBordersNeedTheFuzz) {
  std::unique_ptr<Bitmap> scan = CreateBitmap(40, 30, 24);
  std::mt19937 noise(3);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      std::uint8_t* p = scan->Row(29 - y) + x * 3;
      const bool inside = x >= 5 && x < 33 && y >= 4 && y < 26;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(inside ? (x * 7 + y * 3 + c * 50) % 256 : 240 + noise() % 7);
    }
  EXPECT_EQ(TrimmedBox(*scan, 6), (PixelBox{5, 4, 28, 22}));
  EXPECT_EQ(TrimmedBox(*scan, 0), (PixelBox{0, 0, 40, 30}));
  std::unique_ptr<DeepPicture> deep = WidenBitmap(*scan);
  EXPECT_EQ(TrimmedBox(*deep, 6), (PixelBox{5, 4, 28, 22}));
  // Transparent borders match whatever colour they hold.
  std::unique_ptr<Bitmap> clear = CreateBitmap(3, 3, 32);
  clear->Row(0)[0] = 50;                          // transparent, but not black
  std::memset(clear->Row(1) + 4, 255, 4);          // the middle pixel, opaque white
  EXPECT_EQ(TrimmedBox(*clear, 0), (PixelBox{1, 1, 1, 1}));
}

// Cutting in the picture's own memory gives what a copy gives.
TEST(EditsCropTest, InPlaceMatchesACopy) {
  std::mt19937 noise(11);
  for (const int depth : {24, 32})
    for (const PixelBox box : {PixelBox{0, 0, 7, 5}, PixelBox{1, 2, 3, 1}, PixelBox{6, 4, 1, 1}, PixelBox{2, 0, 5, 5}}) {
      std::unique_ptr<Bitmap> picture = CreateBitmap(7, 5, depth);
      for (std::size_t i = 0; i < picture->ByteSize(); ++i) picture->data[i] = static_cast<std::uint8_t>(noise());
      const std::unique_ptr<Bitmap> copy = CropBitmap(*picture, box);
      CropBitmapInPlace(*picture, box);
      ASSERT_EQ(picture->pitch, copy->pitch);
      for (int row = 0; row < box.height; ++row)
        EXPECT_EQ(std::memcmp(picture->Row(row), copy->Row(row), static_cast<std::size_t>(box.width) * depth / 8), 0)
            << depth << " bits, row " << row;
      std::unique_ptr<DeepPicture> deep = WidenBitmap(*CreateBitmap(7, 5, depth));
      for (int y = 0; y < 5; ++y)
        for (std::int64_t i = 0; i < deep->RowSamples(); ++i) deep->Row(y)[i] = static_cast<std::uint16_t>(noise());
      const std::unique_ptr<DeepPicture> deepCopy = CropDeep(*deep, box);
      CropDeepInPlace(*deep, box);
      for (int y = 0; y < box.height; ++y)
        EXPECT_EQ(std::memcmp(deep->Row(y), deepCopy->Row(y), static_cast<std::size_t>(deep->RowSamples()) * 2), 0);
    }
}

// A grey deep picture stays grey on a grey or transparent pad and becomes
// colour on a coloured one; its samples are copied as they are.
TEST(EditsCropTest, DeepGreyPads) {
  std::unique_ptr<DeepPicture> grey = CreateDeepPicture(1, 1, 1);
  grey->Row(0)[0] = 12345;
  struct Case {
    std::int32_t colour;
    bool transparent;
    int channels;
    std::vector<std::uint16_t> samples;  // the picture's pixel, then the pad's
  };
  for (const Case& c : {Case{Rgb(128, 128, 128), false, 1, {12345, 128 * 257}},
                        Case{Rgb(255, 0, 0), false, 3, {12345, 12345, 12345, 65535, 0, 0}},
                        Case{Rgb(255, 0, 0), true, 2, {12345, 65535, 0, 0}}}) {
    const std::unique_ptr<DeepPicture> padded = PadDeep(*grey, 2, 1, 0, 0, c.colour, c.transparent);
    ASSERT_EQ(padded->channels, c.channels);
    EXPECT_EQ(std::vector<std::uint16_t>(padded->Row(0), padded->Row(0) + 2 * c.channels), c.samples);
  }
}

TEST(EditSpecTest, ParsesAndRefuses) {
  struct Good {
    const char* text;
    CropBox box;
  };
  for (const Good& g : {Good{"10x20+3+4", {{10, false}, {20, false}, {3, false}, {4, false}}},
                        Good{"50%x50%+25%+25%", {{50, true}, {50, true}, {25, true}, {25, true}}},
                        Good{"32767x1", {{32767, false}, {1, false}, {0, false}, {0, false}}},
                        Good{"12.5%x7+0%+100%", {{12.5, true}, {7, false}, {0, true}, {100, true}}}}) {
    EXPECT_EQ(ParseCropBox(g.text), g.box) << g.text;
    EXPECT_EQ(ParseCropBox(CropBoxText(g.box)), g.box) << CropBoxText(g.box);
  }
  for (const char* bad : {"", "x", "10", "0x10", "10x0", "-5x5", "5x-5", "5x5+1", "5x5+1+", "5x5-1-1", "5x5+-1+0",
                          "32768x1", "1x1+32768+0", "0%x5", "101%x5", "5x5+101%+0", "a%x5", "5x5+1+1+1", "5X5",
                          " 5x5"})
    EXPECT_FALSE(ParseCropBox(bad)) << "'" << bad << "'";
  EXPECT_EQ(ParseAspectRatio("16:9"), (AspectRatio{16, 9}));
  for (const char* bad : {"0:1", "1:0", "a:b", "16/9", "16:", ":9", "1:2:3", "-1:1", "32768:1", "1.5:1"})
    EXPECT_FALSE(ParseAspectRatio(bad)) << bad;
  for (std::string_view name : GravityNames()) EXPECT_EQ(GravityName(*ParseGravity(name)), name);
  EXPECT_EQ(ParseGravity("center"), Gravity::Centre);
  EXPECT_FALSE(ParseGravity("middle"));
  EXPECT_FALSE(ParseRotation("45"));
  EXPECT_FALSE(ParseRotation("-90"));
  EXPECT_FALSE(ParseFlip("both"));
  EXPECT_FALSE(ParsePadSize("0x5"));
}

TEST(EditSpecTest, SettingsRoundTrip) {
  EditSpec plan;
  EXPECT_EQ(EditSpecFromSettings(EditSettings(plan)), plan);
  plan.crop = ParseCropBox("50%x10+1+25%");
  plan.cropRatio = {16, 9};
  plan.gravity = Gravity::SouthWest;
  plan.fill = true;
  plan.trim = true;
  plan.trimFuzz = 12;
  plan.pad = {{800, 600}};
  plan.rotate = 270;
  plan.flip = Flip::Vertical;
  EXPECT_EQ(EditSpecFromSettings(EditSettings(plan)), plan);
  plan.pad.reset();
  plan.padRatio = {1, 1};
  EXPECT_EQ(EditSpecFromSettings(EditSettings(plan)), plan);
  EXPECT_EQ(EditSpecFromSettings({{"EditRotate", "45"}, {"EditCrop", "0x0"}, {"EditGravity", "up"}}), EditSpec{});
}

TEST(EditSpecTest, OrientationsCompose) {
  // Four quarter turns are none; a turn and its mirror make a transpose.
  EXPECT_EQ(ComposeOrientations(6, 6), 3);
  EXPECT_EQ(ComposeOrientations(3, 3), 1);
  EXPECT_EQ(ComposeOrientations(6, 8), 1);
  EXPECT_EQ(ComposeOrientations(2, 4), 3);
  for (int o = 1; o <= 8; ++o) EXPECT_EQ(ComposeOrientations(o, 1), o);
}

}  // namespace
}  // namespace rastello
