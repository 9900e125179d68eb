// JPEG to JPEG turns and crops that move the source's DCT blocks as they
// are, and the rows that cannot and are re-encoded or fail.
#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "convert/conversion_job.h"
#include "convert/photo_fixtures.h"
#include "support/tools.h"

namespace rastello {
namespace {

using namespace testing;

// A picture as libjpeg decodes it with its defaults, as djpeg does.
struct Decoded {
  int width = 0, height = 0, components = 0;
  Bytes samples;
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

Decoded Decode(const Bytes& jpeg, bool simple = false) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  if (simple) info.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&info);
  Decoded d{static_cast<int>(info.output_width), static_cast<int>(info.output_height), info.output_components, {}};
  d.samples.resize(static_cast<std::size_t>(d.width) * d.height * d.components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = d.samples.data() + static_cast<std::size_t>(info.output_scanline) * d.width * d.components;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return d;
}

// Where pixel (x, y) of a w x h picture turned as EXIF orientation `o`
// shows it comes from in the stored one.
std::pair<int, int> SourceOf(int o, int x, int y, int w, int h) {
  switch (o) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
  }
}

// The picture turned as EXIF orientation `o` shows it, then cut to the box.
Decoded Turned(const Decoded& s, int o, int cx = 0, int cy = 0, int cw = 0, int ch = 0) {
  const bool swaps = o >= 5;
  if (cw == 0) cw = swaps ? s.height : s.width, ch = swaps ? s.width : s.height;
  Decoded t{cw, ch, s.components, {}};
  for (int y = cy; y < cy + ch; ++y)
    for (int x = cx; x < cx + cw; ++x) {
      const auto [sx, sy] = SourceOf(o, x, y, s.width, s.height);
      const std::size_t at = (static_cast<std::size_t>(sy) * s.width + sx) * s.components;
      t.samples.insert(t.samples.end(), s.samples.begin() + static_cast<std::ptrdiff_t>(at),
                       s.samples.begin() + static_cast<std::ptrdiff_t>(at) + s.components);
    }
  return t;
}

// The quantised DCT blocks of each component, and its quantisation table.
struct Component {
  int across = 0, down = 0;  // blocks
  int h = 1, v = 1;          // sampling factors
  std::vector<std::int16_t> coefficients;  // 64 a block, rows of blocks
  std::array<std::uint16_t, 64> quant{};
};

std::vector<Component> Coefficients(const Bytes& jpeg) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
  std::vector<Component> components;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& comp = info.comp_info[c];
    Component k{static_cast<int>(comp.width_in_blocks), static_cast<int>(comp.height_in_blocks), comp.h_samp_factor,
                comp.v_samp_factor, {}, {}};
    for (int i = 0; i < 64; ++i) k.quant[static_cast<std::size_t>(i)] = comp.quant_table->quantval[i];
    for (int by = 0; by < k.down; ++by) {
      JBLOCKARRAY row = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[c],
                                                       static_cast<JDIMENSION>(by), 1, FALSE);
      for (int bx = 0; bx < k.across; ++bx) k.coefficients.insert(k.coefficients.end(), row[0][bx], row[0][bx] + 64);
    }
    components.push_back(std::move(k));
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return components;
}

// Whether every block of `out` is the source's block that the turn and the
// crop (its corner in the turned picture, on the block grid) bring there,
// its coefficients moved and their signs changed as the turn moves the
// pixels, and nothing quantised again.
::testing::AssertionResult SameBlocks(const Bytes& source, const Bytes& out, int o, int cx, int cy) {
  const std::vector<Component> from = Coefficients(source), to = Coefficients(out);
  if (from.size() != to.size()) return ::testing::AssertionFailure() << "components differ";
  const bool swaps = o >= 5;
  // Within a block: which source coefficient, and whether odd frequencies change sign.
  const auto [x0, y0] = SourceOf(o, 0, 0, 8, 8);
  const bool mirrorsX = x0 == 7, mirrorsY = y0 == 7;
  int hMax = 1, vMax = 1;
  for (const Component& k : from) hMax = std::max(hMax, k.h), vMax = std::max(vMax, k.v);
  for (std::size_t c = 0; c < from.size(); ++c) {
    const Component& s = from[c];
    const Component& t = to[c];
    // The component's blocks of the crop's corner, in the turned picture's axes.
    const int bw = 8 * (swaps ? vMax / s.v : hMax / s.h), bh = 8 * (swaps ? hMax / s.h : vMax / s.v);
    for (int by = 0; by < t.down; ++by)
      for (int bx = 0; bx < t.across; ++bx) {
        const auto [sbx, sby] = SourceOf(o, bx + cx / bw, by + cy / bh, s.across, s.down);
        const std::int16_t* a = &s.coefficients[(static_cast<std::size_t>(sby) * s.across + sbx) * 64];
        const std::int16_t* b = &t.coefficients[(static_cast<std::size_t>(by) * t.across + bx) * 64];
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) {
            // The source's frequencies along its own axes.
            const int su = swaps ? v : u, sv = swaps ? u : v;
            const bool negate = ((mirrorsX && su % 2) != 0) != ((mirrorsY && sv % 2) != 0);
            const int want = negate ? -a[sv * 8 + su] : a[sv * 8 + su];
            if (b[v * 8 + u] != want || t.quant[static_cast<std::size_t>(v * 8 + u)] != s.quant[static_cast<std::size_t>(sv * 8 + su)])
              return ::testing::AssertionFailure() << "component " << c << " block " << bx << "," << by
                                                   << " coefficient " << u << "," << v << ": " << b[v * 8 + u]
                                                   << " for " << want;
          }
      }
  }
  return ::testing::AssertionSuccess();
}

