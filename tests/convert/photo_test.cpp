// Photos through the steps of a conversion row: turned upright, colours
// converted to sRGB, profiles and metadata kept when asked.
#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include <chrono>
#include <filesystem>
#include <tuple>

#include "convert/conversion_job.h"
#include "convert/photo_fixtures.h"
#include "convert/prepare_picture.h"
#include "readers/load_picture.h"
#include "support/modern_codecs.h"
#include "support/tools.h"

namespace rastello {
namespace {

namespace fs = std::filesystem;
using namespace testing;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// One row as both front ends run it: load, prepare, then write.
RowResult Convert(const std::string& source, const std::string& output, const JobOptions& options) {
  ImageTable table;
  RowResult result;
  if (!LoadSource(table, source, &result.reason)) {
    result.outcome = JobOutcome::LoadFailed;
    return result;
  }
  if (!PrepareWorkingImage(table, options, source, &result.reason)) {
    result.outcome = JobOutcome::SaveFailed;
    return result;
  }
  result.outcome = WriteOutput(table, options, source, output, &result.reason);
  return result;
}

JobOptions To(OutputFormat format) {
  JobOptions options;
  options.format = format;
  options.depth = 24;
  return options;
}

// The block letters of a converted picture, rows joined by "/".
std::string Blocks(const std::string& path) {
  ImageTable table;
  if (!LoadPicture(table, path)) return "unreadable";
  std::string grid;
  const int columns = table.ImageWidth(kWorkingImage) / kBlock, rows = table.ImageHeight(kWorkingImage) / kBlock;
  for (int by = 0; by < rows; ++by) {
    if (by) grid += '/';
    for (int bx = 0; bx < columns; ++bx)
      grid += BlockLetter(PixelOf(table, kWorkingImage, bx * kBlock + kBlock / 2, by * kBlock + kBlock / 2));
  }
  return grid;
}

// How each orientation shows stored "ABC/DEF".
const char* const kShown[9] = {"", "ABC/DEF", "CBA/FED", "FED/CBA", "DEF/ABC",
                               "AD/BE/CF", "DA/EB/FC", "FC/EB/DA", "CF/BE/AD"};

// A lossless WebP of the blocks with chunks added by libwebp's mux.
Bytes BlockWebp(const Bytes& icc, const Bytes& exif, const Bytes& xmp) {
  const Samples rgb = BlockSamples();
  std::uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeLosslessRGB(rgb.data(), 3 * kBlock, 2 * kBlock, 3 * kBlock * 3, &encoded);
  const WebPData image{encoded, size};
  WebPMux* mux = WebPMuxCreate(&image, 1);
  WebPFree(encoded);
  for (const auto& [fourcc, bytes] : {std::pair{"ICCP", &icc}, std::pair{"EXIF", &exif}, std::pair{"XMP ", &xmp}})
    if (!bytes->empty()) {
      const WebPData chunk{bytes->data(), bytes->size()};
      WebPMuxSetChunk(mux, fourcc, &chunk, 1);
    }
  WebPData assembled;
  WebPDataInit(&assembled);
  WebPMuxAssemble(mux, &assembled);
  Bytes out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

enum class Carrier { JpegExif, PngExif, TiffTag, WebpExif };

Bytes Tagged(Carrier carrier, int orientation, const TempDir& dir) {
  switch (carrier) {
    case Carrier::JpegExif: return WithSegments(BlockJpeg(), {ExifSegment(ExifBlock(orientation))});
    case Carrier::PngExif: return WithChunks(BlockPng(), {PngChunk("eXIf", ExifBlock(orientation))});
    case Carrier::TiffTag: return BlockTiff(dir.File("made.tif"), orientation);
    case Carrier::WebpExif: return BlockWebp({}, ExifBlock(orientation), {});
  }
  return {};
}

class Orientation : public ::testing::TestWithParam<Carrier> {};

TEST_P(Orientation, EveryTransformShowsWhatViewersShow) {
  TempDir dir;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    WriteBytes(dir.File("in"), Tagged(GetParam(), orientation, dir));
    const RowResult result = Convert(dir.File("in"), dir.File("out.ppm"), To(OutputFormat::Ppm));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << result.reason;
    EXPECT_EQ(Blocks(dir.File("out.ppm")), kShown[orientation]) << "orientation " << orientation;
    fs::remove(dir.File("out.ppm"));
  }
  // Asked not to: the stored order stays.
  WriteBytes(dir.File("in"), Tagged(GetParam(), 6, dir));
  JobOptions stored = To(OutputFormat::Ppm);
  stored.autoOrient = false;
  ASSERT_EQ(Convert(dir.File("in"), dir.File("out.ppm"), stored).outcome, JobOutcome::Converted);
  EXPECT_EQ(Blocks(dir.File("out.ppm")), "ABC/DEF");
}

INSTANTIATE_TEST_SUITE_P(Carriers, Orientation,
                         ::testing::Values(Carrier::JpegExif, Carrier::PngExif, Carrier::TiffTag,
                                           Carrier::WebpExif));

TEST(Orientation, BrokenExifLoadsUnturned) {
  const Bytes good = ExifBlock(6);
  Bytes pointsOutside = good;
  pointsOutside[7] = 200;  // IFD0 beyond the block
  Bytes countTooLarge = good;
  countTooLarge[9] = 0xFF;  // far more entries than there are bytes
  const Bytes cases[] = {Bytes(good.begin(), good.begin() + 12), pointsOutside, countTooLarge,
                         ToBytes("MM\0*garbage-and-more")};
  TempDir dir;
  for (const Bytes& exif : cases) {
    WriteBytes(dir.File("in.jpg"), WithSegments(BlockJpeg(), {ExifSegment(exif)}));
    WriteBytes(dir.File("in.png"), WithChunks(BlockPng(), {PngChunk("eXIf", exif)}));
    for (const char* name : {"in.jpg", "in.png"}) {
      fs::remove(dir.File("out.ppm"));
      const RowResult result = Convert(dir.File(name), dir.File("out.ppm"), To(OutputFormat::Ppm));
      ASSERT_EQ(result.outcome, JobOutcome::Converted) << name << ": " << result.reason;
      EXPECT_EQ(Blocks(dir.File("out.ppm")), "ABC/DEF") << name;
    }
  }
}

// Centre colours (R, G, B) of the six blocks of a converted picture.
std::vector<std::array<int, 3>> BlockColours(const std::string& path) {
  ImageTable table;
  std::vector<std::array<int, 3>> colours;
  if (!LoadPicture(table, path)) return colours;
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 3; ++bx) {
      const auto p = PixelOf(table, kWorkingImage, bx * kBlock + kBlock / 2, by * kBlock + kBlock / 2);
      colours.push_back({p[2], p[1], p[0]});
    }
  return colours;
}

void ExpectNear(const std::vector<std::array<int, 3>>& got, const std::vector<std::array<int, 3>>& want, int within,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(got[i][c], want[i][c], within) << what << ", block " << i << ", channel " << c;
}

std::vector<std::array<int, 3>> Converted(const Bytes& profile, const std::vector<std::array<int, 3>>& colours) {
  std::vector<std::array<std::uint8_t, 3>> rgb;
  for (const auto& c : colours)
    rgb.push_back({static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]), static_cast<std::uint8_t>(c[2])});
  return LcmsToSrgb(profile, rgb);
}

