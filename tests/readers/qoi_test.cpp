#include "readers/qoi.h"
#include "writers/qoi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "core/failure.h"
#include "core/safe_output.h"
#include "support/encode_call.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::Bytes;
using Rgba = std::array<int, 4>;  // red, green, blue, alpha
using PixelFn = std::function<Rgba(int x, int y)>;

// ---------------------------------------------------------------------------
// A second QOI encoder, written straight from the published format
// description: top-down RGBA input, nothing shared with the codec.
Bytes IndependentEncode(const std::vector<Rgba>& px, std::uint32_t width, std::uint32_t height, int channels,
                      int colourspace = 0) {
  Bytes out = {'q', 'o', 'i', 'f'};
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  out.push_back(static_cast<std::uint8_t>(channels));
  out.push_back(static_cast<std::uint8_t>(colourspace));
  std::array<Rgba, 64> seen{};
  Rgba prev = {0, 0, 0, 255};
  int run = 0;
  const auto emitRun = [&] {
    if (run) out.push_back(static_cast<std::uint8_t>(0xC0 | (run - 1)));
    run = 0;
  };
  for (std::size_t i = 0; i < px.size(); ++i) {
    const Rgba p = px[i];
    if (p == prev) {
      if (++run == 62) emitRun();
      continue;
    }
    emitRun();
    const int pos = (p[0] * 3 + p[1] * 5 + p[2] * 7 + p[3] * 11) % 64;
    if (seen[static_cast<std::size_t>(pos)] == p) {
      out.push_back(static_cast<std::uint8_t>(pos));
    } else {
      seen[static_cast<std::size_t>(pos)] = p;
      const auto wrap = [](int d) { return static_cast<int>(static_cast<std::int8_t>(d & 0xFF)); };
      const int dr = wrap(p[0] - prev[0]), dg = wrap(p[1] - prev[1]), db = wrap(p[2] - prev[2]);
      const int rg = wrap(dr - dg), bg = wrap(db - dg);
      if (p[3] != prev[3]) {
        out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]),
                               static_cast<std::uint8_t>(p[2]), static_cast<std::uint8_t>(p[3])});
      } else if (dr > -3 && dr < 2 && dg > -3 && dg < 2 && db > -3 && db < 2) {
        out.push_back(static_cast<std::uint8_t>(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2)));
      } else if (dg > -33 && dg < 32 && rg > -9 && rg < 8 && bg > -9 && bg < 8) {
        out.push_back(static_cast<std::uint8_t>(0x80 | (dg + 32)));
        out.push_back(static_cast<std::uint8_t>((rg + 8) << 4 | (bg + 8)));
      } else {
        out.insert(out.end(), {0xFE, static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]),
                               static_cast<std::uint8_t>(p[2])});
      }
    }
    prev = p;
  }
  emitRun();
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

// ---------------------------------------------------------------------------
// Pictures in pixel memory: BGR(A), bottom-up, padded rows.

struct Rows {
  int width, height, bpp, pitch;
  Bytes bytes;
  std::uint8_t* At(int x, int y) {
    return bytes.data() + static_cast<std::size_t>((height - 1 - y) * pitch + x * bpp);
  }
};

// Padding bytes get 0xAB so a codec reading them shows up.
Rows MakeRows(int width, int height, int bpp, const PixelFn& fn) {
  const int pitch = bpp == 4 ? width * 4 : (width * 3 + 3) / 4 * 4;
  Rows rows{width, height, bpp, pitch, Bytes(static_cast<std::size_t>(pitch * height), 0xAB)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgba c = fn(x, y);
      std::uint8_t* p = rows.At(x, y);
      p[0] = static_cast<std::uint8_t>(c[2]);
      p[1] = static_cast<std::uint8_t>(c[1]);
      p[2] = static_cast<std::uint8_t>(c[0]);
      if (bpp == 4) p[3] = static_cast<std::uint8_t>(c[3]);
    }
  return rows;
}