// Detail in every block, different in each channel, so a block moved to
// the wrong place or a coefficient changed shows.
Bytes NoisyJpeg(int width, int height, int components, bool progressive = false) {
  Samples samples;
  std::uint32_t seed = 7;
  for (int i = 0; i < width * height * components; ++i) {
    seed = seed * 1103515245 + 12345;
    samples.push_back(static_cast<std::uint8_t>((i * 3 + (seed >> 16) % 90) & 0xFF));
  }
  return EncodeJpeg(width, height, components, components == 1 ? JCS_GRAYSCALE : JCS_RGB, samples, 88, progressive);
}

class Naming final : public RowNaming {
 public:
  std::string EarlierOutput(std::int64_t, const std::string&, const OutputStem&) override { return {}; }
  void InTurn(std::int64_t, const std::function<void(RunNames&)>& naming) override { naming(names); }
  RunNames names;
};

class LosslessJpegTest : public ::testing::Test {
 protected:
  RowResult Run(const std::string& source, const std::function<void(JobOptions&)>& set = {}) {
    JobOptions options;
    options.format = OutputFormat::Jpeg;
    options.destination = dir.File("out") + "/";
    options.existing = ExistingPolicy::KeepBoth;
    if (set) set(options);
    std::filesystem::create_directories(dir.File("out"));
    RowRequest request;
    request.source = dir.File(source);
    request.destination = options.destination;
    Naming naming;
    ImageTable table;
    return ConvertRow(table, ApplyTagConditions(options), request, naming);
  }
  TempDir dir;
};