std::vector<std::array<int, 3>> SourceColours() {
  std::vector<std::array<int, 3>> colours(kBlockColours.begin(), kBlockColours.end());
  return colours;
}

TEST(ColourProfile, ForeignProfilesAreConvertedAsLcmsDoes) {
  TempDir dir;
  const Bytes wide = WideGamutProfile();
  // PNG keeps the samples exactly, so lcms2's answer for them is the target.
  WriteBytes(dir.File("wide.png"), WithChunks(BlockPng(), {IccpChunk(wide)}));
  ASSERT_EQ(Convert(dir.File("wide.png"), dir.File("png.ppm"), To(OutputFormat::Ppm)).outcome, JobOutcome::Converted);
  ExpectNear(BlockColours(dir.File("png.ppm")), Converted(wide, SourceColours()), 1, "PNG iCCP");

  // JPEG: the profile in three APP2 chunks stored out of order; compared
  // with the same file untagged, converted by lcms2.
  std::vector<Bytes> chunks = IccSegments(wide, 3);
  std::swap(chunks[0], chunks[2]);
  WriteBytes(dir.File("wide.jpg"), WithSegments(BlockJpeg(), chunks));
  WriteBytes(dir.File("plain.jpg"), BlockJpeg());
  ASSERT_EQ(Convert(dir.File("wide.jpg"), dir.File("jpg.ppm"), To(OutputFormat::Ppm)).outcome, JobOutcome::Converted);
  ASSERT_EQ(Convert(dir.File("plain.jpg"), dir.File("plain.ppm"), To(OutputFormat::Ppm)).outcome,
            JobOutcome::Converted);
  ExpectNear(BlockColours(dir.File("jpg.ppm")), Converted(wide, BlockColours(dir.File("plain.ppm"))), 1, "JPEG APP2");

  BlockTiff(dir.File("wide.tif"), 1, wide);
  ASSERT_EQ(Convert(dir.File("wide.tif"), dir.File("tif.ppm"), To(OutputFormat::Ppm)).outcome, JobOutcome::Converted);
  ExpectNear(BlockColours(dir.File("tif.ppm")), Converted(wide, SourceColours()), 1, "TIFF ICC tag");
}

Bytes EmbeddedProfile(const std::string& path, OutputFormat format);

// Profiles lcms2 opens that would turn every photo grey or white.
Bytes EqualPrimariesProfile() {
  const Bytes wide = WideGamutProfile();
  cmsHPROFILE profile = cmsOpenProfileFromMem(wide.data(), static_cast<cmsUInt32Number>(wide.size()));
  const cmsCIEXYZ third = {cmsD50_XYZ()->X / 3, cmsD50_XYZ()->Y / 3, cmsD50_XYZ()->Z / 3};
  for (cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag})
    cmsWriteTag(profile, tag, &third);
  return ProfileBytes(profile);
}

Bytes GammaZeroProfile() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* zero = cmsBuildGamma(nullptr, 0.0);
  cmsToneCurve* curves[3] = {zero, zero, zero};
  Bytes bytes = ProfileBytes(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(zero);
  return bytes;
}

