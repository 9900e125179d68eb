#include "cli/cli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <streambuf>
#include <thread>

#include <tiffio.h>
#include <zlib.h>

#include "convert/batch.h"
#include "convert/conversion_job.h"
#include "convert/photo_fixtures.h"
#include "convert/visual_target.h"
#include "convert/pnm_fixture.h"
#include "core/failure.h"
#include "core/safe_output.h"
#include "support/encoded_fixtures.h"
#include "readers/load_picture.h"
#include "support/child_process.h"
#include "support/modern_codecs.h"
#include "support/temp_dir.h"

namespace rastello {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Pgm;
using testing::Ppm;
using testing::ReadBytes;
using testing::TempDir;
using testing::ToBytes;
using testing::WriteBytes;

// Size of a PPM as the writer makes it.
std::size_t PpmSize(int width, int height) {
  return 2 + 1 + std::to_string(width).size() + 1 + std::to_string(height).size() + 5 +
         static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Console text as the program printed it: on Windows the C runtime ends
// lines with CR LF, as programs there do.
std::string Lines(const Bytes& bytes) {
  std::string text = Text(bytes);
#ifdef _WIN32
  std::erase(text, '\r');
#endif
  return text;
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with its output in files of a folder of its own.
class Program {
 public:
  // Runs the program through another, e.g. {"/usr/bin/prlimit", "--as=...", "--"}.
  std::vector<std::string> launcher;

  void Start(const std::vector<std::string>& args) {
    std::vector<std::string> all = launcher;
    all.push_back(RASTELLO_CLI_PATH);
    all.insert(all.end(), args.begin(), args.end());
    const std::string program = all.front();
    all.erase(all.begin());
    ASSERT_TRUE(child_.Start(program, all, io_.File("out"), io_.File("err")));
  }
  void Interrupt() { child_.Interrupt(); }
#ifndef _WIN32
  void Signal(int number) { child_.Signal(number); }
#endif
  bool EndedByInterrupt() { return child_.EndedByInterrupt(); }
  int ShellStatus() { return child_.ShellStatus(); }

  Result Wait() {
    Result r;
    r.status = child_.Wait();
    r.out = Lines(ReadBytes(io_.File("out")));
    r.err = Lines(ReadBytes(io_.File("err")));
    return r;
  }

  Result Run(const std::vector<std::string>& args) {
    Start(args);
    return Wait();
  }

 private:
  TempDir io_;
  testing::ChildProcess child_;
};

// Every file below a folder, by relative path.
std::map<std::string, Bytes> Tree(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = ReadBytes(e.path().string());
  return files;
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;  // "SRC" stands for an existing source, "DIR" for a folder
  const char* message;
};

TEST(CliTest, UsageErrorsTouchNothing) {
  const UsageCase cases[] = {
      {"NoPaths", {}, "no files or folders given"},
      {"UnknownFormat", {"-f", "pcx", "SRC"}, "unknown format 'pcx'"},
      {"DepthNotForFormat", {"-f", "jpeg", "-d", "8", "SRC"}, "depth '8' is not allowed for jpeg (allowed: 24, 32)"},
      {"DepthTwo", {"-d", "2", "SRC"}, "depth '2' is not allowed for png"},
      {"PgmOnlyEight", {"-f", "pgm", "--depth=24", "SRC"}, "depth '24' is not allowed for pgm (allowed: 8)"},
      {"RawTakesNoDepth", {"-f", "b64", "-d", "24", "SRC"}, "format b64 takes no depth"},
      {"DitherAtTrueColour", {"--dither", "SRC"}, "--dither applies only to bmp, png and gif at depth 1, 4 or 8"},
      {"DitherForJpeg", {"-f", "jpg", "--dither", "SRC"}, "--dither applies only"},
      {"UnknownPalette", {"-d", "8", "--palette", "best", "SRC"}, "palette must be learned or quality, not 'best'"},
      {"PaletteAtTrueColour", {"--palette", "quality", "SRC"}, "--palette applies only to bmp, png and gif at depth 4 or 8"},
      {"PaletteAtOneBit", {"-d", "1", "--palette=quality", "SRC"}, "--palette applies only"},
      {"MissingDestination", {"-o", "DIR/nope", "SRC"}, "destination folder 'DIR/nope' does not exist"},
      {"DestinationIsAFile", {"-o", "SRC", "SRC"}, "is not a folder"},
      {"NoWorkers", {"-j", "0", "SRC"}, "jobs must be a whole number of at least 1, not '0'"},
      {"WorkersNotANumber", {"-j4x", "SRC"}, "not '4x'"},
      {"MemoryNoUnit", {"--memory", "6X", "SRC"}, "memory must be a size such as 512M or 6G, not '6X'"},
      {"MemoryZero", {"--memory=0G", "SRC"}, "not '0G'"},
      {"QualityTooHigh", {"-q", "11", "SRC"}, "quality must be a whole number from 0 to 10, not '11'"},
      {"QualityNegative", {"-q", "-1", "SRC"}, "not '-1'"},
      {"UnknownOption", {"--bogus", "SRC"}, "unknown option '--bogus'"},
      {"FlagWithValue", {"--dither=yes", "SRC"}, "option '--dither' takes no value"},
      {"MissingValue", {"SRC", "-f"}, "option '-f' needs a value"},
      {"BadResize", {"--resize", "10x", "--resize", "0x5", "SRC"}, "resize must be WxH, W, xH or N% (sides 1 to 32767), not '0x5'"},
      {"ResizeOfRawExport", {"-f", "b64", "--resize", "50%", "SRC"}, "apply to picture formats only"},
      {"BadBackground", {"--background", "#12345", "SRC"}, "background must be #rrggbb, white, black or grey, not '#12345'"},
      {"BackgroundName", {"--background", "pink", "SRC"}, "not 'pink'"},
      {"EmptyReport", {"--report=", "SRC"}, "the report needs a file name"},
      {"TargetSizeForPng", {"--target-size", "20K", "SRC"}, "--target-size applies only to jpeg, webp, avif, jxl"},
      {"TargetSizeLossless", {"-f", "jxl", "--lossless", "--target-size", "20K", "SRC"}, "needs lossy compression"},
      {"BadTargetSize", {"-f", "jpeg", "--target-size", "20KB", "SRC"}, "not '20KB'"},
      {"TargetQualityForPng", {"--target-quality", "1", "SRC"}, "--target-quality applies only to jpeg, webp, avif, jxl"},
      {"TargetQualityLossless", {"-f", "webp", "--lossless", "--target-quality", "1", "SRC"}, "needs lossy compression"},
      {"TargetQualityZero", {"-f", "jpeg", "--target-quality", "0", "SRC"},
       "target quality must be a Butteraugli distance above 0 and at most 25 (1, 0.8, 2.5), not '0'"},
      {"TargetQualityNegative", {"-f", "avif", "--target-quality=-1", "SRC"}, "not '-1'"},
      {"TargetQualityAbsurd", {"-f", "jxl", "--target-quality", "30", "SRC"}, "not '30'"},
      {"TargetQualityNotANumber", {"-f", "jxl", "--target-quality", "good", "SRC"}, "not 'good'"},
      {"LosslessForPng", {"--lossless", "SRC"}, "--lossless applies only to jp2, webp, avif, jxl"},
      {"LosslessForJpeg", {"-f", "jpeg", "--lossless", "SRC"}, "--lossless applies only"},
      {"MaxPixelsZero", {"--max-pixels", "0", "SRC"}, "max-pixels must be a whole number of at least 1"},
      {"MaxPixelsBadSuffix", {"--max-pixels=10X", "SRC"}, "not '10X'"},
      {"MaxPixelsNegative", {"--max-pixels", "-5M", "SRC"}, "not '-5M'"},
      {"MaxPixelsOverflows", {"--max-pixels", "99999999999999999G", "SRC"}, "not '99999999999999999G'"},
      {"UnknownExisting", {"--existing", "keep", "SRC"}, "existing must be replace, keep-both or skip, not 'keep'"},
      {"SkipExistingContradicted", {"--skip-existing", "--existing=replace", "SRC"},
       "--skip-existing contradicts --existing replace"},
      {"UnknownBits", {"--bits", "12", "SRC"}, "bits must be source, 8 or 16, not '12'"},
      {"SixteenBitsForJpeg", {"-f", "jpeg", "--bits", "16", "SRC"},
       "--bits 16 applies only to png, jp2, pgm, ppm, jxl and tiff; jpeg keeps 8 bits a channel"},
      {"SixteenBitsAtAPaletteDepth", {"-d", "8", "--bits", "16", "SRC"}, "--bits 16 needs depth 24 or 32"},
      {"BitsOfRawExport", {"-f", "b64", "--bits", "8", "SRC"}, "--bits applies to picture formats only"},
      {"NameUnknownField", {"--name", "{stem}_{width}", "SRC"}, "--name '{stem}_{width}': unknown field {width}"},
      {"NameAboveTheDestination", {"--name=../{stem}", "SRC"}, "'..' in the name template"},
      {"PageZero", {"--pages", "0", "SRC"}, "pages must be all, N, N-M, N- or a list of these joined by commas"},
      {"PagesBackwards", {"--pages=3-1", "SRC"}, "not '3-1'"},
      {"PagesEmptyItem", {"--pages", "1,,2", "SRC"}, "not '1,,2'"},
      {"DpiZero", {"--dpi", "0", "SRC"}, "dpi must be a whole number from 1 to 2400, not '0'"},
      {"DpiTooHigh", {"--dpi", "2401", "SRC"}, "not '2401'"},
      {"OptimizeOtherWord", {"--optimize=fast", "SRC"}, "--optimize takes no value but max, not 'fast'"},
      {"OptimizeTimeNegative", {"--optimize", "max", "--optimize-time", "-1", "SRC"},
       "optimize-time must be a whole number of seconds, 0 or more, not '-1'"},
      {"ProgressivePng", {"--progressive", "SRC"}, "--progressive applies only to jpeg"},
      {"SubsamplingUnknown", {"-f", "jpeg", "--subsampling", "411", "SRC"},
       "subsampling must be 444, 422, 420 or auto, not '411'"},
      {"SubsamplingWebp", {"-f", "webp", "--subsampling", "444", "SRC"}, "--subsampling applies only to jpeg"},
  };
  TempDir dir;
  WriteBytes(dir.File("a.ppm"), Ppm(2, 2, 1));
  Program program;
  for (const UsageCase& c : cases) {
    std::vector<std::string> args;
    std::string message = c.message;
    for (std::string a : c.args) {
      if (a == "SRC") a = dir.File("a.ppm");
      if (a.starts_with("DIR")) a = dir.Path().string() + a.substr(3);
      args.push_back(a);
    }
    if (const auto at = message.find("DIR"); at != std::string::npos) message.replace(at, 3, dir.Path().string());
    const Result r = program.Run(args);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.err.rfind("rastello-convert: ", 0), 0u) << c.name;
    EXPECT_NE(r.err.find(message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": one line";
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.ppm"}) << c.name;
  }
}

// --optimize takes "max" as its one optional word; the JPEG choices.
TEST(CliTest, OptimizeMaxAndTheJpegChoices) {
  struct Case {
    std::vector<std::string> args;
    bool smaller, smallest;
    std::vector<std::string> paths;
    int seconds;
  };
  const Case cases[] = {
      {{"--optimize", "a.png"}, true, false, {"a.png"}, 300},
      {{"--optimize", "max", "a.png"}, true, true, {"a.png"}, 300},
      {{"--optimize=max", "max"}, true, true, {"max"}, 300},
      {{"--optimize", "./max"}, true, false, {"./max"}, 300},
      {{"--optimize", "max", "--optimize-time", "0", "a.png"}, true, true, {"a.png"}, 0},
      {{"a.png"}, false, false, {"a.png"}, 300},
  };
  for (const Case& c : cases) {
    const cli::ParsedCommandLine parsed = cli::ParseCommandLine(c.args);
    ASSERT_EQ(parsed.action, cli::ParsedCommandLine::Action::Convert) << parsed.error;
    EXPECT_EQ(parsed.options.job.smallerFiles, c.smaller) << c.args[0];
    EXPECT_EQ(parsed.options.job.smallestFiles, c.smallest) << c.args[0];
    EXPECT_EQ(parsed.options.paths, c.paths) << c.args[0];
    EXPECT_EQ(parsed.options.job.optimizeSeconds, c.seconds) << c.args[0];
    EXPECT_TRUE(parsed.warnings.empty()) << parsed.warnings[0];
  }
  const cli::ParsedCommandLine idle = cli::ParseCommandLine({"--optimize", "--optimize-time", "5", "a.png"});
  ASSERT_EQ(idle.warnings.size(), 1u);
  EXPECT_EQ(idle.warnings[0], "--optimize-time does nothing without --optimize max");
  const cli::ParsedCommandLine jpeg =
      cli::ParseCommandLine({"-f", "jpeg", "--progressive", "--subsampling", "auto", "a.png"});
  ASSERT_EQ(jpeg.action, cli::ParsedCommandLine::Action::Convert) << jpeg.error;
  EXPECT_TRUE(jpeg.options.job.progressive);
  EXPECT_EQ(jpeg.options.job.subsampling, ChromaSubsampling::Auto);
}

TEST(CliTest, HelpAndVersionGoToStdout) {
  Program program;
  Result r = program.Run({"-f", "ppm", "--help", "--bogus"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: rastello-convert", 0), 0u);
  EXPECT_EQ(r.err, "");
  const std::string help = r.out;
  for (const char* shortHelp : {"-h",
#ifdef _WIN32
                                "/?"
#endif
       }) {
    r = program.Run({shortHelp});
    EXPECT_EQ(r.status, 0) << shortHelp;
    EXPECT_EQ(r.out, help) << shortHelp;
    EXPECT_EQ(r.err, "") << shortHelp;
  }
  r = program.Run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "rastello-convert 1.3.0\n");
}

// How arguments are read: forms of values, what counts as a path, which
// wrong argument is reported, and the last of repeated options.
TEST(CliTest, ArgumentsAreReadAsAlways) {
  using Action = cli::ParsedCommandLine::Action;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // the whole message, or empty when the line parses
    std::vector<std::string> paths = {};
  };
  const Case cases[] = {
      {"NoBundledFlags", {"-rn", "a"}, "unknown option '-rn'"},
      {"NoAbbreviations", {"--form", "ppm", "a"}, "unknown option '--form'"},
      {"ShortHelpTakesNoValue", {"-hx"}, "unknown option '-hx'"},
      {"NegativeLooksLikeAnOption", {"-5", "a"}, "unknown option '-5'"},
      {"ThreeDashes", {"---x", "a"}, "unknown option '---x'"},
      {"ShortFlagWithValue", {"-r=1", "a"}, "unknown option '-r=1'"},
      {"EmptyValueAfterEquals", {"--dither=", "a"}, "option '--dither' takes no value"},
      {"NegatedFlagWithValue", {"--no-progress=1", "a"}, "option '--no-progress' takes no value"},
      {"HelpWithValue", {"--help=x"}, "option '--help' takes no value"},
      {"LongNeedsValue", {"a", "--format"}, "option '--format' needs a value"},
      {"EqualsGivesEmptyValue", {"--format=", "a"}, "unknown format '' (formats: bmp, png, jpeg, jp2, pgm, ppm, pbi, b64, "
                                                   "qoi, webp, avif, jxl, gif, tiff)"},
      {"ShortValueKeepsEquals", {"-f=ppm", "a"}, "unknown format '=ppm'", {}},
      {"ValueTakenWhateverItLooksLike", {"-o", "--help", "a"}, "destination folder '--help' does not exist"},
      {"FirstWrongArgumentWins", {"--bogus", "--help"}, "unknown option '--bogus'"},
      {"SyntaxBeforeValues", {"-q", "11", "--also-bogus", "a"}, "unknown option '--also-bogus'"},
      {"ValuesAreCheckedInOrder", {"--memory", "6X", "--lossless", "a"}, "--lossless applies only to jp2, webp, avif, jxl"},
      {"LastValueIsChecked", {"-q", "11", "-q", "4", "a"}, ""},
      {"PathsAsGiven", {"-", "[a,b]", "{}", "d\xC3\xA9j\xC3\xA0 vu.png"}, "", {"-", "[a,b]", "{}", "d\xC3\xA9j\xC3\xA0 vu.png"}},
      {"DashesEndOptions", {"a", "--", "-x", "--", "--help"}, "", {"a", "-x", "--", "--help"}},
      {"OptionsAfterPaths", {"a", "-n", "b"}, "", {"a", "b"}},
  };
  for (const Case& c : cases) {
    const cli::ParsedCommandLine parsed = cli::ParseCommandLine(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(parsed.action, Action::Convert) << c.name << ": " << parsed.error;
      if (!c.paths.empty()) {
        EXPECT_EQ(parsed.options.paths, c.paths) << c.name;
      }
    } else {
      EXPECT_EQ(parsed.action, Action::UsageError) << c.name;
      EXPECT_EQ(parsed.error.substr(0, c.error.size()), c.error) << c.name;
    }
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help", "-f"}, {"-f", "bad", "--help"},
                                               {"-h", "--bogus"}, {"a", "-h"}})
    EXPECT_EQ(cli::ParseCommandLine(args).action, Action::Help) << args.front();
  // "/?" is the Windows habit; elsewhere it is a path (a file "?" in the root).
  const cli::ParsedCommandLine slashQuery = cli::ParseCommandLine({"-f", "bad", "/?"});
#ifdef _WIN32
  EXPECT_EQ(slashQuery.action, Action::Help);
#else
  EXPECT_EQ(slashQuery.action, Action::UsageError) << "the format is checked: /? was a path";
  EXPECT_EQ(cli::ParseCommandLine({"/?"}).options.paths, std::vector<std::string>{"/?"});
#endif
  EXPECT_EQ(cli::ParseCommandLine({"--", "/?"}).options.paths, std::vector<std::string>{"/?"});

  // Repeated options: the last one counts, for values and for the progress pair.
  auto parse = [](std::vector<std::string> args) {
    args.push_back("a");
    const cli::ParsedCommandLine parsed = cli::ParseCommandLine(args);
    EXPECT_EQ(parsed.action, Action::Convert) << parsed.error;
    return parsed.options;
  };
  EXPECT_EQ(parse({"-f", "ppm", "--format=jpg"}).job.format, OutputFormat::Jpeg);
  EXPECT_EQ(parse({"-fppm", "-q3", "-q", "7"}).job.quality, 7);
  EXPECT_EQ(parse({}).progress, cli::ProgressMode::Auto);
  EXPECT_EQ(parse({"--progress", "--no-progress"}).progress, cli::ProgressMode::Off);
  EXPECT_EQ(parse({"--no-progress", "--progress"}).progress, cli::ProgressMode::On);
  // Flags left out keep the run's defaults; given twice they are still on.
  const cli::CliOptions plain = parse({});
  EXPECT_TRUE(plain.job.autoOrient);
  EXPECT_FALSE(plain.job.keepProfile || plain.job.dither || plain.recursive || plain.dryRun);
  EXPECT_EQ(plain.job.format, OutputFormat::Png);
  EXPECT_EQ(plain.job.depth, 24);
  EXPECT_EQ(plain.workers, 0);
  const cli::CliOptions flags = parse({"--no-auto-orient", "-r", "-r", "--keep-profile", "-n"});
  EXPECT_FALSE(flags.job.autoOrient);
  EXPECT_TRUE(flags.recursive && flags.job.keepProfile && flags.dryRun);
}

// Every option and short form is taken and shown in the help, whose lines
// fit a terminal; the -f names it lists are the ones -f takes.
TEST(CliTest, HelpNamesEveryOptionAndFormat) {
  const std::string help = cli::UsageText();
  const std::pair<const char*, const char*> options[] = {
      {"-f", "--format"},    {"-q", "--quality"},     {"-d", "--depth"},        {"", "--dither"},
      {"", "--lossless"},    {"", "--palette"},       {"-o", "--dest"},         {"", "--tag-quality"},
      {"", "--tag-depth"},   {"", "--tag-dither"},    {"-r", "--recursive"},    {"", "--optimize"},
      {"-j", "--jobs"},      {"", "--memory"},        {"", "--max-pixels"},     {"", "--progress"},
      {"", "--no-progress"}, {"", "--no-auto-orient"}, {"", "--keep-profile"},  {"", "--keep-metadata"},
      {"", "--resize"},      {"", "--upscale"},       {"", "--tag-size"},       {"", "--background"},
      {"", "--skip-existing"}, {"", "--keep-tree"},   {"-n", "--dry-run"},      {"", "--target-size"},
      {"", "--existing"},    {"", "--first-frame"},  {"", "--raw-preview"},
      {"", "--crop"},        {"", "--trim"},          {"", "--trim-fuzz"},      {"", "--crop-ratio"},
      {"", "--gravity"},     {"", "--fill"},          {"", "--pad"},            {"", "--pad-ratio"},
      {"", "--rotate"},      {"", "--flip"},
      {"", "--report"},      {"-h", "--help"},        {"", "--version"},
  };
  for (const auto& [shortName, longName] : options) {
    const std::string shown = std::string(shortName) + (*shortName ? ", " : "") + longName;
    const std::size_t at = help.find(" " + shown);
    EXPECT_TRUE(at != std::string::npos && std::strchr(" ,\n", help[at + 1 + shown.size()])) << shown;
    for (const char* name : {shortName, longName}) {
      if (!*name) continue;
      const cli::ParsedCommandLine parsed = cli::ParseCommandLine({name});
      EXPECT_EQ(parsed.error.find("unknown option"), std::string::npos) << name << ": " << parsed.error;
    }
  }
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 78u) << line;

  // "  -f, --format FMT   bmp | png | jpeg (or jpg) | ... (default: png)"
  const std::size_t from = help.find("--format FMT") + 12, to = help.find("(default: ", from);
  std::string list = help.substr(from, to - from);
  for (const char* noise : {"|", "(or", ")", "\n"})
    for (std::size_t at; (at = list.find(noise)) != std::string::npos;) list.replace(at, std::strlen(noise), " ");
  std::istringstream words(list);
  std::vector<std::string> names;
  for (std::string word; words >> word;) names.push_back(word);
  for (const std::string& name : names) EXPECT_TRUE(OutputFormatByName(name)) << name;
  for (const OutputFormatInfo& info : OutputFormats())
    EXPECT_NE(std::find(names.begin(), names.end(), info.shortName), names.end()) << info.shortName;
  EXPECT_NE(std::find(names.begin(), names.end(), "jpg"), names.end());
}

// Names outside every ANSI code page, in the argument and in the folder,
// reach the files they name.
TEST(CliTest, NamesInAnyScriptConvert) {
  TempDir dir;
  const std::string folder = dir.File("\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1");
  fs::create_directories(PathFromUtf8(folder));
  const std::string source = folder + "/b\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.pgm";
  WriteBytes(source, Pgm(3, 2, 9));
  Program program;
  const Result r = program.Run({"-f", "ppm", "-o", folder, source});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(folder + "/b\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.ppm").size(), PpmSize(3, 2));
  EXPECT_NE(r.out.find("Processed: 1 / 1"), std::string::npos) << r.out;
}

// Standard output that takes nothing, as a full disk would.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(CliTest, UnwritableOutputFailsTheRun) {
  TempDir dir;
  WriteBytes(dir.File("good.pgm"), Pgm(2, 2, 1));
  const std::atomic<bool> stop{false};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--version"}, {"-f", "ppm", dir.File("good.pgm")}}) {
    RefusingBuffer refusing;
    std::ostream out(&refusing);
    std::ostringstream err;
    EXPECT_EQ(cli::RunCommandLine(args, out, err, stop, false), 1) << args.front();
    EXPECT_NE(err.str().find("cannot write to standard output"), std::string::npos) << err.str();
  }
  EXPECT_TRUE(fs::exists(dir.Path() / "good.ppm")) << "the conversion itself still happened";
}