TEST_F(LosslessJpegTest, TurnsAndCropsDecodeToTheTurnedPixelsOfTheSource) {
  // 4:2:0 in 16-pixel blocks, and grey in 8-pixel ones.
  WriteBytes(dir.File("colour.jpg"), NoisyJpeg(64, 48, 3));
  WriteBytes(dir.File("grey.jpg"), NoisyJpeg(40, 24, 1));
  WriteBytes(dir.File("turned.jpg"), WithSegments(NoisyJpeg(64, 48, 3), {ExifSegment(ExifBlock(6))}));
  WriteBytes(dir.File("progressive.jpg"), NoisyJpeg(64, 48, 3, true));
  struct Case {
    const char* name;
    const char* source;
    std::function<void(JobOptions&)> set;
    int orientation;  // what the test turns the source's decode by
    int cx = 0, cy = 0, cw = 0, ch = 0;
  };
  const std::vector<Case> cases = {
      {"rotate 90", "colour.jpg", [](JobOptions& o) { o.edits.rotate = 90; }, 6},
      {"rotate 180", "colour.jpg", [](JobOptions& o) { o.edits.rotate = 180; }, 3},
      {"rotate 270", "colour.jpg", [](JobOptions& o) { o.edits.rotate = 270; }, 8},
      {"flip horizontal", "colour.jpg", [](JobOptions& o) { o.edits.flip = Flip::Horizontal; }, 2},
      {"flip vertical", "colour.jpg", [](JobOptions& o) { o.edits.flip = Flip::Vertical; }, 4},
      {"rotate 90 then flip", "colour.jpg",
       [](JobOptions& o) {
         o.edits.rotate = 90;
         o.edits.flip = Flip::Horizontal;
       },
       5},
      {"the EXIF orientation alone", "turned.jpg", {}, 6},
      {"a progressive source", "progressive.jpg", [](JobOptions& o) { o.edits.rotate = 270; }, 8},
      {"the orientation, then rotate 90", "turned.jpg", [](JobOptions& o) { o.edits.rotate = 90; }, 3},
      // The crop is in the upright picture; the turn after it moves it.
      {"crop on the grid", "colour.jpg", [](JobOptions& o) { o.edits.crop = ParseCropBox("32x16+16+32"); }, 1, 16,
       32, 32, 16},
      {"crop then rotate 90", "colour.jpg",
       [](JobOptions& o) {
         o.edits.crop = ParseCropBox("32x16+16+32");
         o.edits.rotate = 90;
       },
       6, 0, 16, 16, 32},
      {"crop with an edge off the grid", "colour.jpg", [](JobOptions& o) { o.edits.crop = ParseCropBox("30x17+16+16"); },
       1, 16, 16, 30, 17},
      {"grey, cut on its 8-pixel grid and turned", "grey.jpg",
       [](JobOptions& o) {
         o.edits.crop = ParseCropBox("16x8+8+8");
         o.edits.rotate = 180;
       },
       3, 16, 8, 16, 8},
  };
  for (const Case& c : cases) {
    const RowResult result = Run(c.source, c.set);
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << c.name << ": " << result.reason;
    EXPECT_EQ(result.lossless, std::optional<bool>(true)) << c.name << ": " << result.editNote;
    const Bytes source = ReadBytes(dir.File(c.source));
    const Bytes out = ReadBytes(result.outputPath);
    EXPECT_TRUE(SameBlocks(source, out, c.orientation, c.cx, c.cy)) << c.name;
    // Decoded with plain upsampling (djpeg -nosmooth), the pixels are the
    // source's, turned; a transposed block goes through the IDCT's two
    // passes the other way round, so its rounding may differ a little.
    const Decoded want = Turned(Decode(source, true), c.orientation, c.cx, c.cy, c.cw, c.ch);
    const Decoded got = Decode(out, true);
    ASSERT_EQ(std::pair(got.width, got.height), std::pair(want.width, want.height)) << c.name;
    EXPECT_EQ(std::pair(result.width, result.height), std::pair(want.width, want.height)) << c.name;
    int worst = 0;
    for (std::size_t i = 0; i < got.samples.size(); ++i)
      worst = std::max(worst, std::abs(int{got.samples[i]} - int{want.samples[i]}));
    EXPECT_LE(worst, c.orientation >= 5 ? 3 : 0) << c.name;
  }
}

TEST_F(LosslessJpegTest, TurnsThatWouldBreakBlocksReEncodeOrFail) {
  // 40x24 in 4:2:0: neither side a whole number of 16-pixel blocks.
  WriteBytes(dir.File("odd.jpg"), NoisyJpeg(40, 24, 3));
  struct Case {
    const char* name;
    std::function<void(JobOptions&)> set;
    const char* reason;  // empty: lossless
  };
  const std::vector<Case> cases = {
      {"rotate 90 moves the bottom edge", [](JobOptions& o) { o.edits.rotate = 90; }, "the height 24"},
      {"flip horizontal moves the right edge", [](JobOptions& o) { o.edits.flip = Flip::Horizontal; }, "the width 40"},
      {"a crop's corner off the grid", [](JobOptions& o) { o.edits.crop = ParseCropBox("16x16+8+0"); },
       "the crop's corner 8,0"},
      // A transpose leaves the partial blocks at the right and bottom.
      {"rotate 90 then flip moves no partial block",
       [](JobOptions& o) {
         o.edits.rotate = 90;
         o.edits.flip = Flip::Horizontal;
       },
       ""},
      {"a crop of the top-left corner", [](JobOptions& o) { o.edits.crop = ParseCropBox("17x9"); }, ""},
  };
  for (const Case& c : cases) {
    const RowResult result = Run("odd.jpg", c.set);
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << c.name << ": " << result.reason;
    const bool lossless = std::string(c.reason).empty();
    EXPECT_EQ(result.lossless, std::optional<bool>(lossless)) << c.name;
    if (!lossless) {
      EXPECT_EQ(result.editNote.rfind("re-encoded: ", 0), 0u) << c.name << ": " << result.editNote;
      EXPECT_NE(result.editNote.find(c.reason), std::string::npos) << c.name << ": " << result.editNote;
      EXPECT_NE(result.warning.find("re-encoded"), std::string::npos) << c.name;
    }
    // Re-encoded or not, the picture is the one asked for.
    EXPECT_EQ(Decode(ReadBytes(result.outputPath)).width, result.width) << c.name;

    const RowResult strict = Run("odd.jpg", [&](JobOptions& o) {
      c.set(o);
      o.losslessOnly = true;
    });
    if (lossless) {
      EXPECT_EQ(strict.outcome, JobOutcome::Converted) << c.name;
    } else {
      EXPECT_EQ(strict.outcome, JobOutcome::SaveFailed) << c.name;
      EXPECT_NE(strict.reason.find(c.reason), std::string::npos) << c.name << ": " << strict.reason;
      EXPECT_FALSE(std::filesystem::exists(strict.outputPath)) << c.name;
    }
  }
}

