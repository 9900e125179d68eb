// The PNG reader's fast path against its libpng path: the same answer and
// the same pixels for every file, whichever path reads it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "readers/png.h"
#include "readers/png_deflate_check.h"
#include "readers/png_fast.h"
#include "readers/png_unfilter.h"
#include "support/encoded_fixtures.h"
#include "core/failure.h"
#include "core/image.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::Bytes;

// ---- unfiltering -----------------------------------------------------------

// Deterministic bytes that are not all alike.
Bytes Noise(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (std::uint8_t& v : b) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(seed >> 24);
  }
  return b;
}

TEST(PngUnfilter, VectorBuildMatchesItsScalarTwin) {
  if (!PngUnfilterIsVector()) GTEST_SKIP() << "no vector build on this processor";
  for (int bpp = 1; bpp <= 4; ++bpp) {
    for (std::size_t width : {1u, 2u, 3u, 5u, 6u, 7u, 16u, 17u, 100u}) {
      const std::size_t bytes = width * static_cast<std::size_t>(bpp);
      // Rows with the slack the vector build may read, itself noise.
      const Bytes previous = Noise(bytes + kPngUnfilterSlack, static_cast<std::uint32_t>(bytes * 7 + bpp));
      for (int filter = 0; filter <= 4; ++filter) {
        Bytes scalar = Noise(bytes + kPngUnfilterSlack, static_cast<std::uint32_t>(filter + 31 * bytes));
        Bytes vector = scalar;
        ASSERT_TRUE(UnfilterPngRowScalar(filter, scalar.data(), previous.data(), bytes, bpp));
        ASSERT_TRUE(PngUnfilter()(filter, vector.data(), previous.data(), bytes, bpp));
        EXPECT_EQ(vector, scalar) << "filter " << filter << ", " << bpp << " bytes a pixel, width " << width;
      }
      Bytes row(bytes + kPngUnfilterSlack);
      EXPECT_FALSE(PngUnfilter()(5, row.data(), previous.data(), bytes, bpp));
    }
  }
}

// Two Paeth rows at once (scalar and vector) are one row after the other.
TEST(PngUnfilter, PaethPairIsTwoPaethRows) {
  for (int bpp = 1; bpp <= 4; ++bpp) {
    for (std::size_t width : {1u, 2u, 3u, 5u, 16u, 17u, 100u}) {
      const std::size_t bytes = width * static_cast<std::size_t>(bpp), stride = bytes + 1;
      const Bytes previous = Noise(bytes + kPngUnfilterSlack, static_cast<std::uint32_t>(bytes + bpp));
      // As in one buffer: each row after its filter byte.
      Bytes rows = Noise(2 * stride + kPngUnfilterSlack, static_cast<std::uint32_t>(bytes * 3 + 5));
      Bytes scalar = rows, vector = rows;
      ASSERT_TRUE(UnfilterPngRowScalar(4, rows.data() + 1, previous.data(), bytes, bpp));
      ASSERT_TRUE(UnfilterPngRowScalar(4, rows.data() + stride + 1, rows.data() + 1, bytes, bpp));
      UnfilterPngPaethPairScalar(scalar.data() + 1, scalar.data() + stride + 1, previous.data(), bytes, bpp);
      PngUnfilterPaethPair()(vector.data() + 1, vector.data() + stride + 1, previous.data(), bytes, bpp);
      EXPECT_EQ(scalar, rows) << "scalar, " << bpp << " bytes a pixel, width " << width;
      EXPECT_EQ(vector, rows) << "picked build, " << bpp << " bytes a pixel, width " << width;
    }
  }
}

TEST(PngUnfilter, PaethPicksAsThePngSpecificationSays) {
  // a = left, b = above, c = upper left: ties go to a, then b.
  const struct {
    std::uint8_t a, b, c, want;
  } cases[] = {{10, 20, 10, 20}, {20, 10, 10, 20}, {10, 10, 10, 10}, {100, 50, 200, 50}, {0, 255, 128, 128},
               {255, 0, 128, 128}, {30, 40, 35, 35}, {200, 100, 90, 200}};
  for (const auto& c : cases) {
    // Two one-byte pixels: the first predicted from above only, the second by Paeth.
    std::uint8_t row[2] = {static_cast<std::uint8_t>(c.a), 0};
    const std::uint8_t previous[2] = {c.c, c.b};
    row[0] = static_cast<std::uint8_t>(c.a - c.c);  // undoes to a
    ASSERT_TRUE(UnfilterPngRowScalar(4, row, previous, 2, 1));
    EXPECT_EQ(row[0], c.a);
    EXPECT_EQ(row[1], c.want) << int{c.a} << " " << int{c.b} << " " << int{c.c};
  }
}

// ---- files made by hand ----------------------------------------------------

void Put32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutChunk(Bytes& out, const char* type, const Bytes& data, bool badCrc = false) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  Put32(out, badCrc ? crc ^ 1 : crc);
}

int BytesPerPixel(int colourType) { return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1; }

