// The watermark and sharpening: blending against colours worked out here
// in double precision, where the watermark lands, and what sharpening does
// to an edge and to flat areas; 8-bit and 16-bit pictures alike.
#include "convert/watermark.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "convert/prepare_picture.h"
#include "core/deep_picture.h"
#include "core/image.h"
#include "core/overlay.h"
#include "core/sharpen.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

double Linear(double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); }
double Encoded(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

struct Rgba {
  int r, g, b, a;
};

// "Over" in linear light with premultiplied alpha, samples of `top` levels.
Rgba Reference(Rgba below, Rgba over, double opacity, double top) {
  const double aw = over.a / top * opacity, at = below.a / top;
  const double ao = aw + at * (1 - aw);
  if (aw == 0 || ao == 0) return below;
  const auto mix = [&](int o, int b) {
    const double l = (Linear(o / top) * aw + Linear(b / top) * at * (1 - aw)) / ao;
    return static_cast<int>(std::lround(Encoded(l) * top));
  };
  return {mix(over.r, below.r), mix(over.g, below.g), mix(over.b, below.b), static_cast<int>(std::lround(ao * top))};
}

std::unique_ptr<Bitmap> Filled(int w, int h, int depth, Rgba c) {
  std::unique_ptr<Bitmap> b = CreateBitmap(w, h, depth);
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = b->Row(row) + x * (depth / 8);
      p[0] = static_cast<std::uint8_t>(c.b);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.r);
      if (depth == 32) p[3] = static_cast<std::uint8_t>(c.a);
    }
  return b;
}

Rgba PixelOf(const Bitmap& b, int x, int y) {
  const std::uint8_t* p = b.Row(b.height - 1 - y) + x * (b.depth / 8);
  return {p[2], p[1], p[0], b.depth == 32 ? p[3] : 255};
}

const Rgba kBelow[] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {200, 30, 90, 255}, {12, 240, 128, 128}, {90, 90, 90, 0}};
const Rgba kOver[] = {{255, 0, 0, 255}, {0, 128, 255, 128}, {3, 200, 10, 1}, {250, 250, 250, 0}};
const double kOpacities[] = {1.0, 0.5, 0.07};

TEST(WatermarkTest, BlendsInLinearLightAsTheReference) {
  for (const Rgba& below : kBelow)
    for (const Rgba& over : kOver)
      for (double opacity : kOpacities) {
        const std::unique_ptr<Bitmap> mark = Filled(1, 1, 32, over);
        for (int depth : {24, 32}) {
          if (depth == 24 && below.a != 255) continue;
          std::unique_ptr<Bitmap> target = Filled(1, 1, depth, below);
          DrawOver(*target, *mark, 0, 0, opacity);
          const Rgba want = Reference(below, over, opacity, 255), got = PixelOf(*target, 0, 0);
          const std::string what = std::to_string(below.r) + "," + std::to_string(below.a) + " under " +
                                   std::to_string(over.r) + "," + std::to_string(over.a) + " at " +
                                   std::to_string(opacity) + ", depth " + std::to_string(depth);
          EXPECT_NEAR(got.r, want.r, 1) << what;
          EXPECT_NEAR(got.g, want.g, 1) << what;
          EXPECT_NEAR(got.b, want.b, 1) << what;
          EXPECT_EQ(got.a, want.a) << what;
        }
        // The same at 16 bits: the 8-bit watermark's levels widened.
        std::unique_ptr<DeepPicture> deep = CreateDeepPicture(1, 1, 4);
        std::uint16_t* p = deep->Row(0);
        const Rgba wide{below.r * 257 + (below.r < 255 ? 1 : 0), below.g * 257, below.b * 257, below.a * 257};
        p[0] = static_cast<std::uint16_t>(wide.r);
        p[1] = static_cast<std::uint16_t>(wide.g);
        p[2] = static_cast<std::uint16_t>(wide.b);
        p[3] = static_cast<std::uint16_t>(wide.a);
        DrawOver(*deep, *mark, 0, 0, opacity);
        const Rgba want = Reference(wide, {over.r * 257, over.g * 257, over.b * 257, over.a * 257}, opacity, 65535);
        EXPECT_NEAR(p[0], want.r, 8);
        EXPECT_NEAR(p[1], want.g, 8);
        EXPECT_NEAR(p[2], want.b, 8);
        EXPECT_NEAR(p[3], want.a, 1);
      }
}