TEST_F(LosslessJpegTest, OnlyJpegToJpegRowsSayWhetherTheyWereLossless) {
  WriteBytes(dir.File("a.jpg"), NoisyJpeg(32, 32, 3));
  WriteBytes(dir.File("b.ppm"), Concat(ToBytes("P6 2 2 255\n"), Bytes(12, 50)));
  const auto rotate = [](JobOptions& o) { o.edits.rotate = 90; };
  EXPECT_EQ(Run("a.jpg", rotate).lossless, std::optional<bool>(true));
  // What needs the pixels is re-encoded without a word: it was asked for.
  const RowResult resized = Run("a.jpg", [](JobOptions& o) {
    o.edits.rotate = 90;
    o.resize = {ResizeMode::Width, 16, 0};
  });
  EXPECT_EQ(resized.lossless, std::optional<bool>(false));
  EXPECT_EQ(resized.editNote, "");
  EXPECT_EQ(resized.width, 16);
  // A resize that leaves the size as it is changes nothing.
  EXPECT_EQ(Run("a.jpg", [](JobOptions& o) {
              o.edits.rotate = 90;
              o.resize = {ResizeMode::Width, 100, 0};
            }).lossless,
            std::optional<bool>(true));
  EXPECT_EQ(Run("a.jpg").lossless, std::optional<bool>(false)) << "nothing to turn: encoded as before";
  EXPECT_EQ(Run("a.jpg", [](JobOptions& o) { o.losslessOnly = true; }).lossless, std::optional<bool>(true))
      << "nothing to turn, but nothing may be re-encoded";
  EXPECT_EQ(Run("b.ppm", rotate).lossless, std::nullopt);
  EXPECT_EQ(Run("a.jpg", [&](JobOptions& o) {
              rotate(o);
              o.format = OutputFormat::Png;
            }).lossless,
            std::nullopt);
  // A crop wholly outside fails as it does for the pixels.
  const RowResult outside = Run("a.jpg", [](JobOptions& o) { o.edits.crop = ParseCropBox("8x8+40+0"); });
  EXPECT_EQ(outside.outcome, JobOutcome::SaveFailed);
  EXPECT_NE(outside.reason.find("lies outside the 32x32 picture"), std::string::npos) << outside.reason;
}

// The segments after the start of an output, as (marker, payload's first bytes).
std::vector<std::pair<int, std::string>> Segments(const Bytes& file) {
  std::vector<std::pair<int, std::string>> found;
  for (std::size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA;) {
    const std::size_t length = static_cast<std::size_t>(file[at + 2] << 8 | file[at + 3]);
    found.emplace_back(file[at + 1], std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                                 file.begin() + static_cast<std::ptrdiff_t>(at + 4 + std::min<std::size_t>(length - 2, 4))));
    at += 2 + length;
  }
  return found;
}

