#include "readers/qoi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/failure.h"
#include "core/safe_output.h"
#include "readers/qoi.h"
#ifdef RASTELLO_CAMERA_RAW
#include "readers/raw.h"
#endif
#include "support/encode_call.h"
#include "support/qoi_fixtures.h"
#include "support/temp_dir.h"
#include "writers/qoi.h"

namespace rastello {
namespace {

using testing::Bytes;
using namespace qoi_fixtures;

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

// QOI closes the first readers; the later formats come after it.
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
  std::vector<std::uint32_t> expected = {kIdBmp, kIdPng, kIdJpeg2000, kIdJpeg, kIdTga, kIdTiff,
                                         kIdGif, kIdQoi, kIdWebp, kIdAvif, kIdHeif, kIdJxl,
                                         kIdPdf, kIdSvg};
#ifdef RASTELLO_CAMERA_RAW
  // Camera raw files before TIFF, which would take their thumbnails.
  expected.insert(expected.begin() + 5, kIdRaw);
#endif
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