TEST(ColourProfile, UnusableOrSrgbProfilesLeaveThePixels) {
  const Bytes wide = WideGamutProfile();
  Bytes huge = wide;
  huge.resize(5 << 20, 0);  // a real profile, padded beyond the 4 MiB a profile may take
  const struct {
    const char* name;
    Bytes profile;
  } cases[] = {
      {"sRGB", SrgbProfile()},
      {"garbage", CountingBytes(600)},
      {"cut", Bytes(wide.begin(), wide.begin() + 200)},
      {"5 MiB", huge},
      {"equal primaries", EqualPrimariesProfile()},
      {"gamma 0", GammaZeroProfile()},
  };
  TempDir dir;
  for (const auto& c : cases) {
    WriteBytes(dir.File("in.png"), WithChunks(BlockPng(), {IccpChunk(c.profile)}));
    fs::remove(dir.File("out.ppm"));
    const RowResult result = Convert(dir.File("in.png"), dir.File("out.ppm"), To(OutputFormat::Ppm));
    ASSERT_EQ(result.outcome, JobOutcome::Converted) << c.name << ": " << result.reason;
    ExpectNear(BlockColours(dir.File("out.ppm")), SourceColours(), 0, c.name);
  }
  // Nor is an unusable profile passed on when profiles are kept.
  JobOptions keep = To(OutputFormat::Png);
  keep.keepProfile = true;
  for (const Bytes& unusable : {CountingBytes(600), EqualPrimariesProfile()}) {
    WriteBytes(dir.File("in.png"), WithChunks(BlockPng(), {IccpChunk(unusable)}));
    ASSERT_EQ(Convert(dir.File("in.png"), dir.File("out.png"), keep).outcome, JobOutcome::Converted);
    EXPECT_TRUE(EmbeddedProfile(dir.File("out.png"), OutputFormat::Png).empty());
    ExpectNear(BlockColours(dir.File("out.png")), SourceColours(), 0, "kept");
  }
}

// The CMYK samples libjpeg gives for a file, top row first.
Bytes CmykSamples(const Bytes& file) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&info);
  Bytes samples(static_cast<std::size_t>(info.output_width) * info.output_height * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = samples.data() + static_cast<std::size_t>(info.output_scanline) * info.output_width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return samples;
}

TEST(ColourProfile, CmykGoesThroughItsProfile) {
  // Cyan, magenta and yellow blocks of the inverted kind, no black.
  Samples cmyk;
  for (int y = 0; y < kBlock; ++y)
    for (int x = 0; x < 3 * kBlock; ++x) {
      const int block = x / kBlock;
      cmyk.insert(cmyk.end(), {static_cast<std::uint8_t>(block == 0 ? 55 : 255), static_cast<std::uint8_t>(block == 1 ? 55 : 255),
                               static_cast<std::uint8_t>(block == 2 ? 55 : 255), 255});
    }
  const Bytes plain = EncodeJpeg(3 * kBlock, kBlock, 4, JCS_CMYK, cmyk, 100);
  const Bytes profile = GreyCmykProfile();
  TempDir dir;
  WriteBytes(dir.File("plain.jpg"), plain);
  WriteBytes(dir.File("tagged.jpg"), WithSegments(plain, IccSegments(profile, 2)));
  ASSERT_EQ(Convert(dir.File("tagged.jpg"), dir.File("tagged.ppm"), To(OutputFormat::Ppm)).outcome, JobOutcome::Converted);
  ASSERT_EQ(Convert(dir.File("plain.jpg"), dir.File("plain.ppm"), To(OutputFormat::Ppm)).outcome, JobOutcome::Converted);

  // lcms2's own answer for the samples as decoded.
  const Bytes samples = CmykSamples(plain);
  cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE to = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_CMYK_8_REV, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION);
  ASSERT_TRUE(t);
  ImageTable tagged, untagged;
  ASSERT_TRUE(LoadPicture(tagged, dir.File("tagged.ppm")));
  ASSERT_TRUE(LoadPicture(untagged, dir.File("plain.ppm")));
  for (int block = 0; block < 3; ++block) {
    const int x = block * kBlock + kBlock / 2, y = kBlock / 2;
    std::uint8_t want[3];
    cmsDoTransform(t, samples.data() + (static_cast<std::size_t>(y) * 3 * kBlock + x) * 4, want, 1);
    const auto got = PixelOf(tagged, kWorkingImage, x, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[static_cast<std::size_t>(2 - c)], want[c], 1) << "block " << block;
    // Without the profile the colours stay coloured.
    const auto naive = PixelOf(untagged, kWorkingImage, x, y);
    EXPECT_GT(std::max({naive[0], naive[1], naive[2]}) - std::min({naive[0], naive[1], naive[2]}), 100) << block;
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(to);
  cmsCloseProfile(from);
}

// Every ink mix to one grey, L* 50.
int FlatGreySampler(const cmsUInt16Number[], cmsUInt16Number out[], void*) {
  out[0] = 0x8000;
  out[1] = out[2] = 0x8080;
  return 1;
}