TEST(CliTest, ExitStatusReportAndFailureLines) {
  TempDir dir;
  fs::create_directories(dir.Path() / "out/blocked.ppm");
  WriteBytes(dir.File("good.pgm"), Pgm(3, 3, 1));
  WriteBytes(dir.File("cut.ppm"), ToBytes("P6 4 4 255 abcdef"));
  WriteBytes(dir.File("blocked.ppm"), Ppm(1, 1, 1));
  Program program;

  Result r = program.Run({"-f", "ppm", "-o", dir.File("out"), "--progress", dir.File("good.pgm")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Processed: 1 / 1 file\nLoad failures: 0\nSave failures: 0\n");
  EXPECT_NE(r.err.find("] 1/1"), std::string::npos) << "progress bar";
  EXPECT_TRUE(fs::exists(dir.Path() / "out/good.ppm"));

  r = program.Run({"-f", "ppm", "-j", "2", "-o", dir.File("out/"), dir.File("missing.ppm"), dir.File("cut.ppm"),
                   dir.File("blocked.ppm"), dir.File("good.pgm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Processed: 4 / 4 files\nLoad failures: 2\nSave failures: 1\n");
  EXPECT_NE(r.err.find(dir.File("missing.ppm") + ": cannot read: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir.File("cut.ppm") + ": cannot read: truncated"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir.File("blocked.ppm") + ": cannot write " + dir.File("out/blocked.ppm") + ": "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  EXPECT_TRUE(fs::exists(dir.Path() / "out/good_conv.ppm")) << "never overwritten by the plain name";
}

// A deep source's row says what became of its bits, in the text and the
// report; 8-bit sources' rows say nothing new. Lossless WebP refuses it
// unless 8 bits are asked for.
// A still output of an animation is never silent: its text line and its
// report say how many frames it holds of how many.
TEST(CliTest, AnimatedSourcesSayWhatBecameOfTheirFrames) {
  TempDir dir;
  std::vector<testing::GifFrameSpec> frames(3);
  for (std::size_t i = 0; i < frames.size(); ++i)
    frames[i] = {.width = 2, .height = 2, .indices = Bytes(4, static_cast<std::uint8_t>(i)), .delay = 5};
  WriteBytes(dir.File("moving.gif"), testing::EncodeGif(2, 2, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}}, 0, frames));
  struct Case {
    std::vector<std::string> args;
    const char* line;
    const char* json;
  };
  const Case cases[] = {
      {{"-f", "png"}, ": first of 3 frames\n", "\"frames\":{\"written\":1,\"source\":3}"},
      {{"-f", "webp"}, ": 3 frames\n", "\"frames\":{\"written\":3,\"source\":3}"},
      {{"-f", "webp", "--first-frame"}, ": first of 3 frames\n", "\"frames\":{\"written\":1,\"source\":3}"},
  };
  int run = 0;
  for (const Case& c : cases) {
    const std::string out = dir.File("out" + std::to_string(++run));
    fs::create_directories(out);
    std::vector<std::string> args = c.args;
    for (const std::string& a : {std::string("-o"), out, std::string("--report"), dir.File("report.json"),
                                 dir.File("moving.gif")})
      args.push_back(a);
    Program program;
    const Result r = program.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("Processed")), dir.File("moving.gif") + c.line) << c.args.back();
    const std::string report = Text(ReadBytes(dir.File("report.json")));
    EXPECT_NE(report.find(c.json), std::string::npos) << report;
  }
}

TEST(CliTest, DeepSourcesSayWhatBecameOfTheirBits) {
  TempDir dir;
  Bytes deep = ToBytes("P6 2 1 65535\n");
  for (int i = 0; i < 6; ++i) deep.insert(deep.end(), {static_cast<std::uint8_t>(i * 40), 0x81});
  WriteBytes(dir.File("deep.ppm"), deep);
  WriteBytes(dir.File("flat.ppm"), Ppm(2, 1, 1));
  fs::create_directories(dir.Path() / "out");
  Program program;
  Result r = program.Run({"-o", dir.File("out"), "--report", dir.File("report.json"), dir.File("deep.ppm"),
                          dir.File("flat.ppm")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir.File("deep.ppm") + ": 16-bit kept\nProcessed: 2 / 2 files\nLoad failures: 0\nSave failures: 0\n");
  const std::string report = Text(ReadBytes(dir.File("report.json")));
  EXPECT_NE(report.find("\"replaced\":false,\"depth\":\"16-bit kept\"}"), std::string::npos) << report;
  EXPECT_EQ(report.find("\"depth\"", report.find("flat.ppm")), std::string::npos) << report;
  EXPECT_EQ(ReadBytes(dir.File("out/deep.png"))[24], 16);

  r = program.Run({"-f", "jpeg", "-o", dir.File("out"), dir.File("deep.ppm")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(dir.File("deep.ppm") + ": reduced to 8 bits\n", 0), 0u) << r.out;

  r = program.Run({"-f", "webp", "--lossless", "-o", dir.File("out"), dir.File("deep.ppm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("WebP keeps 8 bits a channel; the source has 16"), std::string::npos) << r.err;
  r = program.Run({"-f", "webp", "--lossless", "--bits", "8", "-o", dir.File("out"), dir.File("deep.ppm")});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A JPEG kept in JPEG XL and a source kept as the smaller file: a line
// each and a key in the report; -q asks for new pixels.
TEST(CliTest, KeptJpegsAndSourcesSaySoWithTheirSizes) {
  TempDir dir;
  const Bytes jpeg = testing::EncodeJpeg(3 * testing::kBlock, 2 * testing::kBlock, 3, JCS_RGB, testing::BlockSamples(), 30);
  WriteBytes(dir.File("a.jpg"), jpeg);
  fs::create_directories(dir.Path() / "out");
  Program program;
  Result r = program.Run({"-f", "jxl", "-o", dir.File("out"), "--report", dir.File("report.json"), dir.File("a.jpg")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string jxlBytes = std::to_string(ReadBytes(dir.File("out/a.jxl")).size());
  EXPECT_EQ(r.out.rfind(dir.File("a.jpg") + ": JPEG kept losslessly: " + std::to_string(jpeg.size()) + " -> " +
                            jxlBytes + " bytes (",
                        0),
            0u)
      << r.out;
  std::string report = Text(ReadBytes(dir.File("report.json")));
  EXPECT_NE(report.find("\"jpegKept\":{\"sourceBytes\":" + std::to_string(jpeg.size()) + ",\"outputBytes\":" + jxlBytes +
                        "}"),
            std::string::npos)
      << report;

  r = program.Run({"-f", "jxl", "-q", "5", "-o", dir.File("out"), "--report", dir.File("report.json"), dir.File("a.jpg")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("kept"), std::string::npos) << r.out;
  EXPECT_EQ(Text(ReadBytes(dir.File("report.json"))).find("Kept"), std::string::npos);

  r = program.Run({"-f", "jpeg", "--keep-smaller", "-o", dir.File("out"), "--report", dir.File("report.json"),
                   dir.File("a.jpg")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(dir.File("out/a.jpg")), jpeg);
  EXPECT_EQ(r.out.rfind(dir.File("a.jpg") + ": kept the source: smaller (" + std::to_string(jpeg.size()) +
                            " bytes; the output had ",
                        0),
            0u)
      << r.out;
  report = Text(ReadBytes(dir.File("report.json")));
  EXPECT_NE(report.find("\"sourceKept\":{\"sourceBytes\":" + std::to_string(jpeg.size()) + ",\"outputBytes\":"),
            std::string::npos)
      << report;
}

// The edits from the command line: the file written with its new size, a
// clipped crop warned of and named in the report, a crop wholly outside a
// failure that writes nothing.
TEST(CliTest, EditsWriteTheirSizeAndSayWhatWasClipped) {
  TempDir dir;
  WriteBytes(dir.File("wide.ppm"), Ppm(8, 4, 1));
  fs::create_directories(dir.Path() / "out");
  Program program;
  Result r = program.Run({"-f", "ppm", "-o", dir.File("out"), "--crop", "6x9+2+1", "--rotate", "90", "--report",
                          dir.File("report.json"), dir.File("wide.ppm")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(dir.File("wide.ppm") + ": warning: crop 6x9+2+1 clipped to 6x3+2+1 of the 8x4 picture"),
            std::string::npos)
      << r.err;
  const std::string report = Text(ReadBytes(dir.File("report.json")));
  EXPECT_NE(report.find("\"width\":3,\"height\":6"), std::string::npos) << report;
  EXPECT_NE(report.find("\"edits\":\"crop 6x9+2+1 clipped to 6x3+2+1 of the 8x4 picture\""), std::string::npos)
      << report;
  EXPECT_EQ(Text(ReadBytes(dir.File("out/wide.ppm"))).rfind("P6\n3\n6\n", 0), 0u);

  r = program.Run({"-f", "ppm", "-o", dir.File("out"), "--existing", "keep-both", "--crop", "1x1+8+0",
                   dir.File("wide.ppm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the crop 1x1+8+0 lies outside the 8x4 picture"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.Path() / "out/wide_conv.ppm"));
}

// JPEG to JPEG: the report says which rows kept their blocks, the warning
// why one was re-encoded; --lossless-only fails that one instead.
TEST(CliTest, JpegTurnsSayWhetherTheyWereLossless) {
  TempDir dir;
  using testing::EncodeJpeg;
  using testing::Samples;
  WriteBytes(dir.File("odd.jpg"), EncodeJpeg(40, 24, 1, JCS_GRAYSCALE, Samples(40 * 24, 90)));  // 8-pixel blocks
  WriteBytes(dir.File("even.jpg"), EncodeJpeg(40, 24, 3, JCS_RGB, Samples(40 * 24 * 3, 90)));   // 16-pixel blocks
  fs::create_directories(dir.Path() / "out");
  Program program;
  Result r = program.Run({"-f", "jpeg", "-o", dir.File("out"), "--rotate", "90", "--report", dir.File("report.json"),
                          dir.File("odd.jpg"), dir.File("even.jpg")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string reason = "re-encoded: the height 24 is not a multiple of the JPEG's 16-pixel blocks, as a turn of 90° needs";
  EXPECT_NE(r.err.find(dir.File("even.jpg") + ": warning: " + reason), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("odd.jpg"), std::string::npos) << r.err;
  std::istringstream lines(Text(ReadBytes(dir.File("report.json"))));
  std::map<std::string, nlohmann::json> rows;
  for (std::string line; std::getline(lines, line);)
    if (const nlohmann::json row = nlohmann::json::parse(line); row.contains("source")) rows[row["source"]] = row;
  EXPECT_EQ(rows[dir.File("odd.jpg")]["lossless"], true);
  EXPECT_EQ(rows[dir.File("even.jpg")]["lossless"], false);
  EXPECT_EQ(rows[dir.File("even.jpg")]["edits"], reason);

  r = program.Run({"-f", "jpeg", "-o", dir.File("out"), "--existing", "keep-both", "--rotate", "90", "--lossless-only",
                   dir.File("odd.jpg"), dir.File("even.jpg")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot keep the JPEG lossless: the height 24"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir.Path() / "out/odd_conv.jpg"));
  EXPECT_FALSE(fs::exists(dir.Path() / "out/even_conv.jpg"));
}

TEST(CliTest, FolderArgumentsTakeAcceptedExtensions) {
  TempDir dir;
  fs::create_directories(dir.Path() / "in/sub");
  fs::create_directories(dir.Path() / "out");
  for (const char* name : {"in/x.PNG", "in/y.raw", "in/z.txt", "in/sub/w.tga", "in/noext"})
    WriteBytes(dir.File(name), ToBytes(name));
  Program program;
  Result r = program.Run({"-f", "b64", "-o", dir.File("out"), dir.File("in")});
  EXPECT_EQ(r.out, "Processed: 1 / 1 file\nLoad failures: 0\nSave failures: 0\n");
  r = program.Run({"-f", "b64", "-r", "-o", dir.File("out"), dir.File("in"), dir.File("in/y.raw")});
  EXPECT_EQ(r.out, "Processed: 3 / 3 files\nLoad failures: 0\nSave failures: 0\n");
  EXPECT_EQ(Tree(dir.Path() / "out").size(), 4u);  // x.b64, x_conv.b64, w.b64, y.b64
  EXPECT_TRUE(fs::exists(dir.Path() / "out/y.b64")) << "a file argument is taken whatever its extension";
}

TEST(CliTest, FoldersGiveTodaysFormatsAndNothingFoundFails) {
  TempDir dir;
  fs::create_directories(dir.Path() / "in");
  fs::create_directories(dir.Path() / "empty");
  for (const char* name : {"a.gif", "b.heic", "c.HEIF", "d.avif", "e.webp", "f.jxl", "g.jp2", "h.j2k", "i.ppm",
                           "j.pgm", "k.txt", "l.j2c"})
    WriteBytes(dir.File(std::string("in/") + name), ToBytes(name));
  Program program;
  Result r = program.Run({"-f", "b64", "-o", dir.File("empty"), dir.File("in")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Processed: 10 / 10 files\nLoad failures: 0\nSave failures: 0\n");
  fs::create_directories(dir.Path() / "none");
  r = program.Run({dir.File("none")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no picture files"), std::string::npos) << r.err;
}

// Each of today's formats as a source, converted to every output; the new
// outputs are read back by the libraries' own tools.
TEST(CliTest, TodaysFormatsConvertToEveryOutput) {
  TempDir dir;
  fs::create_directories(dir.Path() / "in");
  const testing::Rgba picture = testing::Pattern(16, 12, true);
  // Without an HEVC encoder (the Windows kit) there is no HEIC source to make.
  const bool heic = testing::HaveHeicEncoder();
  if (heic) WriteBytes(dir.File("in/a.heic"), testing::EncodeHeic(picture, true));
  WriteBytes(dir.File("in/b.avif"), testing::EncodeAvif(picture, {.alpha = true}));
  WriteBytes(dir.File("in/c.webp"), testing::EncodeWebp(picture, true, false));
  WriteBytes(dir.File("in/d.jxl"), testing::EncodeJxl(picture, {.alpha = true}));
  const std::atomic<bool> stop{false};
  for (const OutputFormatInfo& info : OutputFormats()) {
    const std::string out = dir.File(std::string(info.shortName));
    fs::create_directories(out);
    std::vector<std::string> args = {"-f", std::string(info.shortName), "-o", out, dir.File("in")};
    if (info.allowedDepths & DepthBit(32)) args.insert(args.begin(), {"-d", "32"});
    std::ostringstream stdOut, stdErr;
    EXPECT_EQ(cli::RunCommandLine(args, stdOut, stdErr, stop, false), 0) << info.shortName << ": " << stdErr.str();
    EXPECT_EQ(Tree(out).size(), heic ? 4u : 3u) << info.shortName;
  }
#ifdef _WIN32
  // The tools are Linux programs; the libraries' own decoders read the files instead.
  const std::pair<const char*, testing::Rgba (*)(const testing::Bytes8&)> decoders[] = {
      {"webp", testing::DecodeWebp}, {"avif", testing::DecodeAvif}, {"jxl", testing::DecodeJxl}};
  for (const auto& [format, decode] : decoders)
    for (const auto& [name, bytes] : Tree(dir.Path() / format))
      EXPECT_EQ(decode(testing::Bytes8(bytes.begin(), bytes.end())).width, picture.width) << format << "/" << name;
#else
  const std::pair<const char*, const char*> tools[] = {
      {"webp", "dwebp -quiet IN -o OUT"}, {"avif", "avifdec IN OUT >/dev/null"}, {"jxl", "djxl IN OUT --quiet"}};
  for (const auto& [format, command] : tools) {
    for (const auto& [name, bytes] : Tree(dir.Path() / format)) {
      std::string line = command;
      line.replace(line.find("IN"), 2, (dir.Path() / format / name).string());
      line.replace(line.find("OUT"), 3, dir.File("decoded.png"));
      EXPECT_EQ(std::system(line.c_str()), 0) << line;
    }
  }
#endif
}

// The quality tag names the quality a file was written at; a lossless file has none.
TEST(CliTest, LosslessNamesCarryNoQuality) {
  TempDir dir;
  fs::create_directories(dir.Path() / "out");
  WriteBytes(dir.File("a.ppm"), Ppm(8, 6, 9));
  Program program;
  for (const char* format : {"webp", "avif", "jxl"}) {
    EXPECT_EQ(program.Run({"-f", format, "-q", "5", "--tag-quality", "-o", dir.File("out"), dir.File("a.ppm")}).status, 0);
    EXPECT_EQ(
        program.Run({"-f", format, "--lossless", "--tag-quality", "-o", dir.File("out"), dir.File("a.ppm")}).status, 0);
    EXPECT_TRUE(fs::exists(dir.Path() / "out" / (std::string("a_Q5.") + format))) << format;
    EXPECT_TRUE(fs::exists(dir.Path() / "out" / (std::string("a.") + format))) << format;
  }
  EXPECT_EQ(Tree(dir.Path() / "out").size(), 6u);
}

// Sources whose outputs meet: rows that end on one path, and rows whose
// source is another row's output.
void MakeTangledTree(const fs::path& root) {
  fs::create_directories(root / "more");
  for (int i = 0; i < 24; ++i)
    WriteBytes((root / ("p" + std::to_string(i) + ".ppm")).string(), Ppm(40 + i, 30, static_cast<std::uint8_t>(i)));
  WriteBytes((root / "a.ppm").string(), Ppm(200, 100, 1));
  WriteBytes((root / "a.pgm").string(), Pgm(120, 90, 2));
  WriteBytes((root / "b.pgm").string(), Pgm(150, 150, 3));
  WriteBytes((root / "b.ppm").string(), Ppm(160, 100, 4));
  WriteBytes((root / "b_conv.ppm").string(), Ppm(3, 3, 5));
  WriteBytes((root / "bad.ppm").string(), ToBytes("P6 9 9 255 "));
  WriteBytes((root / "more/a.ppm").string(), Ppm(90, 60, 6));
  // For the raw exports: c.txt ends on c_conv.pbi, which an earlier row reads.
  WriteBytes((root / "c.pbi").string(), ToBytes("x"));
  WriteBytes((root / "c_conv.pbi").string(), Bytes(1 << 20, 7));
  WriteBytes((root / "c.txt").string(), ToBytes("small"));
}

std::vector<std::string> TangledRows(const fs::path& root) {
  std::vector<std::string> rows;
  for (int i = 0; i < 12; ++i) rows.push_back((root / ("p" + std::to_string(i) + ".ppm")).string());
  for (const char* name :
       {"a.ppm", "a.pgm", "b.pgm", "b_conv.ppm", "b.ppm", "c_conv.pbi", "c.txt", "bad.ppm", "gone.ppm", "more/a.ppm"})
    rows.push_back((root / name).string());
  for (int i = 12; i < 24; ++i) rows.push_back((root / ("p" + std::to_string(i) + ".ppm")).string());
  return rows;
}

TEST(CliTest, OneWorkerAndManyGiveTheSameFiles) {
  TempDir dir;
  Program program;
  for (const char* format : {"ppm", "pbi"}) {
    const fs::path one = dir.Path() / format / "one", many = dir.Path() / format / "many";
    const fs::path job = dir.Path() / format / "job";
    for (const fs::path& root : {one, many, job}) MakeTangledTree(root);

    auto args = [&](const fs::path& root, const char* workers) {
      std::vector<std::string> a = {"-f", format, "-j", workers};
      for (const std::string& row : TangledRows(root)) a.push_back(row);
      return a;
    };
    const Result r1 = program.Run(args(one, "1"));
    const Result rn = program.Run(args(many, "8"));
    EXPECT_EQ(r1.status, 1);
    EXPECT_EQ(r1.out, rn.out);
    EXPECT_EQ(Tree(one), Tree(many)) << format;

    // The window's job, one row after another, names and writes the same.
    struct Rows : JobObserver {
      std::vector<std::string> rows;
      std::int64_t RowCount() override { return static_cast<std::int64_t>(rows.size()); }
      std::string RowPath(std::int64_t i) override { return rows[static_cast<std::size_t>(i)]; }
    } observer;
    observer.rows = TangledRows(job);
    ImageTable table;
    JobOptions options;
    options.format = *OutputFormatByName(format);
    options.depth = 24;
    options.saveToSource = true;
    ConversionJob(table, observer, options).Run();
    EXPECT_EQ(Tree(one), Tree(job)) << format;
  }
  // a.ppm exists, so a.ppm takes a_conv.ppm and a.pgm the next free name.
  EXPECT_EQ(Tree(dir.Path() / "ppm/many").at("a_conv.ppm").size(), PpmSize(200, 100));
  EXPECT_EQ(Tree(dir.Path() / "ppm/many").at("a_conv2.ppm").size(), PpmSize(120, 90));
}

// Files a run leaves: each source's own picture ends in exactly one output.
struct CollisionCase {
  const char* name;
  std::vector<std::pair<const char*, Bytes>> files;  // made first
  std::vector<const char*> rows;                     // sources, in list order
  const char* format;
  bool toDest;  // into out/ rather than next to the sources
  std::vector<std::pair<const char*, const char*>> expected;  // source -> output, "" when it failed to load
};

TEST(CliTest, NoRowReplacesAFileOfTheRun) {
  const Bytes before = ToBytes("from before the run");
  const CollisionCase cases[] = {
      {"ThreeSourcesOneName",
       {{"a.ppm", Ppm(5, 1, 1)}, {"a.pgm", Pgm(6, 1, 2)}, {"b/a.ppm", Ppm(7, 1, 4)}},
       {"a.ppm", "a.pgm", "b/a.ppm"},
       "bmp",
       true,
       {{"a.ppm", "out/a.bmp"}, {"a.pgm", "out/a_conv.bmp"}, {"b/a.ppm", "out/a_conv2.bmp"}}},
      {"ConvFromBeforeTheRunIsReplaced",
       {{"a.ppm", Ppm(5, 1, 1)}, {"a.pgm", Pgm(6, 1, 2)}, {"out/a.bmp", before}, {"out/a_conv.bmp", before}},
       {"a.ppm", "a.pgm"},
       "bmp",
       true,
       {{"a.ppm", "out/a_conv.bmp"}, {"a.pgm", "out/a_conv2.bmp"}}},
      {"SourceHoldsTheConvName",
       {{"x.pgm", Pgm(5, 1, 1)}, {"x.ppm", Ppm(6, 1, 2)}, {"x_conv.ppm", Ppm(7, 1, 3)}},
       {"x.pgm", "x.ppm", "x_conv.ppm"},
       "ppm",
       false,
       {{"x.pgm", "x_conv2.ppm"}, {"x.ppm", "x_conv3.ppm"}, {"x_conv.ppm", "x_conv_conv.ppm"}}},
      {"FailedLoadClaimsNothing",
       {{"a.ppm", ToBytes("P6 9 9 255 ")}, {"a.pgm", Pgm(6, 1, 2)}},
       {"a.ppm", "a.pgm"},
       "bmp",
       true,
       {{"a.ppm", ""}, {"a.pgm", "out/a.bmp"}}},
      {"RawExportsToo",
       {{"n.txt", ToBytes("one")}, {"n.md", ToBytes("two")}, {"n_conv.b64", ToBytes("three")}},
       {"n.txt", "n.md", "n_conv.b64"},
       "b64",
       false,
       {{"n.txt", "n.b64"}, {"n.md", "n_conv2.b64"}, {"n_conv.b64", "n_conv_conv.b64"}}},
  };
  Program program;
  for (const CollisionCase& c : cases) {
    TempDir dir;
    std::map<std::string, Bytes> runs[3];
    for (int run = 0; run < 3; ++run) {
      const fs::path root = dir.Path() / std::to_string(run);
      fs::create_directories(root / "out");
      for (const auto& [name, bytes] : c.files) {
        fs::create_directories((root / name).parent_path());
        WriteBytes((root / name).string(), bytes);
      }
      std::vector<std::string> rows;
      for (const char* row : c.rows) rows.push_back((root / row).string());
      std::map<std::string, std::string> outputs;
      if (run < 2) {
        std::vector<std::string> args = {"-f", c.format, "-j", run == 0 ? "1" : "8"};
        if (c.toDest) args.insert(args.end(), {"-o", (root / "out").string()});
        args.insert(args.end(), rows.begin(), rows.end());
        program.Run(args);
      } else {
        struct Rows : JobObserver {
          std::vector<std::string> rows;
          std::int64_t RowCount() override { return static_cast<std::int64_t>(rows.size()); }
          std::string RowPath(std::int64_t i) override { return rows[static_cast<std::size_t>(i)]; }
        } observer;
        observer.rows = rows;
        ImageTable table;
        JobOptions options;
        options.format = *OutputFormatByName(c.format);
        options.depth = FormatInfo(options.format).defaultDepth;
        options.saveToSource = !c.toDest;
        options.destination = (root / "out/").string();
        ConversionJob(table, observer, options).Run();
      }
      runs[run] = Tree(root);
      // Each converted source's picture is in its output, and only there.
      for (const auto& [source, output] : c.expected) {
        if (*output == '\0') continue;
        ASSERT_TRUE(runs[run].contains(output)) << c.name << " run " << run << ": " << output;
        if (std::string(c.format) == "b64") continue;
        ImageTable a, b;
        ASSERT_NE(LoadPicture(a, (root / source).string()), 0);
        ASSERT_NE(LoadPicture(b, (root / output).string()), 0) << output;
        EXPECT_EQ(a.ImageWidth(1), b.ImageWidth(1)) << c.name << ": " << output << " holds " << source;
      }
      for (const auto& [name, bytes] : c.files)
        if (!std::string_view(name).starts_with("out/")) {
          EXPECT_EQ(runs[run].at(name), bytes) << c.name << ": source";
        }
    }
    EXPECT_EQ(runs[0], runs[1]) << c.name << ": -j1 and -j8";
    EXPECT_EQ(runs[0], runs[2]) << c.name << ": the window's job";
  }
}

// A QOI file of RGBA pixels, for sources with alpha.
Bytes Qoi(int width, int height, const std::function<std::array<std::uint8_t, 4>(int, int)>& rgba) {
  Bytes b = ToBytes("qoif");
  for (int v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
  b.push_back(4);
  b.push_back(0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      b.push_back(0xFF);  // one whole RGBA pixel each
      for (std::uint8_t c : rgba(x, y)) b.push_back(c);
    }
  for (int i = 0; i < 7; ++i) b.push_back(0);
  b.push_back(1);
  return b;
}

TEST(CliTest, ResizeTagAndBackground) {
  TempDir dir;
  fs::create_directories(dir.Path() / "out");
  WriteBytes(dir.File("wide.ppm"), Ppm(400, 100, 1));
  WriteBytes(dir.File("small.ppm"), Ppm(30, 20, 2));
  // Left half opaque blue, right half transparent.
  WriteBytes(dir.File("half.qoi"), Qoi(40, 10, [](int x, int) {
               return x < 20 ? std::array<std::uint8_t, 4>{0, 0, 255, 255} : std::array<std::uint8_t, 4>{9, 9, 9, 0};
             }));
  Program program;
  Result r = program.Run({"-f", "ppm", "-o", dir.File("out"), "--resize", "200x200", "--tag-size", "--tag-depth",
                          "--background", "#ff8000", dir.File("wide.ppm"), dir.File("small.ppm"), dir.File("half.qoi")});
  EXPECT_EQ(r.status, 0) << r.err;
  ImageTable table;
  ASSERT_NE(LoadPicture(table, dir.File("out/wide_24Bit_200x50.ppm")), 0) << "size tag after the other tags";
  EXPECT_EQ(table.ImageWidth(1), 200);
  EXPECT_EQ(table.ImageHeight(1), 50);
  EXPECT_TRUE(fs::exists(dir.Path() / "out/small_24Bit_30x20.ppm")) << "never enlarged without --upscale";
  const Bytes half = ReadBytes(dir.File("out/half_24Bit_40x10.ppm"));
  ASSERT_EQ(half.size(), PpmSize(40, 10));
  const std::size_t header = half.size() - 40 * 10 * 3;
  EXPECT_EQ((Bytes{half[header], half[header + 1], half[header + 2]}), (Bytes{0, 0, 255})) << "opaque stays blue";
  EXPECT_EQ((Bytes{half[header + 117], half[header + 118], half[header + 119]}), (Bytes{255, 128, 0}))
      << "transparent becomes the background";

  r = program.Run({"-f", "ppm", "-o", dir.File("out"), "--resize", "50%", "--upscale", "--tag-size", dir.File("small.ppm")});
  EXPECT_TRUE(fs::exists(dir.Path() / "out/small_15x10.ppm")) << r.err;
  r = program.Run({"-f", "ppm", "-o", dir.File("out"), "--resize", "x40", "--upscale", "--tag-size", dir.File("small.ppm")});
  EXPECT_TRUE(fs::exists(dir.Path() / "out/small_60x40.ppm")) << r.err;
}

TEST(CliTest, SkipExistingResumesARun) {
  TempDir dir;
  fs::create_directories(dir.Path() / "out");
  for (const char* name : {"a.ppm", "b.ppm", "c.ppm"}) WriteBytes(dir.File(name), Ppm(4, 4, 1));
  WriteBytes(dir.File("a.pgm"), Pgm(4, 4, 1));
  WriteBytes(dir.File("out/b.bmp"), ToBytes("earlier"));
  Program program;
  const std::vector<std::string> args = {"-f", "bmp", "-j", "4", "--skip-existing", "-o", dir.File("out"),
                                         dir.File("a.ppm"), dir.File("a.pgm"), dir.File("b.ppm"), dir.File("c.ppm")};
  Result r = program.Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Processed: 4 / 4 files\nLoad failures: 0\nSave failures: 0\nSkipped: 1\n");
  EXPECT_EQ(ReadBytes(dir.File("out/b.bmp")), ToBytes("earlier")) << "left alone";
  // a.pgm's plain name was written by this run: that is no reason to skip.
  EXPECT_EQ(Tree(dir.Path() / "out").size(), 4u);  // a.bmp, a_conv.bmp, b.bmp, c.bmp
  r = program.Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Processed: 4 / 4 files\nLoad failures: 0\nSave failures: 0\nSkipped: 4\n");
  EXPECT_EQ(Tree(dir.Path() / "out").size(), 4u);
}

// The report's lines for the rows, without the counts.
std::vector<nlohmann::json> ReportRows(const std::string& path) {
  std::istringstream lines(Text(ReadBytes(path)));
  std::vector<nlohmann::json> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(nlohmann::json::parse(line));
  if (!rows.empty()) rows.pop_back();
  return rows;
}

// Three pages of 2 x 2, grey levels 10, 20 and 30.
void WriteThreePageTiff(const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_TRUE(tiff);
  for (std::uint8_t level : {10, 20, 30}) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    std::uint8_t row[2] = {level, level};
    for (std::uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tiff, row, y, 0);
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
}

TEST(CliTest, SourcesWithPagesSayWhatTheyGave) {
  TempDir dir;
  const std::string tiff = dir.File("scan.tif");
  WriteThreePageTiff(tiff);
  fs::create_directories(dir.Path() / "out");
  Program program;
  // No choice: the first page, and a word on the others.
  Result r = program.Run({"-o", dir.File("out"), "--report", dir.File("first.json"), tiff});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, tiff + ": first of 3 pages\nProcessed: 1 / 1 file\nLoad failures: 0\nSave failures: 0\n");
  std::vector<nlohmann::json> rows = ReportRows(dir.File("first.json"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["pages"], "first of 3 pages");
  EXPECT_FALSE(rows[0].contains("page"));

  // A line a page; a page beyond the file fails that file alone.
  r = program.Run({"-o", dir.File("out"), "--pages", "2-", "--report", dir.File("pages.json"), tiff});
  EXPECT_EQ(r.status, 0) << r.err;
  rows = ReportRows(dir.File("pages.json"));
  ASSERT_EQ(rows.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(rows[k]["page"], k + 2);
    EXPECT_EQ(fs::path(rows[k]["output"].get<std::string>()).make_preferred().string(),
              fs::path(dir.File("out/scan_p" + std::to_string(k + 2) + ".png")).make_preferred().string());
    EXPECT_EQ(rows[k]["outcome"], "converted");
    EXPECT_FALSE(rows[k].contains("pages"));
  }
  r = program.Run({"-o", dir.File("out"), "--pages", "4", tiff});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("scan.tif: cannot read: unsupported: TIFF has 3 pages; page 4 was asked for"), std::string::npos)
      << r.err;
  // The second page's name is there from the run before.
  r = program.Run({"-o", dir.File("out"), "--pages", "1,3", "--dry-run", tiff});
  const auto native = [](const std::string& path) { return fs::path(path).make_preferred().string(); };
  EXPECT_EQ(r.out, tiff + " -> " + native(dir.File("out/scan_p1.png")) + "\n" + tiff + " -> " +
                       native(dir.File("out/scan_p3_conv.png")) + "\n");
}

// A user's own a_conv.png beside a.ppm, converted to PNG three times.
TEST(CliTest, ExistingPolicyDecidesWhatAnEarlierFileBecomes) {
  struct Run {
    const char* output;  // the row's output, in the folder
    const char* outcome;
    bool replaced;
  };
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::array<Run, 3> runs;
    bool userFileKept;
  };
  const Case cases[] = {
      {"default",
       {},
       {{{"a.png", "converted", false}, {"a_conv.png", "converted", true}, {"a_conv.png", "converted", true}}},
       false},
      {"replace", {"--existing", "replace"},
       {{{"a.png", "converted", false}, {"a_conv.png", "converted", true}, {"a_conv.png", "converted", true}}},
       false},
      {"keep both", {"--existing=keep-both"},
       {{{"a.png", "converted", false}, {"a_conv2.png", "converted", false}, {"a_conv3.png", "converted", false}}},
       true},
      {"skip", {"--existing", "skip"},
       {{{"a.png", "converted", false}, {"a.png", "skipped", false}, {"a.png", "skipped", false}}},
       true},
      {"skip-existing", {"--skip-existing", "--existing", "skip"},
       {{{"a.png", "converted", false}, {"a.png", "skipped", false}, {"a.png", "skipped", false}}},
       true},
  };
  const Bytes mine = ToBytes("x\n");
  Program program;
  for (const Case& c : cases) {
    TempDir dir;
    WriteBytes(dir.File("a.ppm"), Ppm(4, 3, 1));
    WriteBytes(dir.File("a_conv.png"), mine);
    for (std::size_t run = 0; run < c.runs.size(); ++run) {
      const Run& expected = c.runs[run];
      std::vector<std::string> args = {"-f", "png", "--report", dir.File("report.jsonl")};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back(dir.File("a.ppm"));
      const Result r = program.Run(args);
      const std::string at = std::string(c.name) + ", run " + std::to_string(run + 1);
      EXPECT_EQ(r.status, 0) << at << ": " << r.err;
      const std::string output = dir.File(expected.output);
      // Runs that skip count the skipped rows.
      const bool skips = c.runs[1].outcome == std::string("skipped");
      const std::string skipped = !skips ? "" : run == 0 ? "Skipped: 0\n" : "Skipped: 1\n";
      EXPECT_EQ(r.out, (expected.replaced ? "replaced " + output + " (from before this run)\n" : std::string()) +
                           "Processed: 1 / 1 file\nLoad failures: 0\nSave failures: 0\n" + skipped)
          << at;
      const std::vector<nlohmann::json> rows = ReportRows(dir.File("report.jsonl"));
      ASSERT_EQ(rows.size(), 1u) << at;
      EXPECT_EQ(rows[0].at("output"), output) << at;
      EXPECT_EQ(rows[0].at("outcome"), expected.outcome) << at;
      EXPECT_EQ(rows[0].at("replaced"), expected.replaced) << at;
      EXPECT_TRUE(fs::exists(output)) << at;
    }
    EXPECT_EQ(ReadBytes(dir.File("a_conv.png")) == mine, c.userFileKept) << c.name;
  }

  // A dry run tells what the run would replace and leaves it.
  TempDir dir;
  WriteBytes(dir.File("a.ppm"), Ppm(4, 3, 1));
  WriteBytes(dir.File("a.png"), mine);
  WriteBytes(dir.File("a_conv.png"), mine);
  const Result dry = program.Run({"-n", "-f", "png", "--report", dir.File("report.jsonl"), dir.File("a.ppm")});
  EXPECT_EQ(dry.out, dir.File("a.ppm") + " -> " + dir.File("a_conv.png") + "\nwould replace " + dir.File("a_conv.png") +
                         " (from before this run)\n");
  EXPECT_EQ(ReportRows(dir.File("report.jsonl")).at(0).at("replaced"), true);
  EXPECT_EQ(ReadBytes(dir.File("a_conv.png")), mine);
}

// Outputs beside their sources (or a destination that is their folder):
// a source is never its own earlier output, and a second run converts
// nothing, neither the sources nor the first run's results.
TEST(CliTest, SkipExistingBesideTheSourcesConvertsOnceThenNothing) {
  Program program;
  for (const bool intoOwnFolder : {false, true}) {
    TempDir dir;
    fs::create_directories(dir.Path() / "make");
    fs::create_directories(dir.Path() / "dir");
    for (const char* name : {"p.ppm", "q.ppm"}) WriteBytes(dir.File(std::string("make/") + name), Ppm(8, 8, 3));
    WriteBytes(dir.File("make/r.ppm"), Ppm(5, 5, 4));
    ASSERT_EQ(program.Run({"-f", "jpeg", "-o", dir.File("dir"), dir.File("make/p.ppm"), dir.File("make/q.ppm")}).status, 0);
    ASSERT_EQ(program.Run({"-f", "png", "-o", dir.File("dir"), dir.File("make/r.ppm")}).status, 0);
    std::vector<std::string> args = {"-f", "jpeg", "-q", "5", "--skip-existing"};
    if (intoOwnFolder) args.insert(args.end(), {"-o", dir.File("dir")});
    args.push_back(dir.File("dir"));
    const char* how = intoOwnFolder ? "-o dir dir/" : "dir/";

    Result r = program.Run(args);
    EXPECT_EQ(r.out, "Processed: 3 / 3 files\nLoad failures: 0\nSave failures: 0\nSkipped: 0\n") << how << r.err;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Tree(dir.Path() / "dir")) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"p.jpg", "p_conv.jpg", "q.jpg", "q_conv.jpg", "r.jpg", "r.png"})) << how;
    const auto first = Tree(dir.Path() / "dir");

    r = program.Run(args);
    EXPECT_EQ(r.status, 0) << how << r.err;
    EXPECT_EQ(r.out, "Processed: 6 / 6 files\nLoad failures: 0\nSave failures: 0\nSkipped: 6\n") << how;
    EXPECT_EQ(Tree(dir.Path() / "dir"), first) << how;

    // The window's job, one row after another, leaves them alone too.
    struct Rows : JobObserver {
      std::vector<std::string> rows;
      std::int64_t RowCount() override { return static_cast<std::int64_t>(rows.size()); }
      std::string RowPath(std::int64_t i) override { return rows[static_cast<std::size_t>(i)]; }
    } observer;
    observer.rows = cli::GatherSources({dir.File("dir")}, false);
    JobOptions options;
    options.format = OutputFormat::Jpeg;
    options.skipExisting = true;
    options.saveToSource = !intoOwnFolder;
    options.destination = dir.File("dir/");
    ImageTable table;
    ConversionJob job(table, observer, options);
    job.Run();
    EXPECT_EQ(job.skipped, 6) << how;
    EXPECT_EQ(Tree(dir.Path() / "dir"), first) << how;
  }
}

// -r --keep-tree -o t/web t/: the destination and what lies below it are
// no sources, however the destination is spelled.
TEST(CliTest, ADestinationInsideTheTreeIsNotWalked) {
  TempDir dir;
  std::error_code linked;
  fs::create_directories(dir.Path() / "t/web");
  fs::create_directory_symlink(dir.Path() / "t/web", dir.Path() / "to-web", linked);
  std::vector<std::string> destinations = {"t/web", "t/web/", "t/./web/", "t/sub/../web"};
  if (!linked) destinations.push_back("to-web");
  Program program;
  for (const std::string& destination : destinations) {
    fs::remove_all(dir.Path() / "t");
    fs::create_directories(dir.Path() / "t/web");
    fs::create_directories(dir.Path() / "t/sub");
    WriteBytes(dir.File("t/a.ppm"), Ppm(3, 2, 1));
    WriteBytes(dir.File("t/sub/b.ppm"), Ppm(2, 2, 2));
    const std::vector<std::string> args = {"-r", "--keep-tree", "--skip-existing", "-f", "png",
                                           "-o", dir.File(destination), dir.File("t/")};
    Result r = program.Run(args);
    EXPECT_EQ(r.out, "Processed: 2 / 2 files\nLoad failures: 0\nSave failures: 0\nSkipped: 0\n") << destination << r.err;
    r = program.Run(args);
    EXPECT_EQ(r.out, "Processed: 2 / 2 files\nLoad failures: 0\nSave failures: 0\nSkipped: 2\n") << destination << r.err;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Tree(dir.Path() / "t/web")) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "sub/b.png"})) << destination << ": no t/web/web";
  }
  // Named by the user, inside the destination: a file, and a folder walked whole.
  const Result r = program.Run({"-r", "-f", "pgm", "-o", dir.File("t/web"), dir.File("t/web/a.png"), dir.File("t/web/sub")});
  EXPECT_EQ(r.out, "Processed: 2 / 2 files\nLoad failures: 0\nSave failures: 0\n") << r.err;
  EXPECT_TRUE(fs::exists(dir.Path() / "t/web/a.pgm"));
  EXPECT_TRUE(fs::exists(dir.Path() / "t/web/b.pgm"));
}

TEST(CliTest, DryRunNamesAsTheRunDoesAndReportParses) {
  TempDir dir;
  MakeTangledTree(dir.Path() / "tree");
  Program program;
  std::vector<std::string> args = {"-j", "6", "-f", "ppm", "--resize", "50%", "--tag-size"};
  for (const std::string& row : TangledRows(dir.Path() / "tree")) args.push_back(row);
  std::vector<std::string> dryArgs = args;
  dryArgs.insert(dryArgs.begin(), "--dry-run");
  const auto before = Tree(dir.Path() / "tree");
  const Result dry = program.Run(dryArgs);
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(Tree(dir.Path() / "tree"), before) << "a dry run writes nothing";

  args.insert(args.begin(), {"--report", dir.File("report.jsonl")});
  const Result real = program.Run(args);
  EXPECT_EQ(real.status, 1) << "bad.ppm fails to load";
  std::istringstream lines(Text(ReadBytes(dir.File("report.jsonl"))));
  std::string line, expectedDry;
  std::vector<nlohmann::json> rows;
  while (std::getline(lines, line)) rows.push_back(nlohmann::json::parse(line));
  ASSERT_GE(rows.size(), 2u);
  const nlohmann::json totals = rows.back();
  rows.pop_back();
  std::int64_t converted = 0, loadFailed = 0;
  for (const nlohmann::json& row : rows) {
    const std::string outcome = row.at("outcome");
    converted += outcome == "converted";
    loadFailed += outcome == "load_failed";
    if (outcome == "converted") {
      EXPECT_TRUE(fs::exists(row.at("output").get<std::string>())) << row;
      EXPECT_EQ(row.at("reason"), "");
      EXPECT_GT(row.at("width").get<int>(), 0);
      expectedDry += row.at("source").get<std::string>() + " -> " + row.at("output").get<std::string>() + "\n";
    } else {
      EXPECT_NE(row.at("reason"), "") << row;
      expectedDry += row.at("source").get<std::string>() + " -> (cannot read: " + row.at("reason").get<std::string>() + ")\n";
    }
    EXPECT_GE(row.at("milliseconds").get<double>(), 0);
  }
  EXPECT_EQ(totals.at("processed"), rows.size());
  EXPECT_EQ(totals.at("load_failures"), loadFailed);
  EXPECT_EQ(totals.at("save_failures"), 0);
  EXPECT_EQ(converted + loadFailed, static_cast<std::int64_t>(rows.size()));
  EXPECT_GE(totals.at("wall_milliseconds").get<double>(), 0);
  EXPECT_EQ(dry.out, expectedDry) << "the dry run's lines name what the real run wrote, in list order";

  // "-": the report alone on stdout, the text report on stderr.
  const Result toStdout = program.Run({"--report", "-", "-f", "ppm", "-o", dir.File("tree/more"), dir.File("tree/p1.ppm")});
  EXPECT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_EQ(nlohmann::json::parse(toStdout.out.substr(0, toStdout.out.find('\n'))).at("outcome"), "converted");
  EXPECT_NE(toStdout.err.find("Processed: 1 / 1 file"), std::string::npos);
  EXPECT_EQ(std::count(toStdout.out.begin(), toStdout.out.end(), '\n'), 2);
}

TEST(CliTest, KeepTreeStaysInsideTheDestination) {
  TempDir dir;
  for (const char* name : {"in/top.qoi", "in/2019/a.qoi", "in/2020/a.qoi", "in/2020/raw/b.qoi"}) {
    fs::create_directories((dir.Path() / name).parent_path());
    WriteBytes(dir.File(name), Qoi(3, 2, [](int, int) { return std::array<std::uint8_t, 4>{1, 2, 3, 255}; }));
  }
  std::error_code linked;
  fs::create_directory_symlink(dir.Path() / "in", dir.Path() / "in/2020/loop", linked);
  // Wine has no symbolic links; Windows gives them to administrators and developer mode.
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
  fs::create_directories(dir.Path() / "out");
  fs::create_directories(dir.Path() / "elsewhere");
  // A folder below the destination that leads out of it.
  fs::create_directory_symlink(dir.Path() / "elsewhere", dir.Path() / "out/2019");
  Program program;
  const Result r = program.Run({"-r", "--keep-tree", "-f", "pgm", "-j", "3", "-o", dir.File("out"), dir.File("in"),
                                dir.File("in/2020/a.qoi")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Processed: 5 / 5 files\nLoad failures: 0\nSave failures: 1\n") << r.err;
  EXPECT_NE(r.err.find("outside the destination"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir.Path() / "elsewhere"));
  std::vector<std::string> written;
  for (const auto& [name, bytes] : Tree(dir.Path() / "out")) written.push_back(name);
  EXPECT_EQ(written, (std::vector<std::string>{"2020/a.pgm", "2020/raw/b.pgm", "a.pgm", "top.pgm"}))
      << "the file named directly goes to the destination itself";
}

TEST(CliTest, NameTemplatesWithKeptTreesAndDryRuns) {
  TempDir dir;
  for (const char* name : {"in/x.qoi", "in/2019/x.qoi", "in/2020/x.qoi"}) {
    fs::create_directories((dir.Path() / name).parent_path());
    WriteBytes(dir.File(name), Qoi(3, 2, [](int, int) { return std::array<std::uint8_t, 4>{1, 2, 3, 255}; }));
  }
  fs::create_directories(dir.Path() / "out");
  const std::vector<std::string> args = {"-r", "--keep-tree", "-f", "pgm", "--name", "{format}/{stem}_{w}", "-o",
                                         dir.File("out"), dir.File("in")};
  std::vector<std::string> dryArgs = args;
  dryArgs.insert(dryArgs.begin(), "--dry-run");
  Program program;
  const Result dry = program.Run(dryArgs);
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(fs::is_empty(dir.Path() / "out"));
  const Result r = program.Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> written;
  for (const auto& [name, bytes] : Tree(dir.Path() / "out")) written.push_back(name);
  EXPECT_EQ(written, (std::vector<std::string>{"2019/pgm/x_3.pgm", "2020/pgm/x_3.pgm", "pgm/x_3.pgm"}));
  // The dry run said where each file would go.
  for (const std::string& name : written)
    EXPECT_NE(dry.out.find(fs::path(dir.File("out/" + name)).make_preferred().string()), std::string::npos)
        << name << " in\n" << dry.out;
  // Everything in one folder: later rows take "_conv" names, nothing is replaced.
  fs::remove_all(dir.Path() / "out");
  fs::create_directories(dir.Path() / "out");
  const Result flat = program.Run({"-r", "-f", "pgm", "--name", "same", "-o", dir.File("out"), dir.File("in")});
  EXPECT_EQ(flat.status, 0) << flat.err;
  written.clear();
  for (const auto& [name, bytes] : Tree(dir.Path() / "out")) written.push_back(name);
  EXPECT_EQ(written, (std::vector<std::string>{"same.pgm", "same_conv.pgm", "same_conv2.pgm"}));
}

// The report gives the distance reached and the bytes, in both forms.
TEST(CliTest, TargetQualityReportsTheDistance) {
  TempDir dir;
  WriteBytes(dir.File("a.ppm"), Ppm(40, 30, 7));
  WriteBytes(dir.File("dot.ppm"), Ppm(3, 2, 90));
  Program program;
  const Result r = program.Run({"-f", "jxl", "--target-quality", "3", "--report", dir.File("r.jsonl"), "-o",
                                dir.File(""), dir.File("a.ppm"), dir.File("dot.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = Text(ReadBytes(dir.File("r.jsonl")));
  for (const char* name : {"a", "dot"}) {
    SCOPED_TRACE(name);
    const std::uintmax_t bytes = fs::file_size(dir.File(std::string(name) + ".jxl"));
    const std::string line = dir.File(std::string(name) + ".ppm") + ": distance ";
    const std::size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    const double distance = std::stod(r.out.substr(at + line.size()));
    EXPECT_GT(distance, 0);
    EXPECT_LE(distance, 3.0);
    EXPECT_NE(r.out.find(" in " + std::to_string(bytes) + " bytes\n", at), std::string::npos) << r.out;
    EXPECT_NE(report.find("\"visual\":{\"distance\":" + VisualDistanceText(distance) + ",\"bytes\":" +
                          std::to_string(bytes) + "}"),
              std::string::npos)
        << report;
  }
  // A 16-bit source is written deep, as without a target, and measured at 8 bits.
  Bytes deep = ToBytes("P6 24 16 65535 ");
  for (int i = 0; i < 24 * 16 * 3; ++i) deep.insert(deep.end(), {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i)});
  WriteBytes(dir.File("deep.ppm"), deep);
  const Result kept = program.Run({"-f", "jxl", "--target-quality", "3", "-o", dir.File(""), dir.File("deep.ppm")});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.out.find(dir.File("deep.ppm") + ": 16-bit kept"), std::string::npos) << kept.out;
  EXPECT_NE(kept.out.find(dir.File("deep.ppm") + ": distance "), std::string::npos) << kept.out;

  const Result plain = program.Run({"-f", "jxl", "--report", dir.File("p.jsonl"), "-o", dir.File(""), dir.File("a.ppm")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(Text(ReadBytes(dir.File("p.jsonl"))).find("visual"), std::string::npos) << "only with a target";
  EXPECT_EQ(plain.out.find("distance"), std::string::npos);
}

TEST(CliTest, TargetSizeFitsOrWarns) {
  TempDir dir;
  WriteBytes(dir.File("noise.ppm"), Ppm(96, 96, 7));
  Program program;
  for (const char* format : {"jpeg", "webp", "avif", "jxl"}) {
    SCOPED_TRACE(format);
    const std::string out = dir.File(format);
    fs::create_directories(out);
    Result r = program.Run({"-f", format, "--target-size", "6K", "-o", out, dir.File("noise.ppm")});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    const fs::path written = fs::directory_iterator(out)->path();
    EXPECT_LE(fs::file_size(written), 6u * 1024);
    EXPECT_GT(fs::file_size(written), 4u * 1024) << "not far below the target";
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    ImageTable table;
    ASSERT_NE(LoadPicture(table, written.string()), 0);
    EXPECT_EQ(table.ImageWidth(kWorkingImage), 96);

    r = program.Run({"-f", format, "--target-size", "100", "-o", out, dir.File("noise.ppm")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(dir.File("noise.ppm") + ": warning: does not fit in 100 bytes even at the lowest quality"),
              std::string::npos)
        << r.err;
    std::uintmax_t largest = 0;
    for (const auto& entry : fs::directory_iterator(out)) largest = std::max(largest, entry.file_size());
    EXPECT_GT(largest, 100u) << "written at the lowest quality";
  }

  // Alpha stays where the output keeps it, as in a normal save.
  WriteBytes(dir.File("holes.qoi"), Qoi(16, 16, [](int x, int y) {
               return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 16), 90, static_cast<std::uint8_t>(y * 16),
                                                  static_cast<std::uint8_t>((x + y) % 3 ? 255 : 0)};
             }));
  for (const char* depth : {"32", "24"}) {
    const std::string out = dir.File(std::string("alpha") + depth);
    fs::create_directories(out);
    const Result r = program.Run({"-f", "webp", "-d", depth, "--target-size", "50K", "-o", out, dir.File("holes.qoi")});
    ASSERT_EQ(r.status, 0) << r.err;
    ImageTable table;
    ASSERT_NE(LoadPicture(table, out + "/holes.webp"), 0);
    EXPECT_EQ(table.ImageDepth(kWorkingImage), std::string(depth) == "32" ? 32 : 24) << depth;
  }
}

// The recipe for splitting a tree over machines: one run per top-level
// folder, each into the matching folder of the destination.
TEST(CliTest, TwoHalvesMakeTheWholeTree) {
  TempDir dir;
  int seed = 0;
  // Two sources of one name in a folder: on Windows, where case makes no other name, another extension.
#ifdef _WIN32
  const char* const second = "tree/2019/a.bmp";
#else
  const char* const second = "tree/2019/a.QOI";
#endif
  for (const char* name : {"tree/2019/a.qoi", second, "tree/2019/jan/IMG_2.qoi", "tree/2019/jan/IMG_10.qoi",
                           "tree/2020/a.qoi", "tree/2020/feb/a.qoi", "tree/2020/feb/deep/b.qoi"}) {
    fs::create_directories((dir.Path() / name).parent_path());
    ++seed;
    WriteBytes(dir.File(name), Qoi(seed, 2, [seed](int x, int) {
                 return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(seed * 40), static_cast<std::uint8_t>(x), 9, 255};
               }));
  }
  for (const char* folder : {"whole", "halves/2019", "halves/2020"}) fs::create_directories(dir.Path() / folder);
  Program program;
  const std::vector<std::string> common = {"-r", "--keep-tree", "-f", "ppm", "-j", "3", "-o"};
  auto run = [&](const std::string& dest, const std::string& source) {
    std::vector<std::string> args = common;
    args.push_back(dest);
    args.push_back(source);
    EXPECT_EQ(program.Run(args).status, 0) << source;
  };
  run(dir.File("whole"), dir.File("tree"));
  run(dir.File("halves/2019"), dir.File("tree/2019"));
  run(dir.File("halves/2020"), dir.File("tree/2020"));
  const auto whole = Tree(dir.Path() / "whole");
  EXPECT_EQ(whole.size(), 7u);
  EXPECT_TRUE(whole.contains("2019/a_conv.ppm")) << "names still meet inside a folder";
  EXPECT_EQ(whole, Tree(dir.Path() / "halves"));
}

// The quality palette reaches the writers, and its threads change no byte.
TEST(CliTest, QualityPaletteSameBytesAtAnyWorkerCount) {
  TempDir dir;
  Program program;
  for (int i = 0; i < 3; ++i) WriteBytes(dir.File("p" + std::to_string(i) + ".ppm"), Ppm(60, 40, static_cast<std::uint8_t>(i * 50)));
  std::map<std::string, std::map<std::string, Bytes>> trees;
  for (const char* run : {"learned-1", "quality-1", "quality-3"}) {
    const std::string name = run;
    const fs::path out = dir.Path() / run;
    fs::create_directories(out);
    const Result r = program.Run({"-f", "bmp", "-d", "4", "--dither", "--palette", name.substr(0, name.find('-')), "-j",
                                  name.substr(name.find('-') + 1), "-o", out.string(), dir.File("p0.ppm"),
                                  dir.File("p1.ppm"), dir.File("p2.ppm")});
    EXPECT_EQ(r.status, 0) << run << ": " << r.err;
    trees[name] = Tree(out);
    EXPECT_EQ(trees[name].size(), 3u) << run;
  }
  EXPECT_EQ(trees["quality-1"], trees["quality-3"]);
  EXPECT_NE(trees["quality-1"], trees["learned-1"]);
}

TEST(CliTest, StopBeginsNoNewRow) {
  TempDir dir;
  std::vector<std::string> rows;
  for (int i = 0; i < 8; ++i) {
    rows.push_back(dir.File("s" + std::to_string(i) + ".ppm"));
    WriteBytes(rows.back(), Ppm(2, 2, static_cast<std::uint8_t>(i)));
  }
  fs::create_directories(dir.Path() / "out");
  JobOptions options;
  options.format = OutputFormat::Ppm;
  options.destination = dir.File("out/");
  std::atomic<bool> stop{false};
  const JobCounts counts =
      ConvertBatch(rows, options, 1, stop, [&](std::int64_t row, const std::string&, const RowResult&) {
        if (row == 3) stop = true;
      });
  EXPECT_EQ(counts.processed, 4);
  EXPECT_EQ(Tree(dir.Path() / "out").size(), 4u);
}

TEST(CliTest, InterruptFinishesFilesInProgressAndReports) {
  if (!testing::CanInterruptOtherProcesses()) GTEST_SKIP() << "no console events between processes here";
  TempDir dir;
  fs::create_directories(dir.Path() / "out");
  WriteBytes(dir.File("big.bin"), Bytes(2 << 20, 0x5A));
  std::vector<std::string> args = {"-f", "pbi", "-j", "2", "-o", dir.File("out")};
  for (int i = 0; i < 200; ++i) args.push_back(dir.File("big.bin"));
  Program program;
  program.Start(args);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(dir.Path() / "out/big.pbi") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  program.Interrupt();
  const Result r = program.Wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("Processed: ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("Processed: 200 / 200"), std::string::npos) << "every row began after Ctrl-C";
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  const auto whole = fs::file_size(dir.Path() / "out/big.pbi");
  for (const auto& e : fs::directory_iterator(dir.Path() / "out")) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "big.pbi" || name.starts_with("big_conv")) << name << ": a partial file was left";
    EXPECT_EQ(fs::file_size(e.path()), whole) << name;
  }
}

// Hidden temporary files anywhere below a folder.
std::vector<std::string> PartFiles(const fs::path& root) {
  std::vector<std::string> parts;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().extension() == ".part") parts.push_back(e.path().filename().string());
  return parts;
}

// Starts a run over large files and waits until outputs are being written.
void StartLargeRun(Program& program, const TempDir& dir, std::size_t megabytes) {
  fs::create_directories(dir.Path() / "out");
  WriteBytes(dir.File("large.bin"), Bytes(megabytes << 20, 0x5A));
  std::vector<std::string> args = {"-f", "pbi", "-j", "2", "-o", dir.File("out")};
  for (int i = 0; i < 40; ++i) args.push_back(dir.File("large.bin"));
  program.Start(args);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (PartFiles(dir.Path() / "out").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(PartFiles(dir.Path() / "out").empty()) << "no output was in progress";
}

#ifndef _WIN32  // Windows has no such signals; its console sends Ctrl-C and Ctrl-Break
TEST(CliTest, TerminationAndHangUpFinishTheFilesInProgress) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    Program program;
    // Small enough that the rows in progress finish soon, also under the sanitizers.
    StartLargeRun(program, dir, 3);
    program.Signal(signal);
    const Result r = program.Wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(PartFiles(dir.Path()), std::vector<std::string>{});
    for (const auto& [name, bytes] : Tree(dir.Path() / "out"))
      EXPECT_EQ(bytes.size(), fs::file_size(dir.Path() / "out/large.pbi")) << name << " is whole";
  }
}

#endif

TEST(CliTest, SecondInterruptEndsAtOnceAndRemovesTemporaryFiles) {
  if (!testing::CanInterruptOtherProcesses()) GTEST_SKIP() << "no console events between processes here";
  TempDir dir;
  Program program;
  StartLargeRun(program, dir, 24);
  program.Interrupt();
  // The first one must be taken before the second is sent, or they merge.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(PartFiles(dir.Path() / "out").empty()) << "the rows in progress still run";
  program.Interrupt();
  EXPECT_TRUE(program.EndedByInterrupt()) << "ended by the second Ctrl-C";
  EXPECT_EQ(program.ShellStatus(), 130) << "128 + SIGINT, as scripts are told";
  EXPECT_EQ(PartFiles(dir.Path()), std::vector<std::string>{});
}

#ifdef _WIN32
// Whether this process has a console to send Ctrl-C on. Wine gives one only
// on a terminal: the Windows build runs this test once more on a
// pseudo-terminal, where it must not be skipped.
bool HaveConsole() {
  HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  const bool usable = GetConsoleMode(screen, &mode);
  CloseHandle(screen);
  return usable;
}

BOOL WINAPI IgnoreControl(DWORD) { return TRUE; }

// Ctrl-C as a user presses it: to every process on the console (this one
// lets it pass). The program shares this console and its process group.
TEST(WindowsConsoleTest, SecondCtrlCEndsWith130) {
  if (!HaveConsole()) {
    if (std::getenv("RASTELLO_REQUIRE_CONSOLE")) FAIL() << "no console";
    GTEST_SKIP() << "no console here";
  }
  TempDir dir;
  fs::create_directories(dir.Path() / "out");
  WriteBytes(dir.File("large.bin"), Bytes(std::size_t{48} << 20, 0x5A));
  std::wstring line = L"\"" + PathFromUtf8(RASTELLO_CLI_PATH).native() + L"\" -f pbi -j 2 -o \"" +
                      PathFromUtf8(dir.File("out")).native() + L"\"";
  for (int i = 0; i < 12; ++i) line += L" \"" + PathFromUtf8(dir.File("large.bin")).native() + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(SetConsoleCtrlHandler(IgnoreControl, TRUE));
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (PartFiles(dir.Path() / "out").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(PartFiles(dir.Path() / "out").empty()) << "no output was in progress";
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 120000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  SetConsoleCtrlHandler(IgnoreControl, FALSE);
  EXPECT_EQ(code, 130u) << "as a POSIX shell reports SIGINT";
  EXPECT_EQ(PartFiles(dir.Path()), std::vector<std::string>{});
  EXPECT_LT(Tree(dir.Path() / "out").size(), 12u) << "ended before the run did";
}
#endif

TEST(CliTest, FailureReasonsNameTheRealProblem) {
  TempDir dir;
  Program program;
  WriteBytes(dir.File("empty.png"), {});
  WriteBytes(dir.File("empty.pcx"), {});
  WriteBytes(dir.File("a.pgm"), Pgm(4, 4, 9));
  ASSERT_EQ(program.Run({"-f", "PNG", dir.File("a.pgm")}).status, 0) << "format names ignore letter case";
  fs::rename(dir.File("a.png"), dir.File("renamed.pcx"));
  WriteBytes(dir.File("short.ppm"), ToBytes("GIF8"));
  WriteBytes(dir.File("notes.pcx"), ToBytes("not a picture"));
  const Result r = program.Run({"-f", "Jpg", dir.File("empty.png"), dir.File("empty.pcx"), dir.File("renamed.pcx"),
                                dir.File("short.ppm"), dir.File("notes.pcx")});
  EXPECT_EQ(r.status, 1);
  for (const std::string& line : {dir.File("empty.png") + ": cannot read: empty file\n",
                                  dir.File("empty.pcx") + ": cannot read: empty file\n",
                                  dir.File("notes.pcx") + ": cannot read: bad signature: not a PCX file\n",
                                  dir.File("short.ppm") + ": cannot read: bad signature: not a PPM, PGM, PBM or PAM file\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  // A PNG named .pcx is read by its content.
  EXPECT_TRUE(fs::exists(dir.File("renamed.jpg"))) << r.err;
}

TEST(CliTest, FolderFilesInNaturalOrder) {
  TempDir dir;
  fs::create_directories(dir.Path() / "in");
  // Files that fail to load: their lines tell the order of the rows.
  for (const char* name : {"IMG_10.png", "img_1.png", "IMG_2.png", "IMG_02b.png", "b.png", "A.png"})
    WriteBytes(dir.File(std::string("in/") + name), ToBytes("P6"));
  Program program;
  const Result r = program.Run({"-j", "1", dir.File("in")});
  std::vector<std::string> order;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);)
    order.push_back(fs::path(line.substr(0, line.find(": "))).filename().string());
  EXPECT_EQ(order, (std::vector<std::string>{"A.png", "b.png", "img_1.png", "IMG_2.png", "IMG_02b.png", "IMG_10.png"}));
}

// Photos: upright, sRGB and without metadata by default; each option
// changes only its own part.
TEST(CliTest, PhotoOptions) {
  TempDir dir;
  const Bytes exif = testing::ExifBlock(6);
  std::vector<Bytes> segments = testing::IccSegments(testing::WideGamutProfile(), 1);
  segments.insert(segments.begin(), testing::ExifSegment(exif));
  WriteBytes(dir.File("photo.jpg"), testing::WithSegments(testing::BlockJpeg(), segments));
  const fs::path out = dir.Path() / "out";
  fs::create_directory(out);
  struct Case {
    std::vector<std::string> flags;
    std::uint32_t width, height;
    bool profile, exif;
  } cases[] = {
      {{}, 16, 24, false, false},
      {{"--no-auto-orient"}, 24, 16, false, false},
      {{"--keep-profile"}, 16, 24, true, false},
      {{"--keep-metadata"}, 16, 24, false, true},
  };
  Program program;
  for (const Case& c : cases) {
    fs::remove(out / "photo.png");
    std::vector<std::string> args = {"-o", out.string(), dir.File("photo.jpg")};
    args.insert(args.begin(), c.flags.begin(), c.flags.end());
    const Result r = program.Run(args);
    const std::string name = c.flags.empty() ? "default" : c.flags[0];
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    const Bytes png = ReadBytes((out / "photo.png").string());
    ASSERT_GT(png.size(), 24u) << name;
    EXPECT_EQ(png[19], c.width) << name;  // IHDR width and height, big-endian
    EXPECT_EQ(png[23], c.height) << name;
    const std::string text = Text(png);
    EXPECT_EQ(text.find("iCCP") != std::string::npos, c.profile) << name;
    EXPECT_EQ(text.find("eXIf") != std::string::npos, c.exif) << name;
  }
  const Result help = program.Run({"--help"});
  for (const char* option : {"--no-auto-orient", "--keep-profile", "--keep-metadata"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// A QOI file of one colour: an RGB chunk, then runs.
Bytes OneColourQoi(std::uint32_t width, std::uint32_t height) {
  Bytes file = ToBytes("qoif");
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(v >> shift));
  file.insert(file.end(), {3, 0, 0xFE, 40, 90, 160});
  for (std::uint64_t left = std::uint64_t{width} * height - 1; left > 0;) {
    const auto run = static_cast<std::uint8_t>(std::min<std::uint64_t>(left, 62));
    file.push_back(static_cast<std::uint8_t>(0xC0 | (run - 1)));
    left -= run;
  }
  file.insert(file.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return file;
}

// Four pictures of 432 MB each under a 1 GiB address space: together they
// cannot fit, one at a time they do, and the budget (from RLIMIT_AS) sees to it.
TEST(CliTest, LargePicturesUnderAMemoryLimitAllConvert) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#elif defined(_WIN32)
  GTEST_SKIP() << "the address-space limit is set with Linux's prlimit";
#endif
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  TempDir dir;
  fs::create_directories(dir.Path() / "out");
  std::vector<std::string> args = {"-f", "qoi", "-j", "4", "-o", dir.File("out")};
  for (const char* name : {"a.qoi", "b.qoi", "c.qoi", "d.qoi"}) {
    WriteBytes(dir.File(name), OneColourQoi(12000, 12000));
    args.push_back(dir.File(name));
  }
  Program program;
  program.launcher = {"/usr/bin/prlimit", "--as=" + std::to_string(std::uint64_t{1} << 30), "--"};
  const Result r = program.Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Processed: 4 / 4 files\nLoad failures: 0\nSave failures: 0"), std::string::npos) << r.out;
  for (const char* name : {"a.qoi", "b.qoi", "c.qoi", "d.qoi"})
    EXPECT_EQ(ReadBytes((dir.Path() / "out" / name).string()), ReadBytes(dir.File(name))) << name;
}

}  // namespace
}  // namespace rastello

namespace rastello {
namespace {

// A 6 x 4 picture (24 pixels) from a reader of each kind: our own (PPM), a
// library adapter (PNG) and a multi-frame GIF.
TEST(CliTest, MaxPixelsRefusesLargerPicturesBeforeLoading) {
  TempDir dir;
  WriteBytes(dir.File("own.ppm"), Ppm(6, 4, 3));
  testing::PngFixture png;
  png.width = 6;
  png.height = 4;
  png.rows.assign(6 * 4 * 3, 0x80);
  WriteBytes(dir.File("library.png"), testing::EncodePng(png));
  const std::vector<GifColorType> colours = {{0, 0, 0}, {255, 0, 0}};
  WriteBytes(dir.File("frames.gif"),
             testing::EncodeGif(6, 4, colours, 0, {{0, 0, 6, 4, Bytes(24, 1)}, {1, 1, 2, 2, Bytes(4, 0)}}));
  const testing::Rgba picture = testing::Pattern(6, 4, false);
  WriteBytes(dir.File("a.avif"), testing::EncodeAvif(picture, {}));
  WriteBytes(dir.File("a.heic"), testing::EncodeHeic(picture, false));
  WriteBytes(dir.File("a.webp"), testing::EncodeWebp(picture, false, false));
  WriteBytes(dir.File("a.jxl"), testing::EncodeJxl(picture, {}));
  const struct {
    const char* limit;
    bool loads;
  } cases[] = {{"25", true}, {"24", true}, {"23", false}, {"1K", true}};
  Program program;
  for (const auto& c : cases) {
    for (const char* name : {"own.ppm", "library.png", "frames.gif", "a.avif", "a.heic", "a.webp", "a.jxl"}) {
      // No HEIC source where the build cannot make one (the Windows kit has no x265).
      if (std::string_view(name) == "a.heic" && !testing::HaveHeicEncoder()) continue;
      TempDir out;
      const Result r = program.Run({"-f", "ppm", "--max-pixels", c.limit, "-o", out.Path().string(), dir.File(name)});
      SCOPED_TRACE(std::string(name) + " at " + c.limit);
      EXPECT_EQ(r.status, c.loads ? 0 : 1) << r.err;
      EXPECT_EQ(out.List().size(), c.loads ? 1u : 0u);
      if (!c.loads) {
        EXPECT_NE(r.err.find("picture of 6 x 4 is larger than the limit of 23 pixels"), std::string::npos) << r.err;
      }
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define RASTELLO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RASTELLO_UNDER_ASAN 1
#endif
#endif

#if !defined(RASTELLO_UNDER_ASAN) && !defined(_WIN32)
// Runs the program under an address-space limit (prlimit), as a hostile
// file meets a machine that has no memory to spare.
Result RunWithMemoryLimit(const TempDir& io, std::size_t bytes, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"prlimit", "--as=" + std::to_string(bytes), "--", RASTELLO_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, io.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, io.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  Result r;
  if (posix_spawnp(&pid, "prlimit", &actions, nullptr, argv.data(), environ) != 0) return r;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = Text(ReadBytes(io.File("err")));
  return r;
}
#endif

// A chunk claiming far more bytes than the file has fails as truncated
// before any buffer is sized from it; a picture too big for the memory
// there is fails with its size and the memory it needed.
TEST(CliTest, HostileFilesFailWithinAMemoryBound) {
#ifdef RASTELLO_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#elif defined(_WIN32)
  GTEST_SKIP() << "the address-space limit is set with Linux's prlimit";
#else
  TempDir dir, io;
  const fs::path crasher = fs::path(RASTELLO_SOURCE_DIR) / "fuzz" / "crashers" / "png" / "itxt-length-past-end.png";
  // 20000 x 20000 RGBA from a few bytes: an IHDR whose picture data is absent.
  testing::PngFixture big;
  big.width = 20000;
  big.height = 1;
  big.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  big.rows.assign(20000 * 4, 0);
  Bytes bomb = testing::EncodePng(big);
  bomb[20] = 0, bomb[21] = 0, bomb[22] = 0x4E, bomb[23] = 0x20;  // height 20000
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, bomb.data() + 12, 17));
  for (int i = 0; i < 4; ++i) bomb[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  WriteBytes(dir.File("bomb.png"), bomb);
  constexpr std::size_t kLimit = std::size_t{512} << 20;
  const Result truncated = RunWithMemoryLimit(io, kLimit, {"-f", "ppm", "-o", dir.Path().string(), crasher.string()});
  EXPECT_EQ(truncated.status, 1);
  EXPECT_NE(truncated.err.find("cannot read: truncated: PNG chunk iTXt of 1800000000 bytes"), std::string::npos)
      << truncated.err;
  const Result memory = RunWithMemoryLimit(io, kLimit, {"-f", "ppm", "-o", dir.Path().string(), dir.File("bomb.png")});
  EXPECT_EQ(memory.status, 1);
  EXPECT_NE(memory.err.find("out of memory: picture of 20000 x 20000 needs 1.5 GiB of pixel memory"),
            std::string::npos)
      << memory.err;
#endif
}

}  // namespace
}  // namespace rastello

namespace rastello {
namespace {

// A streambuf that keeps what it is given, and sets `stop` once the first
// line has come: as a Ctrl-C while the next rows wait.
class StopAfterFirstLine : public std::streambuf {
 public:
  explicit StopAfterFirstLine(std::atomic<bool>& stop) : stop_(stop) {}
  std::string text;

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    text += traits_type::to_char_type(c);
    if (c == '\n') stop_ = true;
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text.append(s, static_cast<std::size_t>(n));
    if (std::string_view(s, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos) stop_ = true;
    return n;
  }

 private:
  std::atomic<bool>& stop_;
};

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& tokens) {
  for (const auto& [token, value] : tokens)
    for (std::size_t at = 0; (at = text.find(token, at)) != std::string::npos; at += value.size())
      text.replace(at, token.size(), value);
  return text;
}

// The command line's own messages, warnings and report keys.
TEST(CliTest, MessagesWarningsAndReportKeys) {
  using Files = std::vector<std::string>;
  struct Case {
    const char* name;
    // SRC and SRC2: 4 x 4 PPMs a.ppm and b.ppm; OUT: an empty folder; REPORT: the report's path.
    std::vector<std::string> args;
    int status;
    // A whole line of stdout or stderr (ending in "*": its start); empty: no warning at all.
    std::string line;
    std::optional<Files> written = std::nullopt;  // OUT's files afterwards
    std::string outcome = {};                      // of the report's first line
    const char* before = nullptr;                  // made in OUT first: a file, or a folder when it ends in "/"
    std::int64_t writeBudget = -1;                 // bytes this thread may write
  };
  const std::string w = "rastello-convert: warning: ";
  const Case cases[] = {
      {"DefaultQualityIsEight", {"-f", "jpeg", "--tag-quality", "-o", "OUT", "SRC"}, 0, "", Files{"a_Q8.jpg"}},
      {"TargetSizeNamesNoQuality", {"-f", "webp", "--target-size", "50K", "--tag-quality", "-o", "OUT", "SRC"}, 0,
       w + "--tag-quality does nothing with --target-size: the names carry no quality", Files{"a.webp"}},
      {"QualityWithTargetSize", {"-f", "jpeg", "-q", "5", "--target-size", "50K", "-o", "OUT", "SRC"}, 0,
       w + "-q does nothing with --target-size, which chooses the quality of each file", Files{"a.jpg"}},
      {"QualityForPng", {"-q", "5", "-o", "OUT", "SRC"}, 0,
       w + "-q does nothing for png (it applies to jpeg, jp2, webp, avif, jxl)", Files{"a.png"}},
      {"QualityWithLossless", {"-f", "webp", "--lossless", "-q", "5", "-o", "OUT", "SRC"}, 0,
       w + "-q does nothing with --lossless"},
      {"MetadataForBmp", {"-f", "bmp", "--keep-metadata", "-o", "OUT", "SRC"}, 0,
       w + "--keep-metadata does nothing for bmp, which carries no metadata (png, jpeg, webp, avif, jxl and tiff do)",
       Files{"a.bmp"}},
      {"ProfileForQoi", {"-f", "qoi", "--keep-profile", "-o", "OUT", "SRC"}, 0,
       w + "--keep-profile does nothing for qoi, which carries no metadata*"},
      {"MetadataForPng", {"--keep-metadata", "--keep-profile", "-o", "OUT", "SRC"}, 0, ""},
      {"KeepTreeWithoutRecursion", {"--keep-tree", "-o", "OUT", "SRC"}, 0, w + "--keep-tree does nothing without -r"},
      {"KeepTreeWithoutDestination", {"-r", "--keep-tree", "-n", "SRC"}, 0,
       w + "--keep-tree does nothing without -o: outputs go next to their sources"},
      {"KeepTreeAsMeant", {"-r", "--keep-tree", "-o", "OUT", "SRC"}, 0, ""},
      {"EnlargingWithoutUpscale", {"--resize", "200%", "--tag-size", "-o", "OUT", "SRC"}, 0,
       w + "--resize 200% enlarges nothing without --upscale", Files{"a_4x4.png"}},
      {"EnlargingWithUpscale", {"--resize", "200%", "--upscale", "--tag-size", "-o", "OUT", "SRC"}, 0, "",
       Files{"a_8x8.png"}},
      {"Shrinking", {"--resize", "50%", "-o", "OUT", "SRC"}, 0, ""},
      {"UpscaleAlone", {"--upscale", "-o", "OUT", "SRC"}, 0, w + "--upscale does nothing without --resize"},
      {"PagesOfARawExport", {"-f", "b64", "--pages", "all", "-o", "OUT", "SRC"}, 0,
       w + "--pages does nothing for b64, which copies the file's bytes", Files{"a.b64"}},
      {"PagesOfAPicture", {"--pages", "1", "--dpi", "300", "-o", "OUT", "SRC"}, 0, "", Files{"a.png"}},
      {"MemoryInBytes", {"--memory", "10", "-o", "OUT", "SRC"}, 2,
       "rastello-convert: memory must be at least 1M (a size such as 512M or 6G), not '10'", Files{}},
      {"MemoryJustBelow", {"--memory", "1023K", "-o", "OUT", "SRC"}, 2, "rastello-convert: memory must be at least 1M*"},
      {"MemoryOneMegabyte", {"--memory", "1M", "-o", "OUT", "SRC"}, 0, "Processed: 1 / 1 file", Files{"a.png"}},
      {"TwoFilesCounted", {"-o", "OUT", "SRC", "SRC2"}, 0, "Processed: 2 / 2 files"},
      {"DryRunWouldConvert", {"-n", "--report", "REPORT", "-o", "OUT", "SRC"}, 0, "SRC -> OUT/a.png", Files{},
       "would convert"},
      {"DryRunSkipsAsTheRunWould", {"-n", "--skip-existing", "--report", "REPORT", "-o", "OUT", "SRC"}, 0,
       "SRC -> (skipped: OUT/a.png exists)", std::nullopt, "skipped", "a.png"},
      {"RunConverts", {"--report", "REPORT", "-o", "OUT", "SRC"}, 0, "", Files{"a.png"}, "converted"},
      {"OutputPathSaidOnce", {"-f", "ppm", "-o", "OUT", "SRC"}, 1, "SRC: cannot write OUT/a.ppm: *", std::nullopt, "",
       "a.ppm/"},
      {"ReportOnAFullDisk", {"--report", "REPORT", "-o", "OUT", "SRC"}, 1,
       "rastello-convert: cannot write the report REPORT: No space left on device", std::nullopt, "", nullptr, 0},
  };
  const std::atomic<bool> stop{false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir.File("a.ppm"), Ppm(4, 4, 3));
    WriteBytes(dir.File("b.ppm"), Ppm(4, 4, 5));
    fs::create_directories(dir.Path() / "out");
    if (c.before && std::string_view(c.before).ends_with('/'))
      fs::create_directories(dir.Path() / "out" / c.before);
    else if (c.before)
      WriteBytes(dir.File(std::string("out/") + c.before), ToBytes("from before"));
    const std::vector<std::pair<std::string, std::string>> tokens = {
        {"REPORT", dir.File("report.jsonl")},
        {"SRC2", dir.File("b.ppm")},
        {"SRC", dir.File("a.ppm")},
        {"OUT/", dir.File("out") + kNativeSeparator},
        {"OUT", dir.File("out")}};
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Replaced(a, tokens));
    std::ostringstream out, err;
    SetWriteBudgetForTesting(c.writeBudget);
    const int status = cli::RunCommandLine(args, out, err, stop, false);
    SetWriteBudgetForTesting(-1);
    EXPECT_EQ(status, c.status) << err.str();
    const std::vector<std::string> outLines = SplitLines(out.str()), errLines = SplitLines(err.str());
    if (c.line.empty()) {
      EXPECT_EQ(err.str().find("warning"), std::string::npos) << err.str();
    } else {
      std::string line = Replaced(c.line, tokens);
      const bool prefix = line.ends_with('*');
      if (prefix) line.pop_back();
      const auto matches = [&](const std::string& l) { return prefix ? l.starts_with(line) : l == line; };
      EXPECT_TRUE(std::any_of(outLines.begin(), outLines.end(), matches) ||
                  std::any_of(errLines.begin(), errLines.end(), matches))
          << line << "\nin:\n" << out.str() << err.str();
    }
    // No message names a file twice.
    for (const std::string& l : errLines)
      for (const std::string& path : {dir.File("out"), dir.File("report.jsonl")}) {
        const std::size_t first = l.find(path);
        EXPECT_TRUE(first == std::string::npos || l.find(path, first + 1) == std::string::npos) << l;
      }
    if (c.written) {
      std::vector<std::string> files;
      for (const auto& [name, bytes] : Tree(dir.Path() / "out")) files.push_back(name);
      EXPECT_EQ(files, *c.written);
    }
    if (!c.outcome.empty()) {
      const std::vector<nlohmann::json> report = JsonLines(Text(ReadBytes(dir.File("report.jsonl"))));
      ASSERT_EQ(report.size(), 2u);
      EXPECT_EQ(report[0].at("outcome"), c.outcome);
      EXPECT_EQ(report[1].at("interrupted"), false);
    }
  }

  // Quality 8 is the default the files are written at, not just the name.
  TempDir dir;
  WriteBytes(dir.File("a.ppm"), Ppm(64, 48, 9));
  std::map<std::string, Bytes> jpegs;
  for (const char* run : {"default", "8", "10"}) {
    fs::create_directories(dir.Path() / run);
    std::vector<std::string> args = {"-f", "jpeg", "-o", dir.File(run), dir.File("a.ppm")};
    if (std::string_view(run) != "default") args.insert(args.begin(), {"-q", run});
    std::ostringstream out, err;
    ASSERT_EQ(cli::RunCommandLine(args, out, err, stop, false), 0) << err.str();
    jpegs[run] = ReadBytes(dir.File(std::string(run) + "/a.jpg"));
  }
  EXPECT_EQ(jpegs["default"], jpegs["8"]);
  EXPECT_NE(jpegs["default"], jpegs["10"]);
  EXPECT_NE(cli::UsageText().find("(default: 8)"), std::string::npos);
}

// Ctrl-C once: the rows not begun are listed too, and the totals say so.
TEST(CliTest, InterruptedReportListsEveryFile) {
  TempDir dir;
  fs::create_directories(dir.Path() / "out");
  std::vector<std::string> args = {"-j", "1", "-f", "ppm", "--report", "-", "-o", dir.File("out")};
  for (int i = 0; i < 5; ++i) {
    args.push_back(dir.File("s" + std::to_string(i) + ".ppm"));
    WriteBytes(args.back(), Ppm(3, 2, static_cast<std::uint8_t>(i)));
  }
  std::atomic<bool> stop{false};
  StopAfterFirstLine report(stop);
  std::ostream out(&report);
  std::ostringstream err;
  EXPECT_EQ(cli::RunCommandLine(args, out, err, stop, false), 1) << "an interrupted run fails as before";
  EXPECT_NE(err.str().find("rastello-convert: interrupted; 4 files not begun\n"), std::string::npos) << err.str();
  const std::vector<nlohmann::json> lines = JsonLines(report.text);
  ASSERT_EQ(lines.size(), 6u) << report.text;
  EXPECT_EQ(lines[0].at("outcome"), "converted");
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(lines[i].at("source"), args[8 + i]);
    EXPECT_EQ(lines[i].at("outcome"), "not begun");
    EXPECT_EQ(lines[i].at("output"), "");
  }
  EXPECT_EQ(lines[5].at("processed"), 1);
  EXPECT_EQ(lines[5].at("interrupted"), true);
  EXPECT_EQ(Tree(dir.Path() / "out").size(), 1u);

  // One file not begun is one file.
  args.resize(10);
  stop = false;
  StopAfterFirstLine again(stop);
  std::ostream out2(&again);
  std::ostringstream err2;
  cli::RunCommandLine(args, out2, err2, stop, false);
  EXPECT_NE(err2.str().find("interrupted; 1 file not begun\n"), std::string::npos) << err2.str();
}

TEST(CliTest, SecondInterruptStillCompletesTheReport) {
  if (!testing::CanInterruptOtherProcesses()) GTEST_SKIP() << "no console events between processes here";
  TempDir dir;
  fs::create_directories(dir.Path() / "out");
  WriteBytes(dir.File("large.bin"), Bytes(std::size_t{24} << 20, 0x5A));
  std::vector<std::string> args = {"-f", "pbi", "-j", "2", "--report", dir.File("report.jsonl"), "-o", dir.File("out")};
  constexpr int kRows = 40;
  for (int i = 0; i < kRows; ++i) args.push_back(dir.File("large.bin"));
  Program program;
  program.Start(args);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (PartFiles(dir.Path() / "out").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(PartFiles(dir.Path() / "out").empty()) << "no output was in progress";
  program.Interrupt();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  program.Interrupt();
  EXPECT_TRUE(program.EndedByInterrupt()) << "ended by the second Ctrl-C";
  EXPECT_EQ(PartFiles(dir.Path()), std::vector<std::string>{});
  const std::vector<nlohmann::json> lines = JsonLines(Text(ReadBytes(dir.File("report.jsonl"))));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRows + 1));
  std::map<std::string, int> outcomes;
  for (int i = 0; i < kRows; ++i) ++outcomes[lines[static_cast<std::size_t>(i)].at("outcome").get<std::string>()];
  EXPECT_GT(outcomes["not begun"], 0);
  EXPECT_GT(outcomes["interrupted"], 0) << "the rows cut short";
  EXPECT_EQ(outcomes["converted"] + outcomes["interrupted"] + outcomes["not begun"], kRows);
  EXPECT_EQ(lines.back().at("interrupted"), true);
  EXPECT_EQ(lines.back().at("processed"), outcomes["converted"] + outcomes["interrupted"]);
}

#ifndef _WIN32  // Windows names are UTF-16 and always reach the report as UTF-8
TEST(CliTest, NamesThatAreNotUtf8CarryTheirBytes) {
  TempDir dir;
  const std::string source = dir.File("caf\xE9.ppm");  // Latin-1
  WriteBytes(source, Ppm(2, 2, 1));
  WriteBytes(dir.File("plain.ppm"), Ppm(2, 2, 1));
  std::ostringstream out, err;
  const std::atomic<bool> stop{false};
  ASSERT_EQ(cli::RunCommandLine({"-f", "bmp", "--report", "-", source, dir.File("plain.ppm")}, out, err, stop, false), 0)
      << err.str();
  const std::vector<nlohmann::json> lines = JsonLines(out.str());
  ASSERT_EQ(lines.size(), 3u);
  const auto decoded = [](const std::string& base64) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : base64) {
      if (c == '=') break;
      bits = bits << 6 | static_cast<std::uint32_t>(alphabet.find(c));
      if ((count += 6) >= 8) bytes += static_cast<char>(bits >> (count -= 8) & 0xFF);
    }
    return bytes;
  };
  EXPECT_EQ(decoded(lines[0].at("source_bytes")), source);
  EXPECT_EQ(decoded(lines[0].at("output_bytes")), dir.File("caf\xE9.bmp"));
  EXPECT_TRUE(fs::exists(decoded(lines[0].at("output_bytes"))));
  EXPECT_NE(lines[0].at("source").get<std::string>().find("caf\xEF\xBF\xBD.ppm"), std::string::npos);
  EXPECT_FALSE(lines[1].contains("source_bytes") || lines[1].contains("output_bytes")) << "only where needed";
}
#endif

// Whether `folder` takes a name in small letters and in capitals for one file.
bool TakesEitherSpelling(const fs::path& folder) {
  WriteBytes((folder / "spelling-check").string(), {1});
  const bool either = fs::exists(folder / "SPELLING-CHECK");
  fs::remove(folder / "spelling-check");
  return either;
}

// Three sources whose names differ only in letter case, into one folder,
// and a source beside its output in another spelling: nothing is lost
// where the folder takes the names for one, and a second run skips all.
void ExpectNoResultLostToCase(const fs::path& sources, const fs::path& out) {
  const bool caseBlind = TakesEitherSpelling(out);
  SCOPED_TRACE(out.string() + (caseBlind ? " ignores case" : " keeps case"));
  const std::pair<const char*, Bytes> files[] = {
      {"c1/IMG_0001.ppm", Ppm(5, 1, 1)}, {"c2/img_0001.pgm", Pgm(6, 1, 2)}, {"c3/Img_0001.ppm", Ppm(7, 1, 3)}};
  std::vector<std::string> args = {"-f", "png", "-j", "3", "-o", out.string()};
  for (const auto& [name, bytes] : files) {
    fs::create_directories((sources / name).parent_path());
    WriteBytes((sources / name).string(), bytes);
    args.push_back((sources / name).string());
  }
  Program program;
  Result r = program.Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Processed: 3 / 3 files\nLoad failures: 0\nSave failures: 0\n");
  const std::vector<std::string> expected =
      caseBlind ? std::vector<std::string>{"IMG_0001.png", "img_0001_conv.png", "Img_0001_conv2.png"}
                : std::vector<std::string>{"IMG_0001.png", "img_0001.png", "Img_0001.png"};
  ASSERT_EQ(Tree(out).size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    ImageTable table;
    ASSERT_NE(LoadPicture(table, (out / expected[i]).string()), 0) << expected[i];
    EXPECT_EQ(table.ImageWidth(1), static_cast<int>(5 + i)) << expected[i] << " holds " << files[i].first;
  }
  args.insert(args.begin(), "--skip-existing");
  r = program.Run(args);
  EXPECT_EQ(r.out, "Processed: 3 / 3 files\nLoad failures: 0\nSave failures: 0\nSkipped: 3\n") << r.err;

  // Beside the source: out/A.PPM is never its own output, nor its earlier one.
  WriteBytes((out / "A.PPM").string(), Ppm(3, 2, 4));
  const std::vector<std::string> beside = {"-f", "ppm", "--skip-existing", (out / "A.PPM").string()};
  r = program.Run(beside);
  EXPECT_EQ(r.out, "Processed: 1 / 1 file\nLoad failures: 0\nSave failures: 0\nSkipped: 0\n") << r.err;
  EXPECT_TRUE(fs::exists(out / (caseBlind ? "A_conv.ppm" : "A.ppm")));
  EXPECT_EQ(ReadBytes((out / "A.PPM").string()), Ppm(3, 2, 4)) << "the source is left as it was";
  r = program.Run(beside);
  EXPECT_EQ(r.out, "Processed: 1 / 1 file\nLoad failures: 0\nSave failures: 0\nSkipped: 1\n") << r.err;
}

// On Windows every folder ignores case; on Linux the temporary folder
// usually keeps it (see the mounted case below).
TEST(CliTest, NoResultLostToLetterCase) {
  TempDir dir;
  fs::create_directories(dir.Path() / "out");
  ExpectNoResultLostToCase(dir.Path(), dir.Path() / "out");
}

#ifndef _WIN32
// A file system that ignores case, mounted from an image when the machine
// allows it (root, a loop device, and ext4 with case folding or vfat);
// unmounted on every path.
class CaseBlindMount {
 public:
  explicit CaseBlindMount(const fs::path& work) : image_(work / "fs.img"), point_(work / "mnt") {
    if (::geteuid() != 0) {
      whyNot_ = "mounting needs root";
      return;
    }
    fs::create_directories(point_);
    const std::string log = Quoted(work / "log");
    const auto run = [&](const std::string& command) { return std::system((command + " >" + log + " 2>&1").c_str()) == 0; };
    const auto logged = [&] {
      std::string text = Text(ReadBytes((work / "log").string()));
      std::erase(text, '\n');
      return text;
    };
    // ext4 folds case in folders marked +F, where the kernel knows Unicode.
    if (run("truncate -s 8M " + Quoted(image_) + " && mkfs.ext4 -q -F -O casefold -E encoding=utf8 " + Quoted(image_)) &&
        Mount("", run)) {
      fs::create_directories(point_ / "folded");
      if (run("chattr +F " + Quoted(point_ / "folded"))) {
        folder_ = point_ / "folded";
        return;
      }
      whyNot_ = "ext4 mounted but no folder can fold case (" + logged() + "); ";
      Unmount();
    } else {
      whyNot_ = "ext4 with case folding cannot be mounted (" + logged() + "); ";
    }
    fs::remove(image_);
    if (run("truncate -s 8M " + Quoted(image_) + " && mkfs.vfat " + Quoted(image_)) && Mount("-t vfat", run)) {
      folder_ = point_;
      return;
    }
    whyNot_ += "vfat cannot be made or mounted (" + logged() + ")";
  }
  ~CaseBlindMount() { Unmount(); }
  CaseBlindMount(const CaseBlindMount&) = delete;
  CaseBlindMount& operator=(const CaseBlindMount&) = delete;

  const std::optional<fs::path>& Folder() const { return folder_; }
  const std::string& WhyNot() const { return whyNot_; }

 private:
  static std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }
  template <typename Run>
  bool Mount(const std::string& type, const Run& run) {
    mounted_ = run("mount " + type + " -o loop " + Quoted(image_) + " " + Quoted(point_));
    return mounted_;
  }
  void Unmount() {
    if (!mounted_) return;
    // The loop device goes with the mount (mount -o loop sets it to clear).
    const std::string point = Quoted(point_);
    if (std::system(("umount " + point + " >/dev/null 2>&1").c_str()) != 0)
      std::system(("umount -l " + point + " >/dev/null 2>&1").c_str());
    mounted_ = false;
    folder_.reset();
  }

  fs::path image_, point_;
  bool mounted_ = false;
  std::optional<fs::path> folder_;
  std::string whyNot_;
};

TEST(CliTest, NoResultLostToLetterCaseOnAMountThatIgnoresIt) {
  TempDir dir;
  const CaseBlindMount mount(dir.Path());
  if (!mount.Folder()) GTEST_SKIP() << "no case-blind file system here: " << mount.WhyNot();
  ASSERT_TRUE(TakesEitherSpelling(*mount.Folder()));
  fs::create_directories(*mount.Folder() / "out");
  ExpectNoResultLostToCase(dir.Path() / "sources", *mount.Folder() / "out");
}
#endif

// A library's message ends in a line break, or spans lines: the reason is one line.
TEST(CliTest, ReasonsAreOneLine) {
  ClearFailure();
  SetFailure(FailureKind::Corrupt, "  Invalid input: Unexpected end of file\n  (more)\r\n");
  EXPECT_EQ(DescribeLastFailure(), "corrupt: Invalid input: Unexpected end of file (more)");
  ClearFailure();

  if (!testing::HaveHeicEncoder()) GTEST_SKIP() << testing::kNoHeicEncoder;
  TempDir dir;
  testing::Bytes8 heic = testing::EncodeHeic(testing::Pattern(64, 64, false), false);
  heic.resize(heic.size() * 2 / 3);
  WriteBytes(dir.File("cut.heic"), Bytes(heic.begin(), heic.end()));
  std::ostringstream out, err;
  const std::atomic<bool> stop{false};
  EXPECT_EQ(cli::RunCommandLine({"-f", "ppm", "--report", "-", dir.File("cut.heic")}, out, err, stop, false), 1);
  const std::string reason = JsonLines(out.str()).at(0).at("reason");
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  EXPECT_FALSE(std::isspace(static_cast<unsigned char>(reason.back()))) << reason;
}

}  // namespace
}  // namespace rastello