std::vector<Rgba> TopDown(int width, int height, bool alpha, const PixelFn& fn) {
  std::vector<Rgba> px;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      Rgba c = fn(x, y);
      if (!alpha) c[3] = 255;
      px.push_back(c);
    }
  return px;
}

Bytes EncodeRows(const Rows& rows) {
  return QoiEncodeToMemory(rows.bytes.data(), rows.width, rows.height, rows.pitch, kRowsBottomUp, rows.bpp);
}

// A mix that reaches every chunk kind: runs, repeats, small and large
// steps, alpha changes.
Rgba Busy(int x, int y) {
  const int i = y * 37 + x;
  switch (i % 7) {
    case 0: return {10, 20, 30, 255};
    case 1: return {11, 19, 31, 255};
    case 2: return {11 + (i & 15), 25 + (i & 15), 28 + (i & 7), 255};
    case 3: return {(i * 53) & 255, (i * 91) & 255, (i * 17) & 255, 255};
    case 4: return {(i * 53) & 255, (i * 91) & 255, (i * 17) & 255, (i * 29) & 255};
    default: return {200, 100, 50, x < 3 ? 255 : 128};
  }
}

Rgba PixelOf(ImageTable& table, int x, int y) {
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  if (!dc) return {-1, -1, -1, -1};
  const std::uint8_t* p = dc->PixelAt(x, y);
  if (!p) return {-1, -1, -1, -1};
  return {p[2], p[1], p[0], dc->PixelFormat() == 32 ? p[3] : 255};
}

void ExpectPicture(ImageTable& table, int width, int height, bool alpha, const PixelFn& fn) {
  ASSERT_TRUE(table.IsImage(1));
  ASSERT_EQ(table.ImageWidth(1), width);
  ASSERT_EQ(table.ImageHeight(1), height);
  ASSERT_EQ(table.ImageDepth(1), alpha ? 32 : 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      Rgba want = fn(x, y);
      if (!alpha) want[3] = 255;
      ASSERT_EQ(PixelOf(table, x, y), want) << "at " << x << "," << y;
    }
}

Bytes Header(std::uint32_t width, std::uint32_t height, int channels) {
  return IndependentEncode({}, width, height, channels);  // header + end marker only
}

Bytes HeaderOnly(std::uint32_t width, std::uint32_t height, int channels) {
  Bytes b = Header(width, height, channels);
  b.resize(14);
  return b;
}


