// A file under another format's extension: when the extension's reader
// refuses it, the reader its signature points to reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/failure.h"
#include "core/image.h"
#include "formats/formats.h"
#include "readers/load_picture.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

struct Loaded {
  int width = 0, height = 0, depth = 0;
  std::vector<std::uint8_t> pixels;  // top row first, width * depth / 8 bytes a row
  std::string failure;
};

Loaded Load(const std::string& path) {
  ImageTable table;
  Loaded l;
  if (!LoadPicture(table, path)) {
    l.failure = DescribeLastFailure();
    return l;
  }
  l.width = table.ImageWidth(kWorkingImage);
  l.height = table.ImageHeight(kWorkingImage);
  l.depth = table.ImageDepth(kWorkingImage);
  std::optional<DrawingContext> dc = table.StartDrawing(kWorkingImage);
  if (!dc) return l;
  for (int y = 0; y < l.height; ++y) {
    const std::uint8_t* row = dc->PixelAt(0, y);
    l.pixels.insert(l.pixels.end(), row, row + static_cast<std::size_t>(l.width) * (l.depth / 8));
  }
  return l;
}

std::string Sample(const char* name) { return std::string(RASTELLO_SOURCE_DIR) + "/samples/" + name; }

Bytes Head(const std::string& path, std::size_t size) {
  Bytes bytes = ReadBytes(path);
  bytes.resize(std::min(bytes.size(), size));
  return bytes;
}

TEST(ContentRouting, AMisnamedFileLoadsAsItsContentShows) {
  struct Case {
    const char* sample;
    const char* name;  // the misleading one
  } cases[] = {
      {"sample.ppm", "photo.qoi"},      // registry finds nothing; the PNM reader by its signature
      {"sample.ppm", "photo.tga"},      // the TGA reader refuses it first
      {"sample.pcx", "photo.bmp"},      // the PCX reader behind a registry format
      {"sample.png", "photo.pcx"},      // an extension reader refuses; the registry reads it
      {"sample.qoi", "photo.ppm"},      // the same the other way round
      {"sample_dxt1.dds", "photo.png"},
      {"sample.iff", "photo.dds"},      // from one extension reader to another
      {"sample.jpg", "photo.iff"},
      {"sample.gif", "photo"},          // no extension at all
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " as " + c.name);
    const Loaded expected = Load(Sample(c.sample));
    ASSERT_GT(expected.width, 0) << expected.failure;
    WriteBytes(dir.File(c.name), ReadBytes(Sample(c.sample)));
    const Loaded got = Load(dir.File(c.name));
    ASSERT_EQ(got.failure, "");
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    EXPECT_EQ(got.depth, expected.depth);
    EXPECT_TRUE(got.pixels == expected.pixels);
  }
}

// When nothing reads the file, the first choice's reason stands; formats
// without a signature (TGA, Atari ST) are only ever read by their extension.
TEST(ContentRouting, WhatNoReaderTakesKeepsTheFirstReason) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string reason;
  } cases[] = {
      {"tga.ppm", ReadBytes(Sample("sample.tga")), "bad signature: not a PPM, PGM, PBM or PAM file"},
      {"atari.png", ReadBytes(Sample("sample.pi1")), "not a known picture format"},
      // A PPM cut short: the PNM reader's own reason is not the first one.
      {"cut.qoi", Bytes{'P', '6', ' ', '9', ' ', '9', ' ', '2', '5', '5', ' ', 1, 2, 3}, "not a known picture format"},
      // A PNG cut short, named .pcx: the PCX reader's reason.
      {"cut.pcx", Head(Sample("sample.png"), 100), "bad signature: not a PCX file"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteBytes(dir.File(c.name), c.bytes);
    const Loaded got = Load(dir.File(c.name));
    EXPECT_EQ(got.width, 0) << c.name;
    EXPECT_EQ(got.failure, c.reason) << c.name;
  }
  EXPECT_EQ(FormatOfContent(ReadBytes(Sample("sample.tga"))), nullptr);
}

// AVIF and HEIF files both open with a file type box; its major brand and
// the compatible ones tell them apart, and the readers go by the same test.
TEST(ContentRouting, FileTypeBrandsTellAvifFromHeif) {
  const auto fileType = [](const std::string& major, const std::vector<std::string>& compatible) {
    std::string box = std::string(3, '\0') + "?ftyp" + major + std::string(4, '\0');
    for (const std::string& brand : compatible) box += brand;
    box[3] = static_cast<char>(box.size());
    box += std::string(32, '\0');  // the next box
    return Bytes(box.begin(), box.end());
  };
  struct Case {
    std::string major;
    std::vector<std::string> compatible;
    const char* format;  // key, or null for none
  } cases[] = {
      {"heic", {"mif1", "heic"}, "heif"},
      {"mif1", {"mif1", "heic", "miaf"}, "heif"},  // the library alone leaves these undecided
      {"mif1", {"miaf", "heix"}, "heif"},
      {"msf1", {"msf1", "hevc"}, "heif"},
      {"mif1", {}, "heif"},
      {"avif", {"mif1", "miaf"}, "avif"},
      {"mif1", {"mif1", "avif", "miaf"}, "avif"},
      {"msf1", {"avis"}, "avif"},
      {"heic", {"mif1", "avif"}, "heif"},  // the major brand decides first
      {"isom", {"isom", "mp41"}, nullptr},  // a video
      {"mp42", {"avif"}, "avif"},
      {"qt  ", {}, nullptr},
  };
  for (const Case& c : cases) {
    const FormatDescriptor* f = FormatOfContent(fileType(c.major, c.compatible));
    EXPECT_EQ(f ? f->key : "none", c.format ? c.format : "none") << c.major;
  }
  // The minor version is a number, not a brand.
  Bytes minorAvif = fileType("mif1", {"miaf"});
  std::memcpy(minorAvif.data() + 12, "avif", 4);
  EXPECT_EQ(FormatOfContent(minorAvif)->key, "heif");
}

// The bundled HEIC and AVIF with "mif1" as their major brand, the codec's
// brand among the compatible ones, load by the reader of their own format.
TEST(ContentRouting, MifOneFilesLoadByTheirCompatibleBrands) {
  TempDir dir;
  for (const auto& [sample, id] : {std::pair{"sample.heic", kIdHeif}, std::pair{"sample.avif", kIdAvif}}) {
    Bytes bytes = ReadBytes(Sample(sample));
    ASSERT_GT(bytes.size(), 12u);
    std::memcpy(bytes.data() + 8, "mif1", 4);
    const std::string path = dir.File(std::string("mif1-") + sample);
    WriteBytes(path, bytes);
    ImageTable table;
    ASSERT_NE(LoadPicture(table, path), 0) << sample << ": " << DescribeLastFailure();
    EXPECT_EQ(table.ImageDecoderId(kWorkingImage), id) << sample;
    EXPECT_EQ(table.ImageWidth(kWorkingImage), 64) << sample;
  }
}

}  // namespace
}  // namespace rastello
