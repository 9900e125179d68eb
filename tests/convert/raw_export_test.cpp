#include "convert/raw_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/safe_output.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::CountingBytes;
using testing::ReadBytes;
using testing::TempDir;
using testing::ToBytes;
using testing::WriteBytes;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reads a listing back into bytes, checking its shape on the way.
Bytes ParseListing(const std::string& text, const std::string& label, std::size_t* valueCount) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without CR LF at the end";
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  Bytes bytes;
  *valueCount = 0;
  if (lines.empty()) return bytes;
  EXPECT_EQ(lines[0], "  " + label + ":");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_EQ(line.rfind("  Data.q $", 0), 0u) << line;
    std::size_t values = 0;
    for (std::size_t at = line.find('$'); at != std::string::npos; at = line.find('$', at + 1), ++values) {
      const std::string digits = line.substr(at + 1, 16);
      EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digits;
      const std::uint64_t value = std::stoull(digits, nullptr, 16);
      for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    }
    if (i + 1 < lines.size()) {
      EXPECT_EQ(values, 8u) << "only the last data line may be short";
    }
    *valueCount += values;
  }
  return bytes;
}

class DataSectionSizeTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DataSectionSizeTest, ValuesCoverTheSourceInOrder) {
  const std::size_t size = GetParam();
  TempDir dir;
  const Bytes source = CountingBytes(size);
  WriteBytes(dir.File("data.bin"), source);
  ASSERT_EQ(ExportDataSection(dir.File("data.bin"), dir.File("out.pbi")), JobOutcome::Converted);

  std::size_t values = 0;
  const std::string text = Text(ReadBytes(dir.File("out.pbi")));
  Bytes back = ParseListing(text, "data_bin", &values);
  EXPECT_EQ(values, (size + 7) / 8);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(1 + (values + 7) / 8));
  ASSERT_EQ(back.size(), values * 8);
  EXPECT_TRUE(std::all_of(back.begin() + static_cast<std::ptrdiff_t>(size), back.end(), [](auto b) { return b == 0; }))
      << "missing high-order bytes are zero";
  back.resize(size);
  EXPECT_EQ(back, source);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DataSectionSizeTest, ::testing::Values(0, 1, 2, 3, 4, 8, 9, 63, 64, 65, 129));

TEST(DataSectionTest, ExactText) {
  TempDir dir;
  WriteBytes(dir.File("my photo.png"), {1, 2, 3, 4, 5, 6, 7, 8, 9});
  WriteBytes(dir.File("abc"), ToBytes("ABC"));
  WriteBytes(dir.File("archive.tar gz.bin"), {});
  ASSERT_EQ(ExportDataSection(dir.File("my photo.png"), dir.File("a.pbi")), JobOutcome::Converted);
  ASSERT_EQ(ExportDataSection(dir.File("abc"), dir.File("b.pbi")), JobOutcome::Converted);
  ASSERT_EQ(ExportDataSection(dir.File("archive.tar gz.bin"), dir.File("c.pbi")), JobOutcome::Converted);
  EXPECT_EQ(Text(ReadBytes(dir.File("a.pbi"))), "  my_photo_png:\r\n  Data.q $0807060504030201, $0000000000000009\r\n");
  EXPECT_EQ(Text(ReadBytes(dir.File("b.pbi"))), "  abc:\r\n  Data.q $0000000000434241\r\n");
  EXPECT_EQ(Text(ReadBytes(dir.File("c.pbi"))), "  archive_tar_gz_bin:\r\n");
}

TEST(DataSectionTest, LabelKeepsUtf8AndMarksOtherBytes) {
  EXPECT_EQ(DataSectionLabel("/x.y/caf\xC3\xA9 1.png"), "caf\xC3\xA9_1_png");
  EXPECT_EQ(DataSectionLabel("bad\xFF\xC3.raw"), "bad??_raw");
  EXPECT_EQ(DataSectionLabel("surrogate\xED\xA0\x80"), "surrogate???");
}