std::uint8_t PaethOf(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Rows filtered as an encoder would: filterOf(y) for row y (5 gives a
// filter type no decoder knows).
Bytes Filter(const Bytes& raw, std::size_t rowBytes, int bpp, const std::function<int(int)>& filterOf) {
  Bytes out;
  const std::size_t height = raw.size() / rowBytes;
  const Bytes zero(rowBytes, 0);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* r = raw.data() + y * rowBytes;
    const std::uint8_t* p = y ? r - rowBytes : zero.data();
    const int f = filterOf(static_cast<int>(y));
    out.push_back(static_cast<std::uint8_t>(f));
    for (std::size_t i = 0; i < rowBytes; ++i) {
      const int a = i >= static_cast<std::size_t>(bpp) ? r[i - bpp] : 0;
      const int c = i >= static_cast<std::size_t>(bpp) ? p[i - bpp] : 0;
      const int predictor = f == 1 ? a : f == 2 ? p[i] : f == 3 ? (a + p[i]) / 2 : f == 4 ? PaethOf(a, p[i], c) : 0;
      out.push_back(static_cast<std::uint8_t>(r[i] - predictor));
    }
  }
  return out;
}

Bytes Deflate(const Bytes& data, int windowBits = 15) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct HandPng {
  int width = 5;
  int height = 4;
  int colourType = 2;
  std::function<int(int)> filterOf = [](int y) { return y % 5; };
  Bytes palette;  // PLTE data
  Bytes trns;     // tRNS data
  bool trnsFirst = false;
  int windowBits = 15;
  std::size_t idatPiece = 0;  // 0: one IDAT; else IDATs of this many bytes
  bool emptyIdats = false;    // zero-length IDATs before and after the data
  int extraRows = 0;          // rows more (or fewer) than the header states
  bool badIdatCrc = false;
  bool badTextCrc = false;
  bool breakAdler = false;
  Bytes trailing;  // after IEND
  std::uint32_t seed = 1;
  // The compressed data made otherwise than by zlib's deflate, or changed
  // after it (the checksums are made afterwards).
  std::function<Bytes(const Bytes& filtered)> makeStream;
  std::function<void(Bytes& stream)> damage;
  std::size_t splitAt = 0;  // two IDATs, the second from this byte of the data on
};

Bytes Raw(const HandPng& h, int rows) {
  const std::size_t rowBytes = static_cast<std::size_t>(h.width * BytesPerPixel(h.colourType));
  Bytes raw = Noise(rowBytes * static_cast<std::size_t>(std::max(rows, 0)), h.seed);
  // Palette pictures index their palette, now and then past its end.
  if (h.colourType == 3 && !h.palette.empty())
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(raw[i] % (h.palette.size() / 3 + 2));
  // Smooth stretches, so each filter has something to predict.
  for (std::size_t i = rowBytes; i < raw.size(); i += 3) raw[i] = raw[i - rowBytes];
  // Every third pixel is the colour tRNS makes transparent.
  const std::size_t bpp = static_cast<std::size_t>(BytesPerPixel(h.colourType));
  if ((h.colourType == 0 && h.trns.size() == 2) || (h.colourType == 2 && h.trns.size() == 6))
    for (std::size_t p = 0; p < raw.size(); p += 3 * bpp)
      for (std::size_t c = 0; c < bpp; ++c) raw[p + c] = h.trns[2 * c + 1];
  return raw;
}

Bytes Write(const HandPng& h) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes out(kSignature, kSignature + 8);
  Bytes ihdr;
  Put32(ihdr, static_cast<std::uint32_t>(h.width));
  Put32(ihdr, static_cast<std::uint32_t>(h.height));
  ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(h.colourType), 0, 0, 0});
  PutChunk(out, "IHDR", ihdr);
  PutChunk(out, "tEXt", Bytes{'K', 0, 'v'}, h.badTextCrc);
  if (h.trnsFirst && !h.trns.empty()) PutChunk(out, "tRNS", h.trns);
  if (!h.palette.empty()) PutChunk(out, "PLTE", h.palette);
  if (!h.trnsFirst && !h.trns.empty()) PutChunk(out, "tRNS", h.trns);
  const int rows = h.height + h.extraRows;
  const Bytes filtered = Filter(Raw(h, rows), static_cast<std::size_t>(h.width * BytesPerPixel(h.colourType)),
                                BytesPerPixel(h.colourType), h.filterOf);
  Bytes stream = h.makeStream ? h.makeStream(filtered) : Deflate(filtered, h.windowBits);
  if (h.breakAdler) stream.back() ^= 0x55;
  if (h.damage) h.damage(stream);
  if (h.emptyIdats) PutChunk(out, "IDAT", {});
  const std::size_t piece = h.idatPiece ? h.idatPiece : stream.size();
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = h.splitAt ? (at ? stream.size() - at : h.splitAt) : std::min(piece, stream.size() - at);
    PutChunk(out, "IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                stream.begin() + static_cast<std::ptrdiff_t>(at + n)),
             h.badIdatCrc && at == 0);
    at += n;
  }
  if (h.emptyIdats) PutChunk(out, "IDAT", {});
  PutChunk(out, "IEND", {});
  out.insert(out.end(), h.trailing.begin(), h.trailing.end());
  return out;
}

// ---- the two paths -----------------------------------------------------------

struct Outcome {
  bool loaded = false;
  FailureKind failure = FailureKind::None;
  int depth = 0;
  int originalDepth = 0;
  Bytes pixels;
  bool fast = false;
};