// A CMYK profile that maps every colour to one grey is ignored: the photo
// comes out as it does untagged.
TEST(ColourProfile, NonsenseCmykProfileLeavesThePictureAsUntagged) {
  cmsHPROFILE flat = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(flat, 2.1);
  cmsSetDeviceClass(flat, cmsSigInputClass);
  cmsSetColorSpace(flat, cmsSigCmykData);
  cmsSetPCS(flat, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 3, 4, 3, nullptr);
  cmsStageSampleCLut16bit(clut, FlatGreySampler, nullptr, 0);
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
  cmsWriteTag(flat, cmsSigAToB0Tag, lut);
  cmsWriteTag(flat, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(lut);
  const Bytes profile = ProfileBytes(flat);

  Samples cmyk;
  for (int i = 0; i < 3 * kBlock * kBlock; ++i) {
    const int block = (i % (3 * kBlock)) / kBlock;
    cmyk.insert(cmyk.end(), {static_cast<std::uint8_t>(block == 0 ? 55 : 255),
                             static_cast<std::uint8_t>(block == 1 ? 55 : 255),
                             static_cast<std::uint8_t>(block == 2 ? 55 : 255), 200});
  }
  const Bytes plain = EncodeJpeg(3 * kBlock, kBlock, 4, JCS_CMYK, cmyk, 100);
  TempDir dir;
  WriteBytes(dir.File("plain.jpg"), plain);
  WriteBytes(dir.File("tagged.jpg"), WithSegments(plain, IccSegments(profile, 1)));
  JobOptions keep = To(OutputFormat::Png);
  keep.keepProfile = true;
  ASSERT_EQ(Convert(dir.File("tagged.jpg"), dir.File("tagged.png"), keep).outcome, JobOutcome::Converted);
  ASSERT_EQ(Convert(dir.File("plain.jpg"), dir.File("plain.png"), keep).outcome, JobOutcome::Converted);
  EXPECT_EQ(ReadBytes(dir.File("tagged.png")), ReadBytes(dir.File("plain.png")));
}

// The profile libpng or libjpeg finds in an output; empty when none.
Bytes EmbeddedProfile(const std::string& path, OutputFormat format) {
  const Bytes file = ReadBytes(path);
  if (format == OutputFormat::Png) {
      png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    png_init_io(png, f);
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    Bytes profile;
    if (png_get_iCCP(png, info, &name, &compression, &data, &length)) profile.assign(data, data + length);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return profile;
  }
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  JOCTET* data = nullptr;
  unsigned length = 0;
  Bytes profile;
  if (jpeg_read_icc_profile(&info, &data, &length)) profile.assign(data, data + length);
  std::free(data);
  jpeg_destroy_decompress(&info);
  return profile;
}

TEST(ColourProfile, KeptProfileGoesUnchangedIntoCapableOutputsOnly) {
  TempDir dir;
  const Bytes wide = WideGamutProfile();
  WriteBytes(dir.File("wide.png"), WithChunks(BlockPng(), {IccpChunk(wide)}));
  JobOptions keep = To(OutputFormat::Png);
  keep.keepProfile = true;
  for (const auto& [format, targetSize, name] : {std::tuple{OutputFormat::Png, 0, "kept.png"},
                                                 std::tuple{OutputFormat::Jpeg, 0, "kept.jpg"},
                                                 std::tuple{OutputFormat::Jpeg, 1 << 20, "aimed.jpg"}}) {
    keep.format = format;
    keep.targetSize = targetSize;
    const std::string out = dir.File(name);
    ASSERT_EQ(Convert(dir.File("wide.png"), out, keep).outcome, JobOutcome::Converted);
    EXPECT_EQ(EmbeddedProfile(out, format), wide) << out;
  }
  keep.targetSize = 0;
  ExpectNear(BlockColours(dir.File("kept.png")), SourceColours(), 0, "kept PNG: pixels as stored");
  // Outputs without a place for a profile are converted instead.
  for (OutputFormat format : {OutputFormat::Bmp, OutputFormat::Ppm, OutputFormat::Qoi}) {
    keep.format = format;
    const std::string out = dir.File("out" + std::string(FormatInfo(format).extension));
    ASSERT_EQ(Convert(dir.File("wide.png"), out, keep).outcome, JobOutcome::Converted);
    ExpectNear(BlockColours(out), Converted(wide, SourceColours()), 1, out);
  }
}

struct ExifSeen {
  int orientation = 0;
  long width = 0, height = 0;
};

ExifSeen ReadExif(const Bytes& tiffBlock) {
  Bytes withHeader = Concat(ToBytes(std::string("Exif\0\0", 6)), tiffBlock);
  ExifData* data = exif_data_new_from_data(withHeader.data(), static_cast<unsigned>(withHeader.size()));
  ExifSeen seen;
  if (!data) return seen;
  const ExifByteOrder order = exif_data_get_byte_order(data);
  if (ExifEntry* e = exif_data_get_entry(data, EXIF_TAG_ORIENTATION)) seen.orientation = exif_get_short(e->data, order);
  if (ExifEntry* e = exif_data_get_entry(data, EXIF_TAG_PIXEL_X_DIMENSION)) seen.width = exif_get_long(e->data, order);
  if (ExifEntry* e = exif_data_get_entry(data, EXIF_TAG_PIXEL_Y_DIMENSION)) seen.height = exif_get_long(e->data, order);
  exif_data_unref(data);
  return seen;
}

// EXIF and XMP of an output, found with the chunk and segment walkers of the tests.
std::pair<Bytes, Bytes> Metadata(const std::string& path) {
  const Bytes file = ReadBytes(path);
  std::pair<Bytes, Bytes> found;
  if (file.size() > 8 && file[1] == 'P') {
    for (std::size_t at = 8; at + 12 <= file.size();) {
      const std::size_t length = static_cast<std::size_t>(file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
      const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4), file.begin() + static_cast<std::ptrdiff_t>(at + 8));
      const Bytes data(file.begin() + static_cast<std::ptrdiff_t>(at + 8), file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
      const std::string key("XML:com.adobe.xmp\0\0\0\0\0", 22);
      if (type == "eXIf") found.first = data;
      if (type == "iTXt" && Text(data).rfind(key, 0) == 0) found.second.assign(data.begin() + 22, data.end());
      at += 12 + length;
    }
    return found;
  }
  for (std::size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA;) {
    const std::size_t length = static_cast<std::size_t>(file[at + 2] << 8 | file[at + 3]);
    const Bytes payload(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    const std::string text = Text(payload);
    if (file[at + 1] == 0xE1 && text.rfind(std::string("Exif\0\0", 6), 0) == 0) found.first.assign(payload.begin() + 6, payload.end());
    if (file[at + 1] == 0xE1 && text.rfind("http://ns.adobe.com/xap/1.0/", 0) == 0)
      found.second.assign(payload.begin() + 29, payload.end());
    at += 2 + length;
  }
  return found;
}

TEST(Metadata, KeptExifSaysUprightWithTheOutputSize) {
  TempDir dir;
  const Bytes xmp = ToBytes("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>");
  const Bytes source = WithSegments(BlockJpeg(), {ExifSegment(ExifBlock(6, 3 * kBlock, 2 * kBlock)),
                                                  Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29), xmp)});
  WriteBytes(dir.File("photo.jpg"), source);
  // As the file system keeps it (whole seconds through the Windows C runtime).
  fs::last_write_time(dir.File("photo.jpg"), fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  const auto then = fs::last_write_time(dir.File("photo.jpg"));

  JobOptions keep = To(OutputFormat::Png);
  keep.keepMetadata = true;
  // Aiming at a file size encodes in memory: the same markers go in.
  for (const auto& [format, targetSize, name] : {std::tuple{OutputFormat::Png, 0, "kept.png"},
                                                 std::tuple{OutputFormat::Jpeg, 0, "kept.jpg"},
                                                 std::tuple{OutputFormat::Jpeg, 1 << 20, "aimed.jpg"}}) {
    keep.format = format;
    keep.targetSize = targetSize;
    const std::string out = dir.File(name);
    ASSERT_EQ(Convert(dir.File("photo.jpg"), out, keep).outcome, JobOutcome::Converted);
    const auto [exif, xmpOut] = Metadata(out);
    const ExifSeen seen = ReadExif(exif);
    EXPECT_EQ(seen.orientation, 1) << out;
    EXPECT_EQ(seen.width, 2 * kBlock) << out << ": turned, so the width is the stored height";
    EXPECT_EQ(seen.height, 3 * kBlock) << out;
    EXPECT_EQ(xmpOut, xmp) << out;
    EXPECT_EQ(fs::last_write_time(out), then) << out;
    EXPECT_EQ(Blocks(out), kShown[6]) << out;
  }

  // Left as stored, the copy still says how to turn it.
  keep.autoOrient = false;
  keep.targetSize = 0;
  ASSERT_EQ(Convert(dir.File("photo.jpg"), dir.File("stored.png"), keep).outcome, JobOutcome::Converted);
  EXPECT_EQ(ReadExif(Metadata(dir.File("stored.png")).first).orientation, 6);

  // Not asked: nothing copied, a fresh time.
  ASSERT_EQ(Convert(dir.File("photo.jpg"), dir.File("plain.jpg"), To(OutputFormat::Jpeg)).outcome,
            JobOutcome::Converted);
  EXPECT_TRUE(Metadata(dir.File("plain.jpg")).first.empty());
  EXPECT_TRUE(Metadata(dir.File("plain.jpg")).second.empty());
  EXPECT_NE(fs::last_write_time(dir.File("plain.jpg")), then);
}

Rgba BlockRgba() {
  const Samples rgb = BlockSamples();
  Rgba p{3 * kBlock, 2 * kBlock, {}};
  for (std::size_t i = 0; i < rgb.size(); i += 3) p.pixels.insert(p.pixels.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  return p;
}

// The blocks as a lossless AVIF with metadata, a container turn (irot
// angle, anticlockwise quarters) and the colour code points given.
Bytes BlockAvif(const Bytes& icc, const Bytes& exif, const Bytes& xmp, int quarterTurns, int primaries = 1,
                int transfer = 13) {
  avifImage* image = avifImageCreate(3 * kBlock, 2 * kBlock, 8, AVIF_PIXEL_FORMAT_YUV444);
  image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
  image->colorPrimaries = static_cast<avifColorPrimaries>(primaries);
  image->transferCharacteristics = static_cast<avifTransferCharacteristics>(transfer);
  const Samples rgb = BlockSamples();
  avifRGBImage pixels;
  avifRGBImageSetDefaults(&pixels, image);
  pixels.format = AVIF_RGB_FORMAT_RGB;
  pixels.pixels = const_cast<std::uint8_t*>(rgb.data());
  pixels.rowBytes = 3 * kBlock * 3;
  // Results only from libavif 1.0; a fixture that fails shows in the checks below.
  (void)avifImageRGBToYUV(image, &pixels);
  if (!icc.empty()) (void)avifImageSetProfileICC(image, icc.data(), icc.size());
  if (!exif.empty()) (void)avifImageSetMetadataExif(image, exif.data(), exif.size());  // sets irot from it
  if (!xmp.empty()) (void)avifImageSetMetadataXMP(image, xmp.data(), xmp.size());
  image->transformFlags = quarterTurns ? AVIF_TRANSFORM_IROT : 0;
  image->irot.angle = static_cast<std::uint8_t>(quarterTurns);
  avifEncoder* encoder = avifEncoderCreate();
  encoder->speed = 10;
  encoder->minQuantizer = encoder->maxQuantizer = AVIF_QUANTIZER_LOSSLESS;
  avifRWData out = AVIF_DATA_EMPTY;
  Bytes bytes;
  if (avifEncoderWrite(encoder, image, &out) == AVIF_RESULT_OK) bytes.assign(out.data, out.data + out.size);
  avifRWDataFree(&out);
  avifEncoderDestroy(encoder);
  avifImageDestroy(image);
  return bytes;
}

// The blocks as HEIC (x265) with metadata and a container orientation.
Bytes BlockHeic(const Bytes& icc, const Bytes& exif, const Bytes& xmp, heif_orientation orientation) {
  const Rgba p = BlockRgba();
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
  heif_encoder_set_lossy_quality(encoder, 95);
  heif_image* image = nullptr;
  heif_image_create(p.width, p.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, p.width, p.height, 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) std::memcpy(plane + y * stride + x * 3, p.At(x, y), 3);
  if (!icc.empty()) heif_image_set_raw_color_profile(image, "prof", icc.data(), icc.size());
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->image_orientation = orientation;
  heif_image_handle* handle = nullptr;
  Bytes bytes;
  if (heif_context_encode_image(context, image, encoder, options, &handle).code == heif_error_Ok) {
    if (!exif.empty()) heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size()));
    if (!xmp.empty()) heif_context_add_XMP_metadata(context, handle, xmp.data(), static_cast<int>(xmp.size()));
    heif_writer writer{1, AppendHeif};
    heif_context_write(context, &writer, &bytes);
  }
  if (handle) heif_image_handle_release(handle);
  heif_encoding_options_free(options);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  return bytes;
}

