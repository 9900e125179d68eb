// The descriptors against what the program does with them: a made-up format
// added as one descriptor shows in every list, and the built-in ones agree
// with their readers, writers and sample files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "convert/batch.h"
#include "convert/conversion_job.h"
#include "convert/target_size.h"
#include "core/codec.h"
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

// "MUP1", width and height as one byte each, then a grey byte per pixel.
bool IsMadeUp(ByteView b) { return b.size() >= 4 && std::string_view(reinterpret_cast<const char*>(b.data()), 4) == "MUP1"; }
std::optional<PictureShape> ProbeMadeUp(ByteView b) {
  if (b.size() < 6) return std::nullopt;
  return PictureShape{b[4], b[5], 3, 0};
}
std::int64_t ReadMadeUp(ImageTable& table, const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  if (!IsMadeUp(bytes) || !ProbeMadeUp(bytes)) return 0;
  const int width = bytes[4], height = bytes[5];
  if (bytes.size() < 6 + static_cast<std::size_t>(width * height)) return 0;
  if (!table.NewImage(kWorkingImage, width, height, 24, 0)) return 0;
  std::optional<DrawingContext> dc = table.StartDrawing(kWorkingImage);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int v = bytes[6 + static_cast<std::size_t>(y * width + x)];
      dc->Plot(x, y, Rgb(v, v, v));
    }
  return 1;
}

// The writer: the same layout, the grey taken from green; a quality of its
// library's scale (0-9) adds that many bytes, so file sizes grow with it.
constexpr std::uint32_t kIdMadeUp = 0x0050554D;
int MadeUpEncode(const EncodeRequest& request) {
  const PixelView& p = request.pixels;
  if (p.width > 255 || p.height > 255 || !request.sink.Start()) return 0;
  Bytes bytes = {'M', 'U', 'P', '1', static_cast<std::uint8_t>(p.width), static_cast<std::uint8_t>(p.height)};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) bytes.push_back(p.TopRow(y)[x * p.bytesPerPixel + 1]);
  bytes.resize(bytes.size() + static_cast<std::size_t>(request.settings.libraryQuality.value_or(0)), 0);
  return request.sink.Write(bytes.data(), bytes.size()) ? 1 : 0;
}
void RegisterMadeUpWriter() {
  static bool registered = false;
  RegisterEncoderOnce(registered, {kIdMadeUp, MadeUpEncode, nullptr});
}

constexpr SourceExtension kMadeUpExtensions[] = {{"mup", true, true, "image/x-made-up"},
                                                 {"mupx", true, false, ""}};
constexpr std::string_view kMadeUpAliases[] = {"madeup"};

FormatDescriptor MadeUpFormat() {
  return {.key = "made-up",
          .group = "Made Up",
          .extensions = kMadeUpExtensions,
          .contentTest = IsMadeUp,
          .probeShape = ProbeMadeUp,
          .extensionReader = ReadMadeUp,
          .registerWriter = RegisterMadeUpWriter,
          .output = OutputFormatInfo{.format = static_cast<OutputFormat>(OutputFormatCount()),
                                     .listText = "MUP - Made-up Picture",
                                     .extension = ".mup",
                                     .shortName = "mup",
                                     .aliases = kMadeUpAliases,
                                     .encoderId = kIdMadeUp,
                                     .options = EncoderOptions::Quality,
                                     .passesDepth = true,
                                     .takesQuality = true,
                                     .allowedDepths = kTrueColourDepths,
                                     .defaultDepth = 24,
                                     .depthOnChoice = DepthOnChoice::Default,
                                     .targetScale = LibraryQualityScale{0, 9}}};
}