// How the fast path is run: zlib's room a call (0: the usual window), and
// whether it gives its own verdicts as it does once the source is partly
// given back.
struct FastMode {
  std::size_t piece;
  bool ownVerdicts;
  const char* name;
};
constexpr FastMode kShipped = {0, false, "as shipped"};
constexpr FastMode kFastModes[] = {
    kShipped, {0, true, "own verdicts"}, {1, true, "1-byte pieces"}, {7, true, "7-byte pieces"}};

Outcome Read(const Bytes& file, bool fastPath, FastMode mode = kShipped, const std::string& path = {}) {
  SetPngFastPathForTesting(fastPath);
  SetPngFastPiecesForTesting(mode.piece, mode.ownVerdicts);
  ClearFailure();
  Outcome o;
  ImageTable table;
  o.loaded = (path.empty() ? table.DecodeImageMemory(1, file) : table.LoadImageFile(1, path)) != 0;
  o.failure = LastFailure().kind;
  o.fast = LastPngDecodeWasFast();
  if (const std::shared_ptr<const Image> image = table.Find(1); image && image->bitmap) {
    o.depth = image->depth;
    o.originalDepth = image->originalDepth;
    o.pixels.assign(image->bitmap->data.get(), image->bitmap->data.get() + image->bitmap->ByteSize());
  }
  SetPngFastPathForTesting(true);
  SetPngFastPiecesForTesting(0, false);
  return o;
}

enum class Path { Fast, Library, Either };

void ExpectSameOutcome(const Outcome& fast, const Outcome& library, const std::string& name) {
  EXPECT_EQ(fast.loaded, library.loaded) << name;
  EXPECT_EQ(fast.failure, library.failure) << name;
  EXPECT_EQ(fast.depth, library.depth) << name;
  EXPECT_EQ(fast.originalDepth, library.originalDepth) << name;
  EXPECT_TRUE(fast.pixels == library.pixels) << name << ": pixels differ";
}

// Both paths agree, the fast one in every mode; `path` is the one the fast
// path's side must have taken as shipped.
void ExpectSameAnswer(const Bytes& file, const std::string& name, Path path) {
  const Outcome library = Read(file, false);
  EXPECT_FALSE(library.fast) << name;
  for (const FastMode& mode : kFastModes) {
    const Outcome fast = Read(file, true, mode);
    ExpectSameOutcome(fast, library, name + ", " + mode.name);
    if (path != Path::Either && mode.piece == kShipped.piece && mode.ownVerdicts == kShipped.ownVerdicts) {
      EXPECT_EQ(fast.fast, path == Path::Fast) << name;
    }
  }
}

class PngFastPath : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PngUnfilter()); }
};

Bytes Palette(int entries) { return Noise(static_cast<std::size_t>(entries) * 3, 99); }

// Every colour type the fast path reads, with and without tRNS, each filter
// type forced on every row and mixed, widths 1 to 17.
TEST_F(PngFastPath, EveryVariantItReadsGivesLibpngsPixels) {
  const struct {
    int colourType;
    Bytes palette;
    Bytes trns;
  } kinds[] = {{0, {}, {}},           {0, {}, {0, 77}},           {2, {}, {}},
               {2, {}, {0, 9, 0, 8, 0, 7}}, {3, Palette(7), {}},       {3, Palette(7), {0, 128, 255}},
               {3, Palette(256), {}}, {4, {}, {}},                {6, {}, {}}};
  int files = 0;
  for (const auto& kind : kinds) {
    for (int filter = 0; filter <= 5; ++filter) {
      for (int width = 1; width <= 17; ++width) {
        HandPng h;
        h.width = width;
        h.height = 4;
        h.colourType = kind.colourType;
        h.palette = kind.palette;
        h.trns = kind.trns;
        h.seed = static_cast<std::uint32_t>(width * 13 + filter);
        if (filter < 5) h.filterOf = [filter](int) { return filter; };  // 5: a different one per row
        ExpectSameAnswer(Write(h),
                         "type " + std::to_string(kind.colourType) + (kind.trns.empty() ? "" : "+tRNS") + " filter " +
                             std::to_string(filter) + " width " + std::to_string(width),
                         Path::Fast);
        ++files;
      }
    }
  }
  EXPECT_EQ(files, 9 * 6 * 17);
}