JobOptions Keeping(OutputFormat format) {
  JobOptions options = To(format);
  options.keepProfile = true;
  options.keepMetadata = true;
  return options;
}

const Bytes kXmp = ToBytes("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>");

TEST(ModernPhotos, ContainerTurnsAreAppliedOnceAndTheirFactsHandedOn) {
  // EXIF says "turn a quarter clockwise", the container says "half way":
  // only the container's turn is applied.
  const Bytes wide = WideGamutProfile();
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"in.avif", BlockAvif(wide, ExifBlock(6), kXmp, 2)},
      {"in.heic", BlockHeic(wide, ExifBlock(6), kXmp, heif_orientation_rotate_180)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // No HEIC file where the build cannot make one (the Windows kit has no x265).
    if (c.file.empty() && std::string_view(c.name) == "in.heic" && !testing::HaveHeicEncoder()) continue;
    ASSERT_FALSE(c.file.empty()) << c.name;
    WriteBytes(dir.File(c.name), c.file);
    fs::remove(dir.File("kept.png"));
    fs::remove(dir.File("out.ppm"));
    ASSERT_EQ(Convert(dir.File(c.name), dir.File("kept.png"), Keeping(OutputFormat::Png)).outcome,
              JobOutcome::Converted)
        << c.name;
    EXPECT_EQ(Blocks(dir.File("kept.png")), kShown[3]) << c.name;
    EXPECT_EQ(EmbeddedProfile(dir.File("kept.png"), OutputFormat::Png), wide) << c.name;
    const auto [exif, xmp] = Metadata(dir.File("kept.png"));
    EXPECT_EQ(ReadExif(exif).orientation, 1) << c.name;
    EXPECT_EQ(xmp, kXmp) << c.name;
    // By default the profile is converted from.
    ASSERT_EQ(Convert(dir.File(c.name), dir.File("out.ppm"), To(OutputFormat::Ppm)).outcome, JobOutcome::Converted);
    EXPECT_EQ(Blocks(dir.File("out.ppm")), kShown[3]) << c.name;
  }
  ExpectNear(BlockColours(dir.File("out.ppm")), Converted(wide, BlockColours(dir.File("kept.png"))), 1, "HEIC");
}