TEST(WatermarkTest, OpaqueWatermarkGivesItsOwnLevels) {
  // Every level through linear light and back, at 8 and 16 bits.
  for (int level = 0; level < 256; ++level) {
    EXPECT_EQ(Srgb8Of(LinearOf8(static_cast<std::uint8_t>(level))), level);
    const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(level), 0, 255, 255};
    std::unique_ptr<Bitmap> mark = CreateBitmap(1, 1, 32);
    std::memcpy(mark->Row(0), pixel, 4);
    std::unique_ptr<Bitmap> target = Filled(1, 1, 24, {17, 99, 140, 255});
    DrawOver(*target, *mark, 0, 0, 1.0);
    EXPECT_EQ(PixelOf(*target, 0, 0).b, level);
  }
  for (int level = 0; level < 65536; level += 97)
    EXPECT_NEAR(Srgb16Of(LinearOf16(static_cast<std::uint16_t>(level))), level, 1) << level;
}

TEST(WatermarkTest, Placement) {
  struct Case {
    Gravity gravity;
    int margin;
    int x, y;
  };
  // A 10x5 mark on a 200x100 picture at 20%: 20x10.
  const Case cases[] = {{Gravity::NorthWest, 0, 0, 0},     {Gravity::NorthWest, 7, 7, 7},
                        {Gravity::SouthEast, 10, 170, 80}, {Gravity::Centre, 10, 90, 45},
                        {Gravity::North, 3, 90, 3},        {Gravity::West, 3, 3, 45},
                        {Gravity::SouthWest, 0, 0, 90},    {Gravity::Attention, 10, 90, 45}};
  for (const Case& c : cases) {
    EditSpec plan;
    plan.watermarkSize = 20;
    plan.watermarkGravity = c.gravity;
    plan.watermarkMargin = c.margin;
    const WatermarkLayout l = LayoutWatermark(plan, 10, 5, 200, 100);
    EXPECT_EQ(std::tie(l.width, l.height, l.x, l.y, l.columns, l.rows), std::tuple(20, 10, c.x, c.y, 1, 1))
        << GravityName(c.gravity) << " " << c.margin;
  }
  EditSpec plan;
  plan.watermarkSize = 100;
  plan.watermarkMargin = 20;
  // Larger than the picture: to the short side, then to what the margins leave.
  WatermarkLayout l = LayoutWatermark(plan, 1000, 500, 120, 60);
  EXPECT_EQ(std::tie(l.width, l.height, l.x, l.y), std::tuple(40, 20, 60, 20));
  // A 1x1 picture: one pixel, the margins dropped.
  l = LayoutWatermark(plan, 1000, 500, 1, 1);
  EXPECT_EQ(std::tie(l.width, l.height, l.x, l.y), std::tuple(1, 1, 0, 0));
  plan.watermarkSize = 0.01;
  l = LayoutWatermark(plan, 3, 3, 5, 40);
  EXPECT_EQ(std::tie(l.width, l.height, l.x, l.y), std::tuple(1, 1, 4, 39));
  // Tiles from half a margin in, a margin apart, the last ones cut by the edge.
  plan.watermarkTile = true;
  plan.watermarkSize = 10;
  plan.watermarkMargin = 4;
  l = LayoutWatermark(plan, 10, 5, 200, 100);
  EXPECT_EQ(std::tie(l.width, l.height, l.x, l.y, l.stepX, l.stepY, l.columns, l.rows),
            std::tuple(10, 5, 2, 2, 14, 9, 15, 11));
}

JobOptions MarkOptions(Rgba colour, int w, int h) {
  JobOptions options;
  options.format = OutputFormat::Png;
  options.depth = 32;
  auto mark = std::make_shared<Watermark>();
  mark->pixels = Filled(w, h, 32, colour);
  mark->colour = colour.r != colour.g || colour.g != colour.b;
  options.watermark = mark;
  options.edits.watermark = "mark.png";
  options.edits.watermarkSize = 100;
  options.edits.watermarkMargin = 0;
  return options;
}