// Files the fast path reads although their chunks are laid out unusually,
// and files it must leave to libpng (which may read or refuse them).
TEST_F(PngFastPath, UnusualAndBrokenFilesGetLibpngsAnswer) {
  const struct {
    const char* name;
    std::function<void(HandPng&)> change;
    Path path;
  } cases[] = {
      {"plain", [](HandPng&) {}, Path::Fast},
      {"IDAT in one-byte chunks", [](HandPng& h) { h.idatPiece = 1; }, Path::Fast},
      {"zero-length IDATs", [](HandPng& h) { h.emptyIdats = true; }, Path::Fast},
      {"data after IEND", [](HandPng& h) { h.trailing = {1, 2, 3, 4, 5}; }, Path::Fast},
      {"palette index past the palette", [](HandPng& h) { h.colourType = 3, h.palette = Palette(3); }, Path::Fast},
      {"bad checksum on picture data", [](HandPng& h) { h.badIdatCrc = true; }, Path::Library},
      {"bad checksum on a text chunk", [](HandPng& h) { h.badTextCrc = true; }, Path::Library},
      {"stream one row short", [](HandPng& h) { h.extraRows = -1; }, Path::Library},
      {"stream one row long", [](HandPng& h) { h.extraRows = 1; }, Path::Fast},
      {"filter type 5", [](HandPng& h) { h.filterOf = [](int y) { return y == 2 ? 5 : 1; }; }, Path::Library},
      {"small zlib window", [](HandPng& h) { h.windowBits = 9; }, Path::Library},
      {"broken checksum of the stream", [](HandPng& h) { h.breakAdler = true; }, Path::Library},
      {"palette without PLTE", [](HandPng& h) { h.colourType = 3; }, Path::Library},
      {"tRNS longer than the palette",
       [](HandPng& h) { h.colourType = 3, h.palette = Palette(2), h.trns = {1, 2, 3}; }, Path::Library},
      {"tRNS before PLTE", [](HandPng& h) { h.colourType = 3, h.palette = Palette(4), h.trns = {1}, h.trnsFirst = true; },
       Path::Library},
      {"tRNS on RGBA", [](HandPng& h) { h.colourType = 6, h.trns = {0, 1, 0, 2, 0, 3}; }, Path::Library},
      {"grey key beyond 8 bits", [](HandPng& h) { h.colourType = 0, h.trns = {1, 77}; }, Path::Library},
      {"RGB key beyond 8 bits", [](HandPng& h) { h.trns = {0, 1, 2, 2, 0, 3}; }, Path::Library},
  };
  for (const auto& c : cases) {
    HandPng h;
    h.width = 9;
    h.height = 6;
    c.change(h);
    ExpectSameAnswer(Write(h), c.name, c.path);
  }
}

TEST_F(PngFastPath, CutFilesFailAsLibpngFailsThem) {
  HandPng h;
  h.width = 3;
  h.height = 3;
  h.idatPiece = 7;
  const Bytes whole = Write(h);
  for (std::size_t n = 0; n < whole.size(); ++n)
    ExpectSameAnswer(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)),
                     "first " + std::to_string(n) + " bytes", Path::Either);
}

// Pictures of every shape and colour type, their data in one chunk, in
// many small ones, or in one large one; each mode of the fast path (room
// for zlib of one byte up) ends its pieces anywhere in the rows.
TEST_F(PngFastPath, ShapesAndChunkLayoutsGiveLibpngsPixels) {
  const struct {
    int width, height;
    std::size_t idatPiece;
  } shapes[] = {{1, 1, 0},     {2, 1, 0},     {1, 2, 0},    {3, 5, 1},      {31, 7, 13},
                {257, 3, 100}, {32767, 3, 0}, {3, 32767, 0}, {32767, 3, 4096}, {700, 600, 0}};
  for (const int colourType : {0, 2, 3, 4, 6}) {
    for (const auto& shape : shapes) {
      HandPng h;
      h.width = shape.width;
      h.height = shape.height;
      h.colourType = colourType;
      h.idatPiece = shape.idatPiece;
      if (colourType == 3) h.palette = Palette(200);
      h.seed = static_cast<std::uint32_t>(shape.width * 7 + shape.height + colourType);
      const std::string name = "type " + std::to_string(colourType) + ", " + std::to_string(shape.width) + " x " +
                               std::to_string(shape.height) + ", IDATs of " + std::to_string(shape.idatPiece);
      // The tiny pieces on the large shapes only where they stay quick.
      if (static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height) > 200000) {
        const Bytes file = Write(h);
        const Outcome library = Read(file, false);
        const Outcome fast = Read(file, true);
        EXPECT_TRUE(fast.fast) << name;
        ExpectSameOutcome(fast, library, name);
        ExpectSameOutcome(Read(file, true, {4093, true, "4093-byte pieces"}), library, name + ", 4093-byte pieces");
        continue;
      }
      ExpectSameAnswer(Write(h), name, Path::Fast);
    }
  }
}