TEST_F(LosslessJpegTest, MetadataAsTheUsualJpegOutputHasIt) {
  const Bytes xmp = ToBytes("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>");
  WriteBytes(dir.File("photo.jpg"),
             WithSegments(NoisyJpeg(64, 32, 3),
                          {ExifSegment(ExifBlock(6, 64, 32)),
                           Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29), xmp),
                           Segment(0xFE, "", ToBytes("a comment"))}));
  const RowResult kept = Run("photo.jpg", [](JobOptions& o) { o.keepMetadata = true; });
  ASSERT_EQ(kept.lossless, std::optional<bool>(true)) << kept.editNote;
  const Bytes out = ReadBytes(kept.outputPath);
  const auto segments = Segments(out);
  // EXIF in place of JFIF, then XMP; the comment is not carried, as the writer carries none.
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(segments[0], std::pair(0xE1, std::string("Exif")));
  EXPECT_EQ(segments[1], std::pair(0xE1, std::string("http")));
  for (const auto& [marker, head] : segments) EXPECT_NE(marker, 0xFE);
  Bytes exif;
  for (std::size_t at = 2; at + 10 < out.size(); ++at)
    if (out[at] == 'E' && out[at + 1] == 'x' && out[at + 2] == 'i' && out[at + 3] == 'f') {
      const std::size_t length = static_cast<std::size_t>(out[at - 2] << 8 | out[at - 1]);
      exif.assign(out.begin() + static_cast<std::ptrdiff_t>(at + 6), out.begin() + static_cast<std::ptrdiff_t>(at + length - 2));
      break;
    }
  Bytes withHeader = Concat(ToBytes(std::string("Exif\0\0", 6)), exif);
  ExifData* data = exif_data_new_from_data(withHeader.data(), static_cast<unsigned>(withHeader.size()));
  ASSERT_NE(data, nullptr);
  const ExifByteOrder order = exif_data_get_byte_order(data);
  ExifEntry* orientation = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
  ExifEntry* width = exif_data_get_entry(data, EXIF_TAG_PIXEL_X_DIMENSION);
  ASSERT_TRUE(orientation && width);
  EXPECT_EQ(exif_get_short(orientation->data, order), 1) << "turned upright";
  EXPECT_EQ(exif_get_long(width->data, order), 32u) << "the turned width";
  exif_data_unref(data);

  // Not asked for: a JFIF header and nothing else, as the writer gives.
  const RowResult plain = Run("photo.jpg");
  ASSERT_EQ(plain.lossless, std::optional<bool>(true));
  const auto bare = Segments(ReadBytes(plain.outputPath));
  ASSERT_FALSE(bare.empty());
  EXPECT_EQ(bare[0], std::pair(0xE0, std::string("JFIF")));
  for (const auto& [marker, head] : bare) EXPECT_FALSE(marker == 0xE1 || marker == 0xFE) << marker;
}

TEST_F(LosslessJpegTest, ColoursTheOutputWouldConvertAreReEncoded) {
  const Bytes profile = WideGamutProfile();
  WriteBytes(dir.File("wide.jpg"), WithSegments(NoisyJpeg(32, 32, 3), IccSegments(profile, 1)));
  const auto rotate = [](JobOptions& o) { o.edits.rotate = 90; };
  const RowResult converted = Run("wide.jpg", rotate);
  EXPECT_EQ(converted.lossless, std::optional<bool>(false));
  EXPECT_NE(converted.editNote.find("sRGB"), std::string::npos) << converted.editNote;
  const RowResult kept = Run("wide.jpg", [&](JobOptions& o) {
    rotate(o);
    o.keepProfile = true;
  });
  EXPECT_EQ(kept.lossless, std::optional<bool>(true));
  // The profile goes with the blocks.
  Bytes found;
  const Bytes out = ReadBytes(kept.outputPath);
  const std::string head("ICC_PROFILE\0", 12);
  for (std::size_t at = 0; at + 16 < out.size(); ++at)
    if (std::equal(head.begin(), head.end(), out.begin() + static_cast<std::ptrdiff_t>(at))) {
      const std::size_t length = static_cast<std::size_t>(out[at - 2] << 8 | out[at - 1]);
      found.assign(out.begin() + static_cast<std::ptrdiff_t>(at + 14), out.begin() + static_cast<std::ptrdiff_t>(at + length - 2));
      break;
    }
  EXPECT_EQ(found, profile);
}

// Where jpegtran is at hand: the same options give the same bytes.
TEST_F(LosslessJpegTest, TheSameBytesAsJpegtran) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  if (!RunTool("jpegtran -version </dev/null >/dev/null")) GTEST_SKIP() << "jpegtran missing";
  WriteBytes(dir.File("a.jpg"), NoisyJpeg(64, 48, 3));
  for (const auto& [rotate, flip, args] : {std::tuple{90, Flip::None, "-rotate 90"}, std::tuple{270, Flip::None, "-rotate 270"},
                                           std::tuple{0, Flip::Vertical, "-flip vertical"}}) {
    const RowResult result = Run("a.jpg", [&](JobOptions& o) {
      o.edits.rotate = rotate;
      o.edits.flip = flip;
    });
    ASSERT_EQ(result.lossless, std::optional<bool>(true));
    const std::string theirs = dir.File("theirs.jpg");
    ASSERT_TRUE(RunTool(std::string("jpegtran ") + args + " -perfect -copy none -outfile " + Quoted(theirs) + " " +
                        Quoted(dir.File("a.jpg"))));
    EXPECT_EQ(ReadBytes(result.outputPath), ReadBytes(theirs)) << args;
  }
}

}  // namespace
}  // namespace rastello