// The picture's pixels as '#' where the watermark's black lies, '.' elsewhere.
std::string Marks(const ImageTable& table) {
  const std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  std::string text;
  if (image->deep) {
    const DeepPicture& d = *image->deep;
    for (int y = 0; y < d.height; ++y, text += '/')
      for (int x = 0; x < d.width; ++x) text += d.Row(y)[x * d.channels] == 0 ? '#' : '.';
  } else {
    const Bitmap& b = *image->bitmap;
    for (int y = 0; y < b.height; ++y, text += '/')
      for (int x = 0; x < b.width; ++x) text += PixelOf(b, x, y).r == 0 ? '#' : '.';
  }
  return text;
}

TEST(WatermarkTest, LaidOnTheTurnedPictureAtEitherDepth) {
  for (bool deep : {false, true}) {
    const auto prepared = [deep](int w, int h, const JobOptions& options) {
      ImageTable table;
      if (deep) {
        std::unique_ptr<DeepPicture> grey = CreateDeepPicture(w, h, 1);
        std::fill_n(grey->Row(0), w * h, std::uint16_t{60000});
        table.StoreDeepImage(kWorkingImage, std::move(grey), 48, kIdPng);
      } else {
        table.NewImage(kWorkingImage, w, h, 24, Rgb(250, 250, 250));
      }
      std::string reason;
      EXPECT_TRUE(PrepareWorkingImage(table, options, "", &reason)) << reason;
      if (deep) {
        EXPECT_EQ(table.Find(kWorkingImage)->deep->channels, 1);  // a grey mark keeps it grey
      }
      return Marks(table);
    };
    // Turned to 2x4; a 1x1 black mark at 50% of the short side is one pixel.
    JobOptions options = MarkOptions({0, 0, 0, 255}, 1, 1);
    options.edits.rotate = 90;
    options.edits.watermarkSize = 50;
    options.edits.watermarkGravity = Gravity::SouthWest;
    EXPECT_EQ(prepared(4, 2, options), "../../../#./") << deep;
    options.edits.rotate = 0;
    options.edits.watermarkSize = 20;
    options.edits.watermarkTile = true;
    options.edits.watermarkMargin = 2;
    EXPECT_EQ(prepared(5, 5, options), "...../.#..#/...../...../.#..#/") << deep;
  }
  // A coloured mark makes a grey deep picture colour.
  ImageTable table;
  std::unique_ptr<DeepPicture> grey = CreateDeepPicture(3, 3, 2);
  std::fill_n(grey->Row(0), 18, std::uint16_t{65535});
  ASSERT_NE(table.StoreDeepImage(kWorkingImage, std::move(grey), 64, kIdPng), 0);
  JobOptions options = MarkOptions({255, 0, 0, 255}, 1, 1);
  options.edits.watermarkGravity = Gravity::Centre;
  options.edits.watermarkSize = 34;
  ASSERT_TRUE(PrepareWorkingImage(table, options, "", nullptr));
  const DeepPicture& d = *table.Find(kWorkingImage)->deep;
  ASSERT_EQ(d.channels, 4);
  const std::uint16_t* centre = d.Row(1) + 4;
  EXPECT_EQ(std::vector<int>(centre, centre + 4), (std::vector<int>{65535, 0, 0, 65535}));
  EXPECT_EQ(d.Row(0)[1], 65535);
}

TEST(WatermarkTest, FlattenedAfterTheWatermark) {
  // A transparent picture under a half-covering mark, onto a JPEG's black
  // background: the mark's colour at the mark's alpha over black.
  ImageTable table;
  ASSERT_NE(table.NewImage(kWorkingImage, 2, 2, 32, -1), 0);
  JobOptions options = MarkOptions({255, 255, 255, 128}, 1, 1);
  options.format = OutputFormat::Jpeg;
  options.depth = 24;
  options.background = Rgb(0, 0, 0);
  options.edits.watermarkGravity = Gravity::NorthWest;
  options.edits.watermarkSize = 50;
  ASSERT_TRUE(PrepareWorkingImage(table, options, "", nullptr));
  const Bitmap& b = *table.Find(kWorkingImage)->bitmap;
  ASSERT_EQ(b.depth, 24);
  EXPECT_NEAR(PixelOf(b, 0, 0).r, 128, 1);
  EXPECT_EQ(PixelOf(b, 1, 1).r, 0);
}