// Counts the chunks of each kind in an encoded file.
struct ChunkCounts {
  int rgb = 0, rgba = 0, index = 0, diff = 0, luma = 0, run = 0;
};
ChunkCounts CountChunks(const Bytes& file) {
  ChunkCounts n;
  for (std::size_t p = 14; p + 8 < file.size();) {
    const std::uint8_t op = file[p];
    if (op == 0xFE) ++n.rgb, p += 4;
    else if (op == 0xFF) ++n.rgba, p += 5;
    else if ((op & 0xC0) == 0x00) ++n.index, p += 1;
    else if ((op & 0xC0) == 0x40) ++n.diff, p += 1;
    else if ((op & 0xC0) == 0x80) ++n.luma, p += 2;
    else ++n.run, p += 1;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Reading

struct BadFile {
  const char* name;
  Bytes bytes;
};

class QoiRefused : public ::testing::TestWithParam<BadFile> {};

TEST_P(QoiRefused, LoadsNothing) {
  ImageTable table;
  EXPECT_EQ(table.DecodeImageMemory(1, GetParam().bytes), 0);
  EXPECT_FALSE(table.IsImage(1));
}

Bytes Cut(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

Bytes WithByte(Bytes b, std::size_t at, std::uint8_t v) {
  b[at] = v;
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Qoi, QoiRefused,
    ::testing::Values(BadFile{"under_14_bytes", Cut(HeaderOnly(2, 2, 4), 13)},
                      BadFile{"wrong_magic", WithByte(Header(2, 2, 4), 3, 'g')},
                      BadFile{"zero_width", Header(0, 2, 4)}, BadFile{"zero_height", Header(2, 0, 4)},
                      BadFile{"channels_0", Header(2, 2, 0)}, BadFile{"channels_1", Header(2, 2, 1)},
                      BadFile{"channels_5", Header(2, 2, 5)}, BadFile{"width_2_31", Header(0x80000000u, 1, 3)},
                      BadFile{"height_all_ones", Header(1, 0xFFFFFFFFu, 3)},
                      BadFile{"width_32768", Header(32768, 1, 4)}),
    [](const ::testing::TestParamInfo<BadFile>& p) { return std::string(p.param.name); });

TEST(QoiRead, RefusalsSayWhy) {
  ImageTable table;
  const Bytes five = Header(2, 2, 5);
  ClearFailure();
  EXPECT_EQ(table.DecodeImageMemory(1, five), 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::Unsupported);
  EXPECT_NE(LastFailure().detail.find("5 channels"), std::string::npos) << LastFailure().detail;
  ClearFailure();
  const Bytes huge = Header(40000, 2, 3);
  EXPECT_EQ(table.DecodeImageMemory(1, huge), 0);
  EXPECT_EQ(LastFailure().kind, FailureKind::TooLarge);
}

// A stream that ends before its last pixel, or without its end marker,
// is a cut file: nothing loads, and the reason says so.
TEST(QoiRead, CutStreamsFailAsTruncated) {
  const Bytes marker = {0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes whole = IndependentEncode(TopDown(9, 7, true, Busy), 9, 7, 4);
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"HeaderOnly", HeaderOnly(3, 2, 4), "without its end marker"},
      {"NoChunks", Header(3, 2, 4), "ends after 0 of 6 pixels"},
      // RGB, DIFF: two of nine pixels.
      {"ChunksStopEarly", testing::Concat(testing::Concat(HeaderOnly(3, 3, 3), {0xFE, 10, 20, 30, 0x40 | 3 << 4 | 2 << 2 | 1}), marker),
       "ends after 2 of 9 pixels"},
      // An RGBA chunk whose bytes run into the end marker.
      {"ChunkIntoTheMarker", testing::Concat(testing::Concat(HeaderOnly(1, 1, 4), {0xFF, 1, 2}), marker), "of 1 pixels"},
      {"MarkerCut", Cut(whole, whole.size() - 1), "without its end marker"},
      {"MarkerMissing", Cut(whole, whole.size() - 8), "without its end marker"},
      {"Half", Cut(whole, whole.size() / 2), "without its end marker"},
      {"HalfWithAMarker", testing::Concat(Cut(whole, 14 + 40), marker), "pixels"},
  };
  for (const Case& c : cases) {
    ImageTable table;
    ClearFailure();
    EXPECT_EQ(table.DecodeImageMemory(1, c.file), 0) << c.name;
    EXPECT_FALSE(table.IsImage(1)) << c.name;
    EXPECT_EQ(LastFailure().kind, FailureKind::Truncated) << c.name;
    EXPECT_NE(LastFailure().detail.find(c.reason), std::string::npos) << c.name << ": " << LastFailure().detail;
  }
  // Every prefix fails; the whole file, and trailing bytes before the marker, load.
  for (std::size_t size = 14; size < whole.size(); ++size) {
    ImageTable table;
    EXPECT_EQ(table.DecodeImageMemory(1, Cut(whole, size)), 0) << size;
  }
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, whole), 0);
  ExpectPicture(table, 9, 7, true, Busy);
  Bytes padded = Cut(whole, whole.size() - 8);
  padded.insert(padded.end(), {0x12, 0x34});
  padded.insert(padded.end(), marker.begin(), marker.end());
  ASSERT_NE(table.DecodeImageMemory(1, padded), 0);
  ExpectPicture(table, 9, 7, true, Busy);
}

