// Every registered reader's entries called straight on a context, as the
// load calls them, over the bundled samples whole and cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/image.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::Bytes;

// A BMP whose data is the whole of another file (compression 4 JPEG, 5 PNG).
Bytes BmpAround(const Bytes& inner, std::uint32_t compression) {
  Bytes file(54, 0);
  auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put(2, static_cast<std::uint32_t>(54 + inner.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, 64, 4);
  put(22, 48, 4);
  put(26, 1, 2);
  put(30, compression, 4);
  file.insert(file.end(), inner.begin(), inner.end());
  return file;
}

std::vector<std::pair<std::string, Bytes>> Sources() {
  std::vector<std::pair<std::string, Bytes>> sources;
  for (const auto& entry : std::filesystem::directory_iterator(RASTELLO_SOURCE_DIR "/samples")) {
    const Bytes bytes = testing::ReadBytes(entry.path().string());
    const std::string name = entry.path().filename().string();
    for (std::size_t keep : {bytes.size(), bytes.size() * 2 / 3, bytes.size() / 8})
      sources.emplace_back(name + " (" + std::to_string(keep) + " bytes)",
                           Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep)));
    if (name == "sample.png" || name == "sample.jpg")
      sources.emplace_back("BMP around " + name, BmpAround(bytes, name == "sample.png" ? 5 : 4));
  }
  return sources;
}

// A check that declines keeps no state; the cleanup drops all that the
// check and the decode kept, so the next reader finds the context empty.
TEST(ReaderState, DeclinedChecksKeepNothingAndCleanupsDropWhatWasKept) {
  const auto sources = Sources();
  ASSERT_GT(sources.size(), 40u);
  int claims = 0;
  for (const auto& [name, bytes] : sources) {
    for (const ImageDecoder& reader : Decoders()) {
      DecoderContext context;
      context.sourceBytes = bytes.data();
      context.sourceLength = static_cast<std::int32_t>(bytes.size());
      context.fromMemory = 1;
      if (!reader.check(context)) {
        EXPECT_FALSE(context.state) << name << ", reader " << std::hex << reader.id;
        continue;
      }
      ++claims;
      if (context.width > 0 && context.height > 0 && context.width <= 256 && context.height <= 256) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(PitchFor(context.width, context.depth)) *
                                         static_cast<std::size_t>(context.height));
        reader.decode(context, pixels.data(), static_cast<int>(PitchFor(context.width, context.depth)), kRowsBottomUp);
      }
      reader.cleanup(context);
      EXPECT_FALSE(context.state) << name << ", reader " << std::hex << reader.id;
    }
  }
  EXPECT_GT(claims, 20);
}

// A decode never takes state it did not make for its own: handed another
// reader's, it answers 0 and leaves the pixels alone.
TEST(ReaderState, DecodeRefusesStateOfAnotherType) {
  struct Foreign final : ReaderState {
    std::uint8_t bytes[256] = {};
  };
  for (const ImageDecoder& reader : Decoders()) {
    DecoderContext context;
    context.state = std::make_unique<Foreign>();
    context.width = 1;
    context.height = 1;
    context.depth = 32;
    std::uint8_t pixels[4] = {7, 7, 7, 7};
    EXPECT_EQ(reader.decode(context, pixels, 4, kRowsBottomUp), 0) << std::hex << reader.id;
    EXPECT_EQ(std::vector<int>(pixels, pixels + 4), (std::vector<int>{7, 7, 7, 7})) << std::hex << reader.id;
  }
}

}  // namespace
}  // namespace rastello