TEST(WatermarkTest, FailsToLoadWithTheReason) {
  testing::TempDir dir;
  std::ofstream(dir.File("broken.png"), std::ios::binary) << "\x89PNG\r\n\x1a\nnot really";
  for (const std::string& path : {dir.File("missing.png"), dir.File("broken.png"), dir.File("")}) {
    JobOptions options;
    options.edits.watermark = path;
    std::string reason;
    EXPECT_FALSE(LoadRunWatermark(options, &reason)) << path;
    EXPECT_EQ(reason.rfind("cannot read the watermark '" + path + "': ", 0), 0u) << reason;
    EXPECT_GT(reason.size(), path.size() + 30) << reason;
    // The preparing says the same where no run read it first.
    ImageTable table;
    ASSERT_NE(table.NewImage(kWorkingImage, 2, 2, 24, 0), 0);
    std::string prepared;
    EXPECT_FALSE(PrepareWorkingImage(table, options, "", &prepared));
    EXPECT_EQ(prepared, reason);
  }
  JobOptions none;
  EXPECT_TRUE(LoadRunWatermark(none, nullptr));
  EXPECT_FALSE(none.watermark);
}

TEST(WatermarkTest, LoadsAPictureFileUprightWithAlpha) {
  testing::TempDir dir;
  // A 2x1 PAM: red opaque, green half transparent.
  std::ofstream(dir.File("mark.pam"), std::ios::binary)
      << "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
      << std::string("\xff\x00\x00\xff\x00\xff\x00\x80", 8);
  std::string reason;
  const std::shared_ptr<const Watermark> mark = LoadWatermark(dir.File("mark.pam"), &reason);
  ASSERT_TRUE(mark) << reason;
  ASSERT_EQ(mark->pixels->depth, 32);
  EXPECT_TRUE(mark->colour);
  const Rgba left = PixelOf(*mark->pixels, 0, 0), right = PixelOf(*mark->pixels, 1, 0);
  EXPECT_EQ(std::tie(left.r, left.g, left.b, left.a), std::tuple(255, 0, 0, 255));
  EXPECT_EQ(std::tie(right.r, right.g, right.b, right.a), std::tuple(0, 255, 0, 128));
}

// One row of samples: dark on the left half, light on the right.
std::vector<int> EdgeRow(int width, int dark, int light) {
  std::vector<int> row(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) row[x] = x < width / 2 ? dark : light;
  return row;
}

TEST(SharpenTest, RaisesContrastAtAnEdgeAndLeavesFlatAreas) {
  const int w = 16, h = 5;
  const std::vector<int> edge = EdgeRow(w, 60, 180);
  std::unique_ptr<Bitmap> b = CreateBitmap(w, h, 32);
  std::unique_ptr<DeepPicture> d = CreateDeepPicture(w, h, 3);
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = b->Row(row) + x * 4;
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(edge[x]);
      p[3] = 200;
      std::uint16_t* q = d->Row(row) + x * 3;
      q[0] = static_cast<std::uint16_t>(edge[x] * 257);
      q[1] = static_cast<std::uint16_t>(edge[x] * 257 + 100);
      q[2] = static_cast<std::uint16_t>(edge[x] * 257);
    }
  ASSERT_TRUE(SharpenBitmap(*b, 1.0, 0.8));
  ASSERT_TRUE(SharpenDeep(*d, 1.0, 0.8));
  for (int row = 0; row < h; ++row) {
    const auto at = [&](int x) { return b->Row(row)[x * 4]; };
    EXPECT_LT(at(w / 2 - 1), 60);
    EXPECT_GT(at(w / 2), 180);
    EXPECT_EQ(at(0), 60);
    EXPECT_EQ(at(w - 1), 180);
    EXPECT_EQ(b->Row(row)[w / 2 * 4 + 3], 200);  // alpha untouched
    const std::uint16_t* q = d->Row(row);
    EXPECT_LT(q[(w / 2 - 1) * 3], 60 * 257);
    EXPECT_GT(q[w / 2 * 3], 180 * 257);
    // The same change to every channel: the green's lead stays.
    EXPECT_EQ(q[w / 2 * 3 + 1] - q[w / 2 * 3], 100);
    EXPECT_EQ(q[0], 60 * 257);
    EXPECT_EQ(q[(w - 1) * 3 + 2], 180 * 257);
  }
}