TEST(QoiRead, EveryChunkUpdatesTheIndex) {
  // The start pixel enters the index only through the RUN chunk.
  const unsigned blackHash = 255 * 11 % 64;
  Bytes file = HeaderOnly(4, 1, 4);
  file.insert(file.end(), {0xC0, 0xFF, 10, 20, 30, 40, static_cast<std::uint8_t>(blackHash), 0x00});
  file.insert(file.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, file), 0);
  EXPECT_EQ(PixelOf(table, 0, 0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(PixelOf(table, 1, 0), (Rgba{10, 20, 30, 40}));
  EXPECT_EQ(PixelOf(table, 2, 0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(PixelOf(table, 3, 0), (Rgba{0, 0, 0, 0}));  // entry 0 was never written
}

TEST(QoiRead, DecodesTheIndependentEncodersFiles) {
  struct Case {
    int width, height, channels;
  };
  for (const Case c : {Case{1, 1, 3}, Case{7, 5, 3}, Case{33, 9, 4}, Case{5, 130, 4}}) {
    const bool alpha = c.channels == 4;
    const Bytes file =
        IndependentEncode(TopDown(c.width, c.height, alpha, Busy), static_cast<std::uint32_t>(c.width),
                        static_cast<std::uint32_t>(c.height), c.channels);
    ImageTable table;
    ASSERT_NE(table.DecodeImageMemory(1, file), 0);
    ExpectPicture(table, c.width, c.height, alpha, Busy);
    EXPECT_EQ(table.ImageOriginalDepth(1), c.channels * 8);
  }
}

TEST(QoiRead, ColourspaceByteChangesNothing) {
  const std::vector<Rgba> px = TopDown(9, 4, true, Busy);
  for (int colourspace : {1, 0x5A, 0xFF}) {
    ImageTable table;
    ASSERT_NE(table.DecodeImageMemory(1, IndependentEncode(px, 9, 4, 4, colourspace)), 0);
    ExpectPicture(table, 9, 4, true, Busy);
  }
}

TEST(QoiRead, FillsBottomUpRowsAndLeavesPaddingAlone) {
  const Bytes file = IndependentEncode(TopDown(5, 3, false, Busy), 5, 3, 3);
  DecoderContext context;
  context.sourceBytes = file.data();
  context.sourceLength = static_cast<std::int32_t>(file.size());
  context.fromMemory = 1;
  ASSERT_EQ(QoiCheck(context), 1);
  ASSERT_EQ(context.depth, 24);
  Rows rows = MakeRows(5, 3, 3, [](int, int) { return Rgba{1, 1, 1, 255}; });  // pitch 16, 1 padding byte
  ASSERT_EQ(QoiDecode(context, rows.bytes.data(), rows.pitch, kRowsBottomUp), 1);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const Rgba want = TopDown(5, 3, false, Busy)[static_cast<std::size_t>(y * 5 + x)];
      const std::uint8_t* p = rows.At(x, y);
      EXPECT_EQ((Rgba{p[2], p[1], p[0], 255}), want);
    }
    EXPECT_EQ(rows.At(0, y)[15], 0xAB);
  }
}

// ---------------------------------------------------------------------------
// Writing

TEST(QoiWrite, RunsStopAt62) {
  // 100 black pixels then white: black equals the start pixel, so the file
  // opens with RUN 62, RUN 38, then white as a DIFF of -1 each way.
  Rows rows = MakeRows(101, 1, 3, [](int x, int) { return x < 100 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255}; });
  Bytes want = HeaderOnly(101, 1, 3);
  want.insert(want.end(), {0xFD, 0xE5, 0x55, 0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(EncodeRows(rows), want);
}

TEST(QoiWrite, ChunkChoiceAtTheRangeLimits) {
  // The first pixel (100, 100, 100) is an RGB chunk; the second one's chunk
  // is the case.
  struct Case {
    Rgba second;
    Bytes chunk;
  };
  const Case cases[] = {
      {{98, 101, 99, 255}, {0x4D}},                      // DIFF at -2 / +1 / -1
      {{102, 100, 100, 255}, {0xA0, 0xA8}},              // dr 2 leaves DIFF
      {{68, 68, 68, 255}, {0x80, 0x88}},                 // dg -32
      {{131, 131, 131, 255}, {0xBF, 0x88}},              // dg 31
      {{67, 67, 67, 255}, {0xFE, 67, 67, 67}},           // dg -33
      {{132, 132, 132, 255}, {0xFE, 132, 132, 132}},     // dg 32
      {{107, 100, 92, 255}, {0xA0, 0xF0}},               // dr-dg 7, db-dg -8
      {{108, 100, 100, 255}, {0xFE, 108, 100, 100}},     // dr-dg 8
      {{100, 100, 91, 255}, {0xFE, 100, 100, 91}},       // db-dg -9
      {{100, 100, 100, 254}, {0xFF, 100, 100, 100, 254}},  // alpha differs
      {{100, 100, 100, 255}, {0xC0}},                    // equal: a run, flushed at the end
  };
  for (const Case& c : cases) {
    const Rows rows = MakeRows(2, 1, 4, [&](int x, int) { return x == 0 ? Rgba{100, 100, 100, 255} : c.second; });
    Bytes want = HeaderOnly(2, 1, 4);
    want.insert(want.end(), {0xFE, 100, 100, 100});
    want.insert(want.end(), c.chunk.begin(), c.chunk.end());
    want.insert(want.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(EncodeRows(rows), want) << c.second[0] << "," << c.second[1] << "," << c.second[2];
  }
  // A pixel seen before comes back as INDEX, before any other choice.
  const Rgba seq[] = {{100, 100, 100, 255}, {101, 100, 100, 255}, {100, 100, 100, 255}};
  const Rows rows = MakeRows(3, 1, 3, [&](int x, int) { return seq[x]; });
  Bytes want = HeaderOnly(3, 1, 3);
  want.insert(want.end(), {0xFE, 100, 100, 100, 0x7A, (100 * 3 + 100 * 5 + 100 * 7 + 255 * 11) % 64, 0, 0, 0, 0,
                           0, 0, 0, 1});
  EXPECT_EQ(EncodeRows(rows), want);
}

TEST(QoiWrite, RunReachingTheLastPixelIsWrittenWithPaddedRows) {
  for (int bpp : {3, 4}) {
    Rows rows = MakeRows(3, 2, bpp, [](int, int) { return Rgba{7, 7, 7, 255}; });
    Bytes want = HeaderOnly(3, 2, bpp);
    // LUMA dg 7, then the five repeats as one run.
    want.insert(want.end(), {0x80 | 39, 0x88, 0xC0 | 4, 0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(EncodeRows(rows), want) << bpp;
  }
}

TEST(QoiWrite, SameBytesAsTheIndependentEncoder) {
  struct Case {
    int width, height, bpp;
  };
  for (const Case c : {Case{1, 1, 3}, Case{7, 5, 3}, Case{130, 3, 3}, Case{33, 9, 4}, Case{5, 31, 4}}) {
    const Rows rows = MakeRows(c.width, c.height, c.bpp, Busy);
    const Bytes want = IndependentEncode(TopDown(c.width, c.height, c.bpp == 4, Busy),
                                       static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height),
                                       c.bpp);
    EXPECT_EQ(EncodeRows(rows), want) << c.width << "x" << c.height << "x" << c.bpp;
  }
}

// Pictures larger than one piece of output: a run crosses the border of
// the first two pieces, the file and the memory form agree byte for byte.
TEST(QoiWrite, LargePicturesGoOutInPiecesWithTheSameBytes) {
  const PixelFn banded = [](int x, int y) { return y >= 95 && y < 140 ? Rgba{7, 8, 9, 255} : Busy(x, y); };
  testing::TempDir dir;
  for (const int bpp : {3, 4}) {
    const Rows rows = MakeRows(2001, 330, bpp, banded);
    const Bytes want = IndependentEncode(TopDown(rows.width, rows.height, bpp == 4, banded), 2001, 330, bpp);
    EXPECT_EQ(EncodeRows(rows), want) << bpp;
    const std::string path = dir.File("large.qoi");
    const PixelView view{.data = rows.bytes.data(),
                         .width = rows.width,
                         .height = rows.height,
                         .pitch = rows.pitch,
                         .bytesPerPixel = bpp};
    ASSERT_EQ(testing::EncodeFile(QoiEncode, path, view, {.depth = bpp * 8}), 1);
    EXPECT_EQ(testing::ReadBytes(path), want) << bpp;
  }
}

TEST(QoiWrite, TwentyFourBitSourcesNeverWriteAlpha) {
  const Rows rows = MakeRows(40, 12, 3, Busy);
  const Bytes file = EncodeRows(rows);
  ASSERT_GT(file.size(), 22u);
  EXPECT_EQ(file[12], 3);
  const ChunkCounts n = CountChunks(file);
  EXPECT_EQ(n.rgba, 0);
  EXPECT_GT(n.rgb, 0);
  EXPECT_GT(n.index + n.diff + n.luma + n.run, 0);
  const ChunkCounts withAlpha = CountChunks(EncodeRows(MakeRows(40, 12, 4, Busy)));
  EXPECT_GT(withAlpha.rgba, 0);
}

// The picture goes through SaveImageFile and comes back through the
// registry: row order and alpha survive.
TEST(QoiWrite, RoundTripThroughSaveAndLoad) {
  testing::TempDir dir;
  for (int depth : {24, 32})
    for (int width : {1, 3, 5, 7, 64}) {
      ImageTable table;
      ASSERT_NE(table.NewImage(1, width, 6, depth, 0), 0);
      {
        std::optional<DrawingContext> dc = table.StartDrawing(1);
        for (int y = 0; y < 6; ++y)
          for (int x = 0; x < width; ++x) {
            const Rgba c = Busy(x, y);
            std::uint8_t* p = dc->PixelAt(x, y);
            p[0] = static_cast<std::uint8_t>(c[2]);
            p[1] = static_cast<std::uint8_t>(c[1]);
            p[2] = static_cast<std::uint8_t>(c[0]);
            if (depth == 32) p[3] = static_cast<std::uint8_t>(c[3]);
          }
      }
      const std::string path = dir.File("round.qoi");
      ASSERT_EQ(table.SaveImageFile(1, path, kIdQoi, 0, depth), 1);
      const Bytes file = testing::ReadBytes(path);
      EXPECT_EQ(file[12], depth / 8);
      ImageTable back;
      ASSERT_NE(back.LoadImageFile(1, path), 0);
      ExpectPicture(back, width, 6, depth == 32, Busy);
    }
}

TEST(QoiWrite, TwentyFourBitPictureAskedForDepth32KeepsThreeChannels) {
  // Width 1 too: its 24-bit rows are as long as 32-bit rows would be.
  testing::TempDir dir;
  for (int width : {1, 2, 5}) {
    ImageTable table;
    ASSERT_NE(table.NewImage(1, width, 3, 24, Rgb(9, 80, 200)), 0);
    const std::string path = dir.File("asked32.qoi");
    ASSERT_EQ(table.SaveImageFile(1, path, kIdQoi, 0, 32), 1);
    const Bytes file = testing::ReadBytes(path);
    EXPECT_EQ(file[12], 3);
    ImageTable back;
    ASSERT_NE(back.LoadImageFile(1, path), 0);
    ExpectPicture(back, width, 3, false, [](int, int) { return Rgba{9, 80, 200, 255}; });
  }
}

TEST(QoiWrite, ThirtyTwoBitPictureAtPaletteDepthsIsRefused) {
  testing::TempDir dir;
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 4, 4, 32, 0), 0);
  for (int depth : {1, 4, 8}) {
    EXPECT_EQ(table.SaveImageFile(1, dir.File("p.qoi"), kIdQoi, 0, depth), 0) << depth;
    EXPECT_EQ(LastFailure().kind, FailureKind::NoEncoder);
  }
  EXPECT_TRUE(dir.List().empty());
}

TEST(QoiWrite, FailedWriteLeavesNoFileAndKeepsTheOldOne) {
  testing::TempDir dir;
  ImageTable table;
  ASSERT_NE(table.NewImage(1, 20, 20, 32, Rgb(1, 2, 3)), 0);
  const std::string path = dir.File("out.qoi");
  testing::WriteBytes(path, {'o', 'l', 'd'});
  SetWriteBudgetForTesting(10);
  EXPECT_EQ(table.SaveImageFile(1, path, kIdQoi, 0, 32), 0);
  SetWriteBudgetForTesting(-1);
  EXPECT_EQ(LastFailure().kind, FailureKind::Io);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"out.qoi"});
  EXPECT_EQ(testing::ReadBytes(path), (Bytes{'o', 'l', 'd'}));
}