// A zlib stream by hand: the filtered rows in one stored block that is not
// the last, then `tail` (the rest of the stream, or damage).
Bytes StoredThen(const Bytes& rows, const Bytes& tail) {
  Bytes out = {0x78, 0x01, 0x00, static_cast<std::uint8_t>(rows.size()), static_cast<std::uint8_t>(rows.size() >> 8),
               static_cast<std::uint8_t>(~rows.size()), static_cast<std::uint8_t>(~rows.size() >> 8)};
  out.insert(out.end(), rows.begin(), rows.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

Bytes Adler(const Bytes& rows, std::uint32_t change = 0) {
  const auto a = static_cast<std::uint32_t>(adler32(1, rows.data(), static_cast<uInt>(rows.size()))) ^ change;
  Bytes out;
  Put32(out, a);
  return out;
}

// What comes after the rows decides the verdict as libpng reads it: damage
// zlib meets in the call that makes the last row fails the file, damage
// met afterwards only warns, and a stream that stops is an error only when
// libpng has to look for more picture data. Where the rows end in libpng's
// slices of the data (inside one, or at its end) and in the chunks (a chunk
// of the tail alone) moves that line.
TEST_F(PngFastPath, WhatFollowsTheRowsGetsLibpngsVerdict) {
  const struct {
    const char* name;
    std::function<Bytes(const Bytes& rows)> tail;
  } tails[] = {
      {"the proper end", [](const Bytes& rows) { Bytes t = {0x03, 0x00}; for (auto b : Adler(rows)) t.push_back(b); return t; }},
      {"a wrong checksum", [](const Bytes& rows) { Bytes t = {0x03, 0x00}; for (auto b : Adler(rows, 1)) t.push_back(b); return t; }},
      {"a cut checksum", [](const Bytes& rows) { Bytes t = {0x03, 0x00}; t.push_back(Adler(rows)[0]); return t; }},
      {"nothing", [](const Bytes&) { return Bytes{}; }},
      {"a bad block type", [](const Bytes&) { return Bytes{0x07, 0, 0, 0, 0}; }},
      {"a byte too many, then nothing", [](const Bytes&) { return Bytes{0x00, 0x01, 0x00, 0xFE, 0xFF, 'x'}; }},
      {"a byte too many", [](const Bytes& rows) {
         Bytes more = rows;
         more.push_back('x');
         Bytes t = {0x01, 0x01, 0x00, 0xFE, 0xFF, 'x'};
         for (auto b : Adler(more)) t.push_back(b);
         return t;
       }},
  };
  // One grey row: 7 bytes of stream header and stored-block header, then
  // the filter byte and the row.
  for (const int width : {7992, 8184, 12280, 20000}) {
    for (const bool ownChunk : {false, true}) {
      for (const auto& tail : tails) {
        HandPng h;
        h.width = width;
        h.height = 1;
        h.colourType = 0;
        h.makeStream = [&](const Bytes& rows) { return StoredThen(rows, tail.tail(rows)); };
        if (ownChunk) h.splitAt = 7 + static_cast<std::size_t>(width) + 1;
        const Bytes file = Write(h);
        if (h.splitAt >= file.size()) continue;
        ExpectSameAnswer(file, std::string(tail.name) + ", width " + std::to_string(width) + (ownChunk ? ", own chunk" : ""),
                         Path::Either);
      }
    }
  }
}

// Bits flipped anywhere in the stream, most often near its end where the
// rows stop and libpng's verdict turns on where zlib meets the damage.
TEST_F(PngFastPath, FlippedBitsGetLibpngsVerdictInEveryMode) {
  std::uint32_t seed = 777;
  const auto random = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  int failed = 0, loaded = 0;
  for (int trial = 0; trial < 240; ++trial) {
    HandPng h;
    h.width = 45 + trial % 5;
    h.height = 30;
    h.colourType = trial % 3 == 0 ? 6 : 2;
    h.idatPiece = trial % 4 == 0 ? 0 : 97 + static_cast<std::size_t>(trial % 7) * 50;
    h.seed = static_cast<std::uint32_t>(trial);
    const std::uint32_t r = random();
    h.damage = [r](Bytes& s) {
      const std::size_t from = r % 3 ? s.size() - std::min<std::size_t>(s.size(), 24) : 2;
      s[from + (r >> 4) % (s.size() - from)] ^= static_cast<std::uint8_t>(1u << (r >> 2 & 7));
    };
    const Bytes file = Write(h);
    ExpectSameAnswer(file, "trial " + std::to_string(trial), Path::Either);
    (Read(file, false).loaded ? loaded : failed)++;
  }
  // Both kinds of verdict came up.
  EXPECT_GT(failed, 0);
  EXPECT_GT(loaded, 0);
}

// A file of several megabytes read from disk, in pieces as a larger one
// is read: its source is given back as the rows are made, which must neither lose bytes still to be read nor
// change the verdict on damage found late.
TEST_F(PngFastPath, LargeFilesReadFromDiskAsFromMemory) {
  testing::TempDir dir;
  const struct {
    const char* name;
    std::function<void(HandPng&)> change;
    bool loads;
  } cases[] = {
      {"whole", [](HandPng&) {}, true},
      {"whole, many chunks", [](HandPng& h) { h.idatPiece = 65536; }, true},
      {"damaged near the end", [](HandPng& h) { h.damage = [](Bytes& s) { s[s.size() * 9 / 10] ^= 0x5A; }; }, false},
      {"filter type 7 on a late row", [](HandPng& h) { h.filterOf = [](int y) { return y == 1400 ? 7 : y % 5; }; }, false},
      {"stream one row short", [](HandPng& h) { h.extraRows = -1; }, false},
      {"stream one row long", [](HandPng& h) { h.extraRows = 1; }, true},
      {"broken checksum of the stream", [](HandPng& h) { h.breakAdler = true; }, false},
  };
  for (const auto& c : cases) {
    HandPng h;
    h.width = 1200;
    h.height = 1500;
    h.colourType = 2;
    c.change(h);
    const Bytes file = Write(h);
    ASSERT_GT(file.size(), std::size_t{3} << 20) << c.name;
    const std::string path = dir.File("big.png");
    testing::WriteBytes(path, file);
    const Outcome library = Read(file, false);
    const Outcome fast = Read(file, true, {65536, false, "64 KiB pieces"}, path);
    EXPECT_EQ(library.loaded, c.loads) << c.name;
    EXPECT_TRUE(fast.fast) << c.name;
    ExpectSameOutcome(fast, library, c.name);
  }
}

// Past 64 MiB of rows the picture is still the fast path's, in pieces.
TEST_F(PngFastPath, PictureOfMoreThan64MiBTakesTheFastPath) {
  HandPng h;
  h.width = 4200;
  h.height = 4200;
  h.colourType = 6;
  h.idatPiece = 1 << 16;
  h.seed = 3;
  // Rows of one colour, each filtered otherwise, so the file stays small.
  h.makeStream = [](const Bytes& filtered) {
    Bytes rows(filtered.size());
    for (std::size_t at = 0, y = 0; at < rows.size(); at += 4200 * 4 + 1, ++y) {
      rows[at] = static_cast<std::uint8_t>(y % 5);
      for (std::size_t x = 1; x <= 4200 * 4; ++x) rows[at + x] = static_cast<std::uint8_t>(y % 5 == 0 ? x % 7 : 0);
    }
    return Deflate(rows);
  };
  const Bytes file = Write(h);
  const Outcome library = Read(file, false), fast = Read(file, true);
  EXPECT_TRUE(library.loaded);
  EXPECT_TRUE(fast.fast);
  ExpectSameOutcome(fast, library, "4200 x 4200 RGBA");
}

// Files libpng writes itself (its filter heuristics, its chunk sizes), and
// the bundled sample.
TEST_F(PngFastPath, LibpngsOwnFilesAndTheSample) {
  for (int colourType : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_GRAY_ALPHA}) {
    // Large enough that libpng keeps zlib's full window.
    testing::PngFixture f;
    f.width = 301;
    f.height = 123;
    f.colourType = colourType;
    f.rows = Noise(static_cast<std::size_t>(301 * 123 * BytesPerPixel(colourType)), 5);
    for (std::size_t i = 301; i < f.rows.size(); i += 2) f.rows[i] = f.rows[i - 301];
    ExpectSameAnswer(testing::EncodePng(f), "libpng, type " + std::to_string(colourType), Path::Fast);
  }
  int samples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(RASTELLO_SOURCE_DIR "/samples")) {
    if (entry.path().extension() != ".png") continue;
    ExpectSameAnswer(testing::ReadBytes(entry.path().string()), entry.path().filename().string(), Path::Either);
    ++samples;
  }
  EXPECT_GT(samples, 0);
}

