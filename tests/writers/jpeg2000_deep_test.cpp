// The JPEG 2000 writer's deep entry: grey, grey + alpha, RGB and RGBA at 16
// bits or the source's own, told apart by OpenJPEG's own tools and read
// back sample for sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "core/byte_sink.h"
#include "core/codec.h"
#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/image.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "writers/jpeg2000.h"

namespace rastello {
namespace {

using testing::Bytes;

// Smooth levels of `bits` (widened to 16, as a source of those bits gives
// them).
std::unique_ptr<DeepPicture> Gradient(int width, int height, int channels, int bits) {
  std::unique_ptr<DeepPicture> deep = CreateDeepPicture(width, height, channels, bits);
  const std::uint32_t top = (1u << bits) - 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        const std::uint32_t v = static_cast<std::uint32_t>(x * 1500 + y * 900 + c * 5000 + (x * y) % 5);
        deep->Row(y)[x * channels + c] = WidenSample((v * top + 32767) / 65535, top);
      }
  return deep;
}

std::vector<int> SamplesOf(const DeepPicture& deep) {
  std::vector<int> samples;
  for (int y = 0; y < deep.height; ++y)
    for (std::int64_t i = 0; i < deep.RowSamples(); ++i) samples.push_back(deep.Row(y)[i]);
  return samples;
}

TEST(Jpeg2000DeepWrite, KeepsChannelsAndBits) {
  for (const int bits : {16, 12})
    for (int channels = 1; channels <= 4; ++channels) {
      SCOPED_TRACE(std::to_string(channels) + " channels of " + std::to_string(bits) + " bits");
      const std::unique_ptr<DeepPicture> deep = Gradient(24, 16, channels, bits);
      const DeepView view = deep->View();
      MemorySink sink;
      EncodeRequest request{.pixels = {}, .settings = {}, .facts = nullptr, .sink = sink, .deep = &view};
      ASSERT_EQ(J2kEncodeDeep(request), 1) << DescribeLastFailure();
      const Bytes file = sink.Take();
      ImageTable table;
      const DeepSamplesScope wanted(true);
      ASSERT_NE(table.DecodeImageMemory(1, file), 0) << DescribeLastFailure();
      const std::shared_ptr<const Image> image = table.Find(1);
      ASSERT_TRUE(image->deep);
      EXPECT_EQ(image->deep->channels, channels);
      EXPECT_EQ(image->deep->significantBits, bits);
      // The quality's ratio holds at any depth (3:1 at 10), so the samples
      // come back near, each well within half an 8-bit level, and on the
      // grid of the bits written.
      const std::vector<int> got = SamplesOf(*image->deep), sent = SamplesOf(*deep);
      ASSERT_EQ(got.size(), sent.size());
      const std::uint32_t top = (1u << bits) - 1;
      int worst = 0, offGrid = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, std::abs(got[i] - sent[i]));
        const auto v = static_cast<std::uint32_t>(got[i]);
        offGrid += WidenSample((v * top + 32767) / 65535, top) != v;
      }
      EXPECT_LT(worst, 128);
      EXPECT_EQ(offGrid, 0);
      // OpenJPEG's own dump agrees on the components and their precision.
      if (testing::RunTool("opj_dump -h >/dev/null")) {
        testing::TempDir dir;
        testing::WriteBytes(dir.File("a.j2k"), file);
        ASSERT_TRUE(testing::RunTool("opj_dump -i " + testing::Quoted(dir.File("a.j2k")) + " > " + testing::Quoted(dir.File("dump"))));
        const Bytes dump = testing::ReadBytes(dir.File("dump"));
        const std::string text(dump.begin(), dump.end());
        EXPECT_NE(text.find("numcomps=" + std::to_string(channels)), std::string::npos) << text;
        const std::regex precision("prec=([0-9]+)");
        int found = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), precision); it != std::sregex_iterator(); ++it, ++found)
          EXPECT_EQ((*it)[1].str(), std::to_string(bits));
        EXPECT_EQ(found, channels);
      }
    }
}

TEST(Jpeg2000DeepWrite, RefusesRowsItCannotWrite) {
  std::unique_ptr<DeepPicture> deep = Gradient(4, 4, 3, 16);
  for (const int channels : {0, 5}) {
    DeepView view = deep->View();
    view.channels = channels;
    MemorySink sink;
    EncodeRequest request{.pixels = {}, .settings = {}, .facts = nullptr, .sink = sink, .deep = &view};
    ClearFailure();
    EXPECT_EQ(J2kEncodeDeep(request), 0);
    EXPECT_EQ(LastFailure().kind, FailureKind::Unsupported);
  }
  MemorySink sink;
  EncodeRequest none{.pixels = {}, .settings = {}, .facts = nullptr, .sink = sink};
  EXPECT_EQ(J2kEncodeDeep(none), 0);
}

}  // namespace
}  // namespace rastello