TEST(QoiWrite, RefusesImpossibleSizesAndDepths) {
  const std::uint8_t pixel[4] = {};
  EXPECT_TRUE(QoiEncodeToMemory(pixel, 0, 1, 4, kRowsBottomUp, 4).empty());
  EXPECT_TRUE(QoiEncodeToMemory(pixel, 1, 0, 4, kRowsBottomUp, 4).empty());
  EXPECT_TRUE(QoiEncodeToMemory(pixel, 1, 1, 4, kRowsBottomUp, 2).empty());
  // height must stay below 2^34 / width
  EXPECT_TRUE(QoiEncodeToMemory(pixel, 0x40000, 0x10000, 4, kRowsBottomUp, 4).empty());
  testing::TempDir dir;
  const PixelView one{.data = pixel, .width = 1, .height = 1, .pitch = 4, .bytesPerPixel = 4};
  EXPECT_EQ(testing::EncodeFile(QoiEncode, dir.File("x.qoi"), one, {.depth = 16}), 0);
  EXPECT_TRUE(dir.List().empty());
}

// QOI closes the specified readers; the later formats come after it.
TEST(QoiRegistry, RegisteredOnceAfterTheOtherSpecifiedReaders) {
  RegisterQoiReader();
  RegisterQoiWriter();
  int readers = 0, writers = 0;
  for (const ImageDecoder& d : Decoders()) readers += d.id == kIdQoi;
  for (const ImageEncoder& e : Encoders()) writers += e.id == kIdQoi;
  EXPECT_EQ(readers, 1);
  EXPECT_EQ(writers, 1);
  std::vector<std::uint32_t> order;
  for (const ImageDecoder& d : Decoders()) order.push_back(d.id);
  const std::vector<std::uint32_t> expected = {kIdBmp, kIdPng, kIdJpeg2000, kIdJpeg, kIdTga, kIdTiff,
                                               kIdGif, kIdQoi, kIdWebp, kIdAvif, kIdHeif, kIdJxl};
  EXPECT_EQ(order, expected);
}