TEST(Descriptors, AMadeUpFormatIsInEveryList) {
  const int before = OutputFormatCount();
  const std::size_t sourcesBefore = SourceExtensions().size();
  static const FormatDescriptor madeUp = MadeUpFormat();
  {
    const ExtraFormatScope scope(madeUp);
    EXPECT_EQ(FormatByKey("made-up"), &madeUp);
    // Outputs: the window's list, the stored number, the command line's names.
    ASSERT_EQ(OutputFormatCount(), before + 1);
    const OutputFormat format = static_cast<OutputFormat>(before);
    EXPECT_EQ(OutputFormats().back().listText, "MUP - Made-up Picture");
    EXPECT_EQ(OutputFormatFromIndex(before), format);
    EXPECT_EQ(OutputFormatByName("MUP"), format);
    EXPECT_EQ(OutputFormatByName("madeup"), format);
    EXPECT_EQ(FormatInfo(format).extension, ".mup");
    EXPECT_TRUE(IsImageFormat(format));
    EXPECT_TRUE(IsDepthAllowed(format, 32));
    EXPECT_FALSE(IsDepthAllowed(format, 8));
    EXPECT_EQ(DepthAfterFormatChange(format, 32), 24);
    EXPECT_EQ(EncodeSettingsFor(JobOptions{.format = format, .quality = 7, .dither = true}).quality, 7);
    EXPECT_TRUE(TakesTargetSize(format));
    // Sources: folders, drops, the requester's filter, the reader by extension.
    EXPECT_EQ(SourceExtensions().size(), sourcesBefore + 2);
    EXPECT_TRUE(IsAcceptedExtension("mup", FolderExtensions()));
    EXPECT_TRUE(IsAcceptedExtension("mupx", FolderExtensions()));
    EXPECT_TRUE(IsAcceptedExtension("mup", DropExtensions()));
    EXPECT_FALSE(IsAcceptedExtension("mupx", DropExtensions()));
    const std::string filter = OpenFilterPattern("All", "Every file");
    EXPECT_NE(filter.find(";*.mup;*.mupx|"), std::string::npos) << filter;
    EXPECT_NE(filter.find("|Made Up|*.mup;*.mupx|Every file|*"), std::string::npos) << filter;
    EXPECT_EQ(ExtensionReaderFor("mup"), &ReadMadeUp);
    // Content and the memory probe.
    const Bytes file = {'M', 'U', 'P', '1', 3, 2, 0, 50, 100, 150, 200, 250};
    EXPECT_EQ(FormatOfContent(file), &madeUp);
    const std::optional<PictureShape> shape = ProbePictureShape(file);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->width, 3);
    EXPECT_EQ(shape->height, 2);
    // The load front end reads it by its extension.
    TempDir dir;
    WriteBytes(dir.File("grey.MUP"), file);
    ImageTable table;
    ASSERT_NE(LoadPicture(table, dir.File("grey.MUP")), 0);
    EXPECT_EQ(table.ImageWidth(kWorkingImage), 3);
    EXPECT_EQ(table.ImageHeight(kWorkingImage), 2);
    // A run converts to it, named by its extension, aiming at a file size
    // on its own scale: the largest that fits is 12 + 5 bytes.
    madeUp.registerWriter();
    std::filesystem::create_directory(PathFromUtf8(dir.File("out")));
    JobOptions options{.format = format, .destination = dir.File("out/"), .targetSize = 17};
    const std::atomic<bool> stop = false;
    std::vector<RowResult> results;
    const JobCounts counts = ConvertBatch({dir.File("grey.MUP")}, options, 1, stop,
                                          [&](std::int64_t, const std::string&, const RowResult& r) { results.push_back(r); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, JobOutcome::Converted) << results[0].reason;
    EXPECT_EQ(results[0].outputPath, dir.File("out/grey.mup"));
    EXPECT_EQ(counts.saveFailures, 0);
    Bytes expected = file;
    expected.resize(17, 0);
    EXPECT_EQ(ReadBytes(dir.File("out/grey.mup")), expected);
  }
  EXPECT_EQ(OutputFormatCount(), before);
  EXPECT_EQ(SourceExtensions().size(), sourcesBefore);
  EXPECT_FALSE(OutputFormatByName("mup"));
  EXPECT_EQ(ExtensionReaderFor("mup"), nullptr);
}

// Each sample is recognised by its own format's signature and by no
// other's; formats without a signature are known by extension alone.
TEST(Descriptors, SamplesAreRecognisedByTheirOwnFormat) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(RASTELLO_SOURCE_DIR "/samples")) {
    const std::string path = entry.path().string();
    const std::string ext = PictureExtension(path);
    const FormatDescriptor* owner = nullptr;
    for (const FormatDescriptor* f : Formats())
      for (const SourceExtension& e : f->extensions)
        if (e.extension == ext) owner = f;
    ASSERT_NE(owner, nullptr) << path;
    const Bytes bytes = ReadBytes(path);
    for (const FormatDescriptor* f : Formats()) {
      if (!f->contentTest) continue;
      // TGA has no signature, only plausible header values.
      if (f->key == "tga" && owner->key != "tga") continue;
      EXPECT_EQ(f->contentTest(bytes), f == owner) << path << " by " << f->key;
    }
    ++checked;
  }
  EXPECT_GE(checked, 18);
}

// Names, extensions and stored numbers are each one format's.
TEST(Descriptors, NamesAndNumbersAreUnique) {
  std::set<std::string_view> keys, names, extensions;
  for (const FormatDescriptor* f : Formats()) {
    EXPECT_TRUE(keys.insert(f->key).second) << f->key;
    EXPECT_EQ(f->extensions.empty(), f->group.empty()) << f->key;
    EXPECT_TRUE(f->extensions.empty() || f->registerReader || f->extensionReader) << f->key << " is read by nobody";
    for (const SourceExtension& e : f->extensions) EXPECT_TRUE(extensions.insert(e.extension).second) << e.extension;
  }
  for (int i = 0; i < OutputFormatCount(); ++i) {
    const OutputFormatInfo& info = OutputFormats()[static_cast<std::size_t>(i)];
    EXPECT_EQ(static_cast<int>(info.format), i);
    EXPECT_TRUE(names.insert(info.shortName).second) << info.shortName;
    for (std::string_view alias : info.aliases) EXPECT_TRUE(names.insert(alias).second) << alias;
    EXPECT_EQ(info.defaultDepth == 0, info.allowedDepths == 0) << info.shortName;
    if (info.defaultDepth) {
      EXPECT_TRUE(IsDepthAllowed(info.format, info.defaultDepth)) << info.shortName;
    }
  }
}

// What a descriptor says of its writer is what the registered writer does.
TEST(Descriptors, OutputsAgreeWithTheirWriters) {
  for (const OutputFormatInfo& info : OutputFormats()) {
    if (info.writer != OutputWriter::SaveImageFile) {
      EXPECT_EQ(info.encoderId, 0u) << info.shortName;
      continue;
    }
    const auto encoders = Encoders();
    const auto writer = std::find_if(encoders.begin(), encoders.end(),
                                     [&](const ImageEncoder& e) { return e.id == info.encoderId; });
    ASSERT_NE(writer, encoders.end()) << info.shortName;
    EXPECT_EQ(writer->encode32 != nullptr, info.carriesAlpha) << info.shortName;
  }
}

}  // namespace
}  // namespace rastello