// A Display P3 matrix profile made here, for AVIF's code points 12/13.
Bytes DisplayP3() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Bytes bytes = ProfileBytes(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return bytes;
}

TEST(ModernPhotos, ColourCodePointsAreConvertedLikeAProfile) {
  TempDir dir;
  WriteBytes(dir.File("p3.avif"), BlockAvif({}, {}, {}, 0, 12, 13));
  WriteBytes(dir.File("srgb.avif"), BlockAvif({}, {}, {}, 0, 1, 13));
  ASSERT_EQ(Convert(dir.File("p3.avif"), dir.File("p3.ppm"), To(OutputFormat::Ppm)).outcome, JobOutcome::Converted);
  ASSERT_EQ(Convert(dir.File("srgb.avif"), dir.File("srgb.ppm"), To(OutputFormat::Ppm)).outcome,
            JobOutcome::Converted);
  ExpectNear(BlockColours(dir.File("p3.ppm")), Converted(DisplayP3(), SourceColours()), 1, "Display P3");
  ExpectNear(BlockColours(dir.File("srgb.ppm")), SourceColours(), 0, "sRGB code points");
}

// What the libraries' own tools find in a written file.
struct ToolView {
  Bytes icc, exif, xmp;
};

ToolView ReadWithTools(const std::string& path, OutputFormat format, const TempDir& dir) {
  ToolView v;
  const std::string out = dir.File("tool.out");
  auto take = [&](const std::string& command, Bytes& into) {
    fs::remove(out);
    if (RunTool(command)) into = ReadBytes(out);
  };
  if (format == OutputFormat::Webp) {
    take("webpmux -get icc " + Quoted(path) + " -o " + Quoted(out), v.icc);
    take("webpmux -get exif " + Quoted(path) + " -o " + Quoted(out), v.exif);
    take("webpmux -get xmp " + Quoted(path) + " -o " + Quoted(out), v.xmp);
    return v;
  }
  if (format == OutputFormat::Jxl)
    take("djxl " + Quoted(path) + " " + Quoted(dir.File("tool.ppm")) + " --orig_icc_out=" + Quoted(out), v.icc);
  else
    take("exiftool -b -ICC_Profile " + Quoted(path) + " > " + Quoted(out), v.icc);
  take("exiftool -b -EXIF " + Quoted(path) + " > " + Quoted(out), v.exif);
  take("exiftool -b -XMP " + Quoted(path) + " > " + Quoted(out), v.xmp);
  return v;
}