// Interlaced, 16-bit and packed pictures are libpng's alone.
TEST_F(PngFastPath, OtherVariantsStayWithLibpng) {
  testing::PngFixture interlaced;
  interlaced.width = 9;
  interlaced.height = 9;
  interlaced.interlaced = true;
  interlaced.rows = Noise(9 * 9 * 3, 3);
  testing::PngFixture sixteen;
  sixteen.width = 4;
  sixteen.height = 2;
  sixteen.bitDepth = 16;
  sixteen.rows = Noise(4 * 2 * 6, 4);
  testing::PngFixture packed;
  packed.width = 9;
  packed.height = 2;
  packed.colourType = PNG_COLOR_TYPE_GRAY;
  packed.bitDepth = 2;
  packed.rows = Noise(3 * 2, 5);
  for (const auto& [name, fixture] : {std::pair{"interlaced", interlaced}, {"16-bit", sixteen}, {"2-bit", packed}})
    ExpectSameAnswer(testing::EncodePng(fixture), name, Path::Library);
}

// ---- zlib's rules for the compressed data --------------------------------

// Deflate data written by hand, bits least significant first; Huffman
// codes go most significant bit first.
struct BitWriter {
  Bytes bytes;
  int used = 0;
  void Put(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i, value >>= 1) {
      if (used % 8 == 0) bytes.push_back(0);
      bytes.back() |= static_cast<std::uint8_t>((value & 1) << (used % 8));
      ++used;
    }
  }
  void PutCode(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Put(code >> i & 1, 1);
  }
};

// Canonical codes of a set of code lengths.
std::vector<std::uint32_t> CodesOf(const std::vector<int>& lengths) {
  std::vector<int> count(16);
  for (int l : lengths) ++count[static_cast<std::size_t>(l)];
  count[0] = 0;
  std::vector<std::uint32_t> next(16), codes(lengths.size());
  std::uint32_t code = 0;
  for (int l = 1; l < 16; ++l) next[static_cast<std::size_t>(l)] = code = (code + static_cast<std::uint32_t>(count[static_cast<std::size_t>(l - 1)])) << 1;
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) codes[s] = next[static_cast<std::size_t>(lengths[s])]++;
  return codes;
}

struct Symbol {
  int value;       // literal/length symbol
  int extra = 0;   // its extra bits (lengths 265 and up)
  int distance = -1;
  int distanceExtra = 0;
};

// One final dynamic block: the code lengths written one by one (or as
// `lengthRun` gives them: code-length symbols with their extra bits), then
// the symbols.
struct DynamicBlock {
  std::vector<int> litlen = std::vector<int>(257, 0);
  std::vector<int> distance = std::vector<int>(1, 0);
  std::vector<std::pair<int, int>> lengthRun;  // code-length symbol, extra bits
  std::vector<Symbol> symbols;
};