TEST(SharpenTest, TransparentPixelsLendNothing) {
  // Opaque grey beside transparent pixels of any colour: the grey is flat.
  std::unique_ptr<Bitmap> b = Filled(8, 3, 32, {100, 100, 100, 255});
  for (int row = 0; row < 3; ++row)
    for (int x = 0; x < 3; ++x) {
      std::uint8_t* p = b->Row(row) + x * 4;
      p[0] = p[1] = p[2] = 255;
      p[3] = 0;
    }
  ASSERT_TRUE(SharpenBitmap(*b, 2.0, 1.5));
  for (int row = 0; row < 3; ++row)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(b->Row(row)[x * 4], x < 3 ? 255 : 100) << x;
  // A single pixel, and the flat grey of a deep one, stay as they are.
  std::unique_ptr<Bitmap> one = Filled(1, 1, 24, {1, 2, 250, 255});
  ASSERT_TRUE(SharpenBitmap(*one, 5.0, 10.0));
  EXPECT_EQ(PixelOf(*one, 0, 0).r, 1);
  std::unique_ptr<DeepPicture> grey = CreateDeepPicture(3, 40, 2);
  for (int i = 0; i < 3 * 40; ++i) {
    grey->Row(0)[2 * i] = 12345;
    grey->Row(0)[2 * i + 1] = 65535;
  }
  ASSERT_TRUE(SharpenDeep(*grey, 5.0, 3.0));
  for (int i = 0; i < 3 * 40; ++i) EXPECT_EQ(grey->Row(0)[2 * i], 12345);
}

TEST(SharpenTest, ComesAfterTheWatermark) {
  // Sharpening sees the mark's edge: the grey beside it lightens.
  ImageTable table;
  ASSERT_NE(table.NewImage(kWorkingImage, 9, 9, 24, Rgb(128, 128, 128)), 0);
  JobOptions options = MarkOptions({0, 0, 0, 255}, 1, 1);
  options.edits.watermarkGravity = Gravity::Centre;
  options.edits.watermarkSize = 100.0 / 3;
  options.edits.sharpen = true;
  ASSERT_TRUE(PrepareWorkingImage(table, options, "", nullptr));
  const Bitmap& b = *table.Find(kWorkingImage)->bitmap;
  EXPECT_EQ(PixelOf(b, 4, 4).r, 0);  // a 3x3 mark from (3, 3)
  EXPECT_GT(PixelOf(b, 2, 4).r, 128);
  EXPECT_EQ(PixelOf(b, 0, 0).r, 128);
}

TEST(WatermarkTest, SettingsRoundTrip) {
  EditSpec plan;
  plan.watermark = "/logos/mark ü.png";
  plan.watermarkGravity = Gravity::North;
  plan.watermarkSize = 12.5;
  plan.watermarkOpacity = 40;
  plan.watermarkMargin = 0;
  plan.watermarkTile = true;
  plan.sharpen = true;
  plan.sharpenAmount = 1.25;
  plan.sharpenRadius = 0.4;
  EXPECT_TRUE(plan.Any());
  EXPECT_EQ(EditSpecFromSettings(EditSettings(plan)), plan);
  EXPECT_EQ(EditSpecFromSettings({{"EditWatermarkGravity", "attention"}, {"EditWatermarkSize", "0"},
                                  {"EditWatermarkOpacity", "101"}, {"EditWatermarkMargin", "-1"},
                                  {"EditSharpenAmount", "9"}, {"EditSharpenRadius", "0.1"}}),
            EditSpec{});
  EXPECT_EQ(ParseWatermarkSize("15%"), 15);
  EXPECT_EQ(ParseWatermarkSize("15"), 15);
  for (const char* bad : {"", "%", "0%", "100.5%", "-3%", "1e2", "15%%", "a"}) EXPECT_FALSE(ParseWatermarkSize(bad)) << bad;
}

}  // namespace
}  // namespace rastello