TEST(ModernPhotos, WebpAvifAndJxlOutputsCarryProfileAndMetadata) {
  if (!RunTool("exiftool -ver >/dev/null") || !RunTool("webpmux -version >/dev/null") ||
      !RunTool("djxl --version >/dev/null"))
    GTEST_SKIP() << "exiftool, webpmux or djxl missing";
  TempDir dir;
  const Bytes wide = WideGamutProfile();
  std::vector<Bytes> segments = IccSegments(wide, 1);
  segments.push_back(ExifSegment(ExifBlock(6, 3 * kBlock, 2 * kBlock)));
  segments.push_back(Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29), kXmp));
  WriteBytes(dir.File("photo.jpg"), WithSegments(BlockJpeg(), segments));
  for (OutputFormat format : {OutputFormat::Webp, OutputFormat::Avif, OutputFormat::Jxl}) {
    const std::string name = std::string(FormatInfo(format).shortName);
    const std::string out = dir.File("kept" + std::string(FormatInfo(format).extension));
    JobOptions keep = Keeping(format);
    keep.quality = 10;
    ASSERT_EQ(Convert(dir.File("photo.jpg"), out, keep).outcome, JobOutcome::Converted) << name;
    const ToolView seen = ReadWithTools(out, format, dir);
    EXPECT_EQ(seen.icc, wide) << name;
    EXPECT_EQ(seen.xmp, kXmp) << name;
    const ExifSeen exif = ReadExif(seen.exif);
    EXPECT_EQ(exif.orientation, 1) << name;
    EXPECT_EQ(exif.width, 2 * kBlock) << name;
    EXPECT_EQ(exif.height, 3 * kBlock) << name;

    // Aimed at a file size, the trials are the writer's own encoding: the
    // same profile and metadata go in.
    JobOptions aimed = keep;
    aimed.targetSize = 1 << 20;
    const std::string aimedOut = dir.File("aimed" + std::string(FormatInfo(format).extension));
    ASSERT_EQ(Convert(dir.File("photo.jpg"), aimedOut, aimed).outcome, JobOutcome::Converted) << name;
    const ToolView aimedSeen = ReadWithTools(aimedOut, format, dir);
    EXPECT_EQ(aimedSeen.icc, wide) << name;
    EXPECT_EQ(aimedSeen.xmp, kXmp) << name;
    EXPECT_EQ(ReadExif(aimedSeen.exif).orientation, 1) << name;

    // Read back by our own reader: the facts go on into a PNG.
    const std::string png = dir.File(name + ".png");
    ASSERT_EQ(Convert(out, png, Keeping(OutputFormat::Png)).outcome, JobOutcome::Converted) << name;
    EXPECT_EQ(Blocks(png), kShown[6]) << name;
    // libjxl renders a lossy file's colours as sRGB: no profile then.
    EXPECT_EQ(EmbeddedProfile(png, OutputFormat::Png), format == OutputFormat::Jxl ? Bytes() : wide) << name;
    EXPECT_EQ(Metadata(png).second, kXmp) << name;
    EXPECT_EQ(ReadExif(Metadata(png).first).orientation, 1) << name;

    // Left as stored, the copy still asks for the turn; AVIF and JPEG XL
    // say it in the container too (irot, the codestream), where their
    // readers apply it, WebP in the EXIF only, turned by the next step.
    keep.autoOrient = false;
    const std::string stored = dir.File("stored" + std::string(FormatInfo(format).extension));
    ASSERT_EQ(Convert(dir.File("photo.jpg"), stored, keep).outcome, JobOutcome::Converted) << name;
    EXPECT_EQ(ReadExif(ReadWithTools(stored, format, dir).exif).orientation, 6) << name;
    EXPECT_EQ(Blocks(stored), kShown[format == OutputFormat::Webp ? 1 : 6]) << name;
  }
}

