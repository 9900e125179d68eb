// What the libraries print of a broken file stays out of the user's
// output: standard error has our one line for it, nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/modern_codecs.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::Bytes8;
using testing::TempDir;

TEST(LibraryChatter, BrokenJpegXlFilesGiveOnlyOurLine) {
  const Bytes8 whole = testing::EncodeJxl(testing::Pattern(64, 48, false), {.lossless = false});
  ASSERT_GT(whole.size(), 200u);
  // Cut short (the library reports the missing input), and damaged in its
  // coded groups (it reports every failed check on the way out).
  Bytes8 cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  Bytes8 damaged = whole;
  for (std::size_t at = damaged.size() / 3; at < damaged.size(); at += damaged.size() / 7) damaged[at] ^= 0xFF;
  TempDir dir;
  const std::vector<std::string> names = {dir.File("cut.jxl"), dir.File("damaged.jxl")};
  testing::WriteBytes(names[0], cut);
  testing::WriteBytes(names[1], damaged);

  std::vector<std::string> args = {"-j", "1", "-f", "png", "-o", dir.File("")};
  args.insert(args.end(), names.begin(), names.end());
  testing::ChildProcess program;
  ASSERT_TRUE(program.Start(RASTELLO_CLI_PATH, args, dir.File("out"), dir.File("err")));
  EXPECT_EQ(program.Wait(), 1);
  std::string err;
  for (std::uint8_t c : testing::ReadBytes(dir.File("err")))
    if (c != '\r') err += static_cast<char>(c);
  std::string expected;
  for (const std::string& name : names) expected += name + ": cannot read: corrupt: JPEG XL data: the decoder found an error\n";
  EXPECT_EQ(err, expected);
}

}  // namespace
}  // namespace rastello