struct Base64Case {
  std::string input;
  std::string expected;
};

TEST(Base64Test, RfcVectors) {
  TempDir dir;
  const Base64Case cases[] = {{"f", "Zg=="},           {"fo", "Zm8="},        {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},    {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
                              {"\xFF\xFE\xFD", "//79"}};
  for (const Base64Case& c : cases) {
    WriteBytes(dir.File("in"), ToBytes(c.input));
    ASSERT_EQ(ExportBase64(dir.File("in"), dir.File("out.b64")), JobOutcome::Converted) << c.input;
    EXPECT_EQ(Text(ReadBytes(dir.File("out.b64"))), c.expected) << "one line, no line end";
  }
}

Bytes DecodeBase64(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const std::size_t v = alphabet.find(c);
    if (v == std::string::npos) {
      ADD_FAILURE() << "not Base64: " << static_cast<int>(c);
      return out;
    }
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

TEST(Base64Test, SizesAndPieceJoins) {
  TempDir dir;
  // The last sizes cross the encoder's piece size.
  for (std::size_t size : {1, 2, 3, 4, 8, 9, 63, 64, 65, 49152, 49153, 98305}) {
    const Bytes source = CountingBytes(size);
    WriteBytes(dir.File("in"), source);
    ASSERT_EQ(ExportBase64(dir.File("in"), dir.File("out.b64")), JobOutcome::Converted) << size;
    const std::string text = Text(ReadBytes(dir.File("out.b64")));
    EXPECT_EQ(text.size(), 4 * ((size + 2) / 3)) << size;
    EXPECT_EQ(DecodeBase64(text), source) << size;
  }
}

TEST(RawExportTest, FailuresLeaveNoOutput) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "out");
  std::filesystem::create_directories(dir.Path() / "folder");
  WriteBytes(dir.File("empty"), {});
  WriteBytes(dir.File("data"), CountingBytes(100));
  using Export = JobOutcome (*)(const std::string&, const std::string&);
  for (Export run : {Export{ExportDataSection}, Export{ExportBase64}}) {
    EXPECT_EQ(run(dir.File("missing"), dir.File("out/x")), JobOutcome::LoadFailed);
    EXPECT_EQ(run(dir.File("folder"), dir.File("out/x")), JobOutcome::LoadFailed);
    EXPECT_EQ(run(dir.File("data"), dir.File("nowhere/x")), JobOutcome::SaveFailed);
    EXPECT_EQ(run(dir.File("data"), dir.File("folder")), JobOutcome::SaveFailed) << "a folder of that name";
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "folder"));
  }
  EXPECT_EQ(ExportBase64(dir.File("empty"), dir.File("out/x")), JobOutcome::SaveFailed);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "out"));
  EXPECT_EQ(ExportDataSection(dir.File("empty"), dir.File("out/x")), JobOutcome::Converted);
}

TEST(RawExportTest, WriteErrorGivesSaveFailedAndKeepsTheOldFile) {
  TempDir dir;
  WriteBytes(dir.File("data"), CountingBytes(1000));
  using Export = JobOutcome (*)(const std::string&, const std::string&);
  for (Export run : {Export{ExportDataSection}, Export{ExportBase64}}) {
    for (std::int64_t budget : {0, 10, 300}) {
      WriteBytes(dir.File("old"), ToBytes("keep me"));
      SetWriteBudgetForTesting(budget);
      const JobOutcome outcome = run(dir.File("data"), dir.File("old"));
      SetWriteBudgetForTesting(-1);
      EXPECT_EQ(outcome, JobOutcome::SaveFailed) << budget;
      EXPECT_EQ(Text(ReadBytes(dir.File("old"))), "keep me") << budget;
      EXPECT_EQ(dir.List(), (std::vector<std::string>{"data", "old"})) << "no partial file left";
    }
  }
}

}  // namespace
}  // namespace rastello