// The bundled sample is made by the independent encoder above: with
// RASTELLO_WRITE_SAMPLES naming a folder it is also stored there. Every run
// checks that the committed sample is still what the encoder makes.
Rgba SamplePixel(int x, int y) {
  const int ring = ((x - 24) * (x - 24) + (y - 16) * (y - 16)) / 40;
  if (ring < 3) return {250, 240, 90, 255};
  if (y < 4) return {30, 30, 40, 255};
  return {(x * 5 + y) & 255, (y * 7) & 255, (160 - x * 2) & 255, ring > 12 ? 128 : 255};
}

TEST(QoiSample, MatchesTheEncoder) {
  const Bytes sample = IndependentEncode(TopDown(48, 32, true, SamplePixel), 48, 32, 4);
  if (const char* folder = std::getenv("RASTELLO_WRITE_SAMPLES"))
    testing::WriteBytes(std::string(folder) + "/sample.qoi", sample);
  EXPECT_EQ(testing::ReadBytes(std::string(RASTELLO_SOURCE_DIR) + "/samples/sample.qoi"), sample);
  const Rows rows = MakeRows(48, 32, 4, SamplePixel);
  EXPECT_EQ(EncodeRows(rows), sample);
  ImageTable table;
  ASSERT_NE(table.DecodeImageMemory(1, sample), 0);
  ExpectPicture(table, 48, 32, true, SamplePixel);
}

}  // namespace
}  // namespace rastello