TEST(Metadata, TiffExifDirectoryIsCopiedAsABlock) {
  if (!RunTool("exiftool -ver >/dev/null")) GTEST_SKIP() << "exiftool missing";
  TempDir dir;
  BlockTiff(dir.File("photo.tif"), 6);
  // exiftool puts these into the TIFF's EXIF directory (and Make into its
  // first). Its pixel sizes are SHORTs, which libtiff refuses there.
  ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -Make=Rastello -ExposureTime=1/125 -FNumber=2.8 "
                      "-DateTimeOriginal='2024:05:06 07:08:09' " +
                      Quoted(dir.File("photo.tif"))));
  ASSERT_EQ(Convert(dir.File("photo.tif"), dir.File("kept.jpg"), Keeping(OutputFormat::Jpeg)).outcome,
            JobOutcome::Converted);
  EXPECT_EQ(Blocks(dir.File("kept.jpg")), kShown[6]);
  const Bytes exif = Metadata(dir.File("kept.jpg")).first;
  EXPECT_EQ(ReadExif(exif).orientation, 1);
  Bytes withHeader = Concat(ToBytes(std::string("Exif\0\0", 6)), exif);
  ExifData* data = exif_data_new_from_data(withHeader.data(), static_cast<unsigned>(withHeader.size()));
  ASSERT_TRUE(data);
  const ExifByteOrder order = exif_data_get_byte_order(data);
  auto text = [&](ExifTag tag) {
    ExifEntry* e = exif_data_get_entry(data, tag);
    return e ? std::string(reinterpret_cast<const char*>(e->data), e->size > 0 ? e->size - 1 : 0) : std::string();
  };
  auto fraction = [&](ExifTag tag) {
    ExifEntry* e = exif_data_get_entry(data, tag);
    if (!e || e->format != EXIF_FORMAT_RATIONAL) return -1.0;
    const ExifRational r = exif_get_rational(e->data, order);
    return r.denominator ? static_cast<double>(r.numerator) / r.denominator : -1.0;
  };
  EXPECT_EQ(text(EXIF_TAG_MAKE), "Rastello");
  EXPECT_EQ(text(EXIF_TAG_DATE_TIME_ORIGINAL), "2024:05:06 07:08:09");
  EXPECT_NEAR(fraction(EXIF_TAG_EXPOSURE_TIME), 1.0 / 125, 1e-9);
  EXPECT_NEAR(fraction(EXIF_TAG_FNUMBER), 2.8, 1e-6);
  exif_data_unref(data);
}

// A grey profile made by lcms2: linear light, D50 white.
Bytes LinearGreyProfile() {
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  Bytes bytes = ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), linear));
  cmsFreeToneCurve(linear);
  return bytes;
}

TEST(ColourProfile, GreyProfilesAreConvertedFromAlways) {
  const Bytes grey = LinearGreyProfile();
  PngFixture f;
  f.width = 4;
  f.colourType = PNG_COLOR_TYPE_GRAY;
  f.rows = {0, 40, 128, 255};
  TempDir dir;
  WriteBytes(dir.File("grey.png"), WithChunks(EncodePng(f), {IccpChunk(grey)}));
  cmsHPROFILE from = cmsOpenProfileFromMem(grey.data(), static_cast<cmsUInt32Number>(grey.size()));
  cmsHPROFILE to = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_GRAY_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION);
  std::uint8_t want[12];
  cmsDoTransform(t, f.rows.data(), want, 4);
  cmsDeleteTransform(t);
  cmsCloseProfile(to);
  cmsCloseProfile(from);
  ASSERT_GT(want[3], 40 + 20);  // linear light brightens a lot once encoded as sRGB
  // A colour output cannot carry a grey profile, kept or not.
  for (const JobOptions& options : {To(OutputFormat::Png), Keeping(OutputFormat::Png)}) {
    fs::remove(dir.File("out.png"));
    ASSERT_EQ(Convert(dir.File("grey.png"), dir.File("out.png"), options).outcome, JobOutcome::Converted);
    EXPECT_TRUE(EmbeddedProfile(dir.File("out.png"), OutputFormat::Png).empty());
    ImageTable table;
    ASSERT_TRUE(LoadPicture(table, dir.File("out.png")));
    for (int x = 0; x < 4; ++x) {
      const auto p = PixelOf(table, kWorkingImage, x, 0);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[static_cast<std::size_t>(2 - c)], want[x * 3 + c], 1) << x;
    }
  }
}

TEST(Metadata, BlocksTooLargeForAJpegSegmentAreLeftOutWithAWarning) {
  TempDir dir;
  Bytes xmp = ToBytes("<x:xmpmeta xmlns:x='adobe:ns:meta/'>");
  xmp.resize(70000, ' ');
  WriteBytes(dir.File("big.png"),
             WithChunks(BlockPng(), {PngChunk("eXIf", ExifBlock(1)),
                                     PngChunk("iTXt", Concat(ToBytes(std::string("XML:com.adobe.xmp\0\0\0\0\0", 22)), xmp))}));
  ImageTable table;
  std::string reason, warning;
  ASSERT_TRUE(LoadSource(table, dir.File("big.png"), &reason)) << reason;
  const JobOptions keep = Keeping(OutputFormat::Jpeg);
  ASSERT_TRUE(PrepareWorkingImage(table, keep, dir.File("big.png"), &reason)) << reason;
  ASSERT_EQ(WriteOutput(table, keep, dir.File("big.png"), dir.File("out.jpg"), &reason, &warning),
            JobOutcome::Converted)
      << reason;
  EXPECT_NE(warning.find("XMP of 70000 bytes left out"), std::string::npos) << warning;
  const auto [exif, xmpOut] = Metadata(dir.File("out.jpg"));
  EXPECT_EQ(ReadExif(exif).orientation, 1) << "the EXIF that fits still goes";
  EXPECT_TRUE(xmpOut.empty());
  // A PNG keeps the large packet.
  ASSERT_EQ(WriteOutput(table, Keeping(OutputFormat::Png), dir.File("big.png"), dir.File("out.png"), &reason, &warning),
            JobOutcome::Converted);
  EXPECT_EQ(Metadata(dir.File("out.png")).second, xmp);
}

}  // namespace
}  // namespace rastello