Bytes Write(const DynamicBlock& b) {
  BitWriter w;
  w.Put(1, 1);
  w.Put(2, 2);
  w.Put(static_cast<std::uint32_t>(b.litlen.size() - 257), 5);
  w.Put(static_cast<std::uint32_t>(b.distance.size() - 1), 5);
  w.Put(19 - 4, 4);
  // A complete code-length code: 13 symbols of 4 bits, 6 of 5.
  static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::vector<int> clLengths(19);
  for (int s = 0; s < 19; ++s) clLengths[static_cast<std::size_t>(s)] = s < 13 ? 4 : 5;
  for (int i = 0; i < 19; ++i) w.Put(static_cast<std::uint32_t>(clLengths[static_cast<std::size_t>(kOrder[i])]), 3);
  const std::vector<std::uint32_t> clCodes = CodesOf(clLengths);
  const auto putLength = [&](int symbol) { w.PutCode(clCodes[static_cast<std::size_t>(symbol)], clLengths[static_cast<std::size_t>(symbol)]); };
  if (b.lengthRun.empty()) {
    for (int l : b.litlen) putLength(l);
    for (int l : b.distance) putLength(l);
  } else {
    for (const auto& [symbol, extra] : b.lengthRun) {
      putLength(symbol);
      if (symbol >= 16) w.Put(static_cast<std::uint32_t>(extra), symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
    }
  }
  const std::vector<std::uint32_t> ll = CodesOf(b.litlen), dd = CodesOf(b.distance);
  for (const Symbol& s : b.symbols) {
    w.PutCode(ll[static_cast<std::size_t>(s.value)], b.litlen[static_cast<std::size_t>(s.value)]);
    if (s.value > 264) w.Put(static_cast<std::uint32_t>(s.extra), (s.value - 261) / 4);
    if (s.distance >= 0) {
      const auto d = static_cast<std::size_t>(s.distance);
      w.PutCode(d < dd.size() ? dd[d] : 1, d < dd.size() && b.distance[d] ? b.distance[d] : 1);
      if (s.distance >= 4) w.Put(static_cast<std::uint32_t>(s.distanceExtra), s.distance / 2 - 1);
    }
  }
  return w.bytes;
}

// A fixed-code block of the given symbols.
Bytes WriteFixed(const std::vector<Symbol>& symbols) {
  BitWriter w;
  w.Put(1, 1);
  w.Put(1, 2);
  for (const Symbol& s : symbols) {
    const int v = s.value;
    if (v < 144) w.PutCode(static_cast<std::uint32_t>(0x30 + v), 8);
    else if (v < 256) w.PutCode(static_cast<std::uint32_t>(0x190 + v - 144), 9);
    else if (v < 280) w.PutCode(static_cast<std::uint32_t>(v - 256), 7);
    else w.PutCode(static_cast<std::uint32_t>(0xC0 + v - 280), 8);
    if (v > 264) w.Put(static_cast<std::uint32_t>(s.extra), (v - 261) / 4);
    if (s.distance >= 0) w.PutCode(static_cast<std::uint32_t>(s.distance), 5);
    if (s.distance >= 4) w.Put(static_cast<std::uint32_t>(s.distanceExtra), s.distance / 2 - 1);
  }
  return w.bytes;
}

// "abab" + a match of 3 at distance 2: "ababa" + "ba", then the end.
const Bytes kInflated = {'a', 'b', 'a', 'b', 'a', 'b', 'a'};
const std::vector<Symbol> kSymbols = {{'a'}, {'b'}, {'a'}, {'b'}, {257, 0, 1}, {256}};

DynamicBlock Plain() {
  DynamicBlock b;
  b.litlen['a'] = 2, b.litlen['b'] = 2, b.litlen[256] = 2, b.litlen.push_back(2);  // 257
  b.distance = {1, 1};
  b.symbols = kSymbols;
  return b;
}

// Plain()'s code lengths with runs: 97 zeros, 'a' and 'b', 157 zeros, 256
// and 257, the two distances.
const std::vector<std::pair<int, int>> kPlainRun = {{18, 97 - 11}, {2, 0}, {2, 0}, {18, 138 - 11}, {18, 19 - 11},
                                                    {2, 0},        {2, 0}, {1, 0}, {1, 0}};

// Each thing zlib refuses, beside the same data as zlib takes it; the walk
// must refuse exactly the first kind. A stream that makes more or fewer
// bytes than the rows need is refused too.
TEST(PngDeflateCheck, RefusesWhatZlibRefuses) {
  const auto check = [](const Bytes& deflate, const Bytes& inflated = kInflated) {
    return InflatesAsZlibDoes(ByteView(deflate.data(), deflate.size()), inflated.size());
  };
  // The stream as zlib itself writes it.
  const Bytes zlib = Deflate(kInflated);
  EXPECT_TRUE(check(Bytes(zlib.begin() + 2, zlib.end() - 4)));
  EXPECT_TRUE(check(WriteFixed(kSymbols)));
  EXPECT_TRUE(check(Write(Plain())));

  const struct {
    const char* name;
    Bytes deflate;
  } refused[] = {
      {"fixed length code 286", [] { auto s = kSymbols; s[4].value = 286; return WriteFixed(s); }()},
      {"fixed distance code 30", [] { auto s = kSymbols; s[4].distance = 30; return WriteFixed(s); }()},
      {"288 length codes", [] { auto b = Plain(); b.litlen.resize(288, 0); return Write(b); }()},
      {"31 distance codes", [] { auto b = Plain(); b.distance.resize(31, 0); return Write(b); }()},
      {"repeat of nothing", [] {
         auto b = Plain();
         b.lengthRun = {{16, 0}};
         return Write(b);
       }()},
      {"repeat past the lengths", [] {
         auto b = Plain();  // 258 + 2 lengths; the last run of zeros goes 4 past them
         b.lengthRun = kPlainRun;
         b.lengthRun.resize(b.lengthRun.size() - 2);
         b.lengthRun.push_back({17, 3});
         return Write(b);
       }()},
      {"no end-of-block code", [] { auto b = Plain(); b.litlen[256] = 0, b.litlen['a'] = 1; b.symbols.pop_back(); return Write(b); }()},
      {"incomplete length code", [] { auto b = Plain(); b.litlen[257] = 0; b.symbols = {{'a'}, {256}}; return Write(b); }()},
      {"over-subscribed length code", [] { auto b = Plain(); b.litlen['c'] = 2; return Write(b); }()},
      {"one-bit distance code, its unused half", [] {
         auto b = Plain();
         b.distance = {0, 1};  // distance code 1 alone, coded "0"; the walk meets "1"
         b.symbols[4].distance = 5;  // not in the code: written as "1"
         return Write(b);
       }()},
      {"distance before the start", [] { auto s = kSymbols; s[4].distance = 4; return WriteFixed(s); }()},
      {"stored block lengths that do not match", Bytes{0x01, 0x07, 0x00, 0xF8, 0xFE, 'a', 'b', 'a', 'b', 'a', 'b', 'a'}},
  };
  for (const auto& c : refused) EXPECT_FALSE(check(c.deflate)) << c.name;
  EXPECT_FALSE(check(WriteFixed(kSymbols), Bytes(8)));
  EXPECT_FALSE(check(WriteFixed(kSymbols), Bytes(6)));
  // A stored block whose lengths match, and a one-bit distance code used as zlib allows.
  EXPECT_TRUE(check({0x01, 0x07, 0x00, 0xF8, 0xFF, 'a', 'b', 'a', 'b', 'a', 'b', 'a'}));
  auto runs = Plain();
  runs.lengthRun = kPlainRun;
  EXPECT_TRUE(check(Write(runs)));
  auto single = Plain();
  single.distance = {0, 1};
  EXPECT_TRUE(check(Write(single)));
}

// Whether zlib inflates the raw deflate data to exactly `size` bytes.
bool ZlibTakes(const Bytes& deflate, std::size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  Bytes out(size + 1);
  z.next_in = const_cast<Bytef*>(deflate.data());
  z.avail_in = static_cast<uInt>(deflate.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  const bool took = result == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  return took;
}

// Streams longer than the window from each of zlib's strategies, whole and
// with bits flipped: the walk answers as zlib does, in the first window
// (where distances are checked) and past it.
TEST(PngDeflateCheck, AgreesWithZlibOnDamagedStreams) {
  std::uint32_t seed = 12345;
  const auto random = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  // Rows of a smooth picture with noise: literals, short and far matches.
  Bytes data(90000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i % 300 < 150 ? (i / 7) & 0x3F : (random() % 5) + (i > 600 ? data[i - 600] : 0));
  for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
    for (const int level : {1, 6, 9}) {
      z_stream z{};
      ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
      Bytes deflate(deflateBound(&z, static_cast<uLong>(data.size())));
      z.next_in = data.data();
      z.avail_in = static_cast<uInt>(data.size());
      z.next_out = deflate.data();
      z.avail_out = static_cast<uInt>(deflate.size());
      ASSERT_EQ(::deflate(&z, Z_FINISH), Z_STREAM_END);
      deflate.resize(z.total_out);
      deflateEnd(&z);
      const auto walk = [](const Bytes& d, std::size_t size) { return InflatesAsZlibDoes(ByteView(d.data(), d.size()), size); };
      ASSERT_TRUE(walk(deflate, data.size())) << strategy << " " << level;
      EXPECT_FALSE(walk(deflate, data.size() - 1));
      EXPECT_FALSE(walk(deflate, data.size() + 1));
      EXPECT_FALSE(walk(Bytes(deflate.begin(), deflate.end() - 1), data.size()));
      for (int trial = 0; trial < 300; ++trial) {
        Bytes damaged = deflate;
        // Mostly one bit, sometimes a few; anywhere, or in the first window's data.
        const std::size_t reach = trial % 2 ? damaged.size() : std::min<std::size_t>(damaged.size(), 2000);
        for (int flips = 1 + (trial % 7 == 0 ? 3 : 0); flips > 0; --flips)
          damaged[random() % reach] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        ASSERT_EQ(walk(damaged, data.size()), ZlibTakes(damaged, data.size()))
            << "strategy " << strategy << ", level " << level << ", trial " << trial;
      }
    }
  }
}

// Found by fuzzing: libdeflate inflates these, zlib does not; both paths
// must refuse them.
TEST_F(PngFastPath, StoredCrashersAreRefusedByBothPaths) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(RASTELLO_SOURCE_DIR "/fuzz/crashers/png")) {
    const Bytes file = testing::ReadBytes(entry.path().string());
    ExpectSameAnswer(file, entry.path().filename().string(), Path::Library);
    EXPECT_FALSE(Read(file, true).loaded) << entry.path();
    ++files;
  }
  EXPECT_GE(files, 3);
}

}  // namespace
}  // namespace rastello
