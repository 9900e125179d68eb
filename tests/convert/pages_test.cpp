// Sources with pages and drawn sources: multipage TIFF, PDF and SVG, the
// page choice, one output a page, and what bad files of these kinds do.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/batch.h"
#include "convert/conversion_job.h"
#include "convert/memory_need.h"
#include "convert/page_selection.h"
#include "core/image.h"
#include "readers/load_picture.h"
#include "readers/pdf.h"
#include "readers/svg.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace rastello {
namespace {

using testing::Bytes;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// ---- the page choice

TEST(PageSelection, ParsesAndChoosesPages) {
  struct Case {
    const char* text;
    int pageCount;
    std::vector<int> pages;
    int beyond;
  };
  const Case cases[] = {
      {"all", 3, {1, 2, 3}, 0},
      {"2", 3, {2}, 0},
      {"2", 1, {}, 2},
      {"2-3", 5, {2, 3}, 0},
      {"4-", 6, {4, 5, 6}, 0},
      {"5,1,3-4", 9, {1, 3, 4, 5}, 0},
      {"1-3,2-5,5", 9, {1, 2, 3, 4, 5}, 0},  // overlaps once
      {"2-8", 4, {2, 3, 4}, 8},
      {"7", 4, {}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<PageSelection> selection = ParsePageSelection(c.text);
    ASSERT_TRUE(selection);
    EXPECT_EQ(SelectedPages(*selection, c.pageCount), c.pages);
    EXPECT_EQ(PageBeyond(*selection, c.pageCount), c.beyond);
    EXPECT_EQ(ParsePageSelection(PageSelectionText(*selection)), selection);
  }
  for (const char* bad : {"", "0", "-2", "3-1", "1,,2", "1,", "a", "1-2-3", "2 ", "1000001", "all,1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParsePageSelection(bad));
  }
  // No choice: the first page alone.
  EXPECT_EQ(SelectedPages(PageSelection{}, 12), std::vector<int>{1});
}

// ---- fixtures

struct Rgb {
  std::uint8_t r, g, b;
};

// A TIFF of one page per size, each filled with its colour.
void WriteMultipageTiff(const std::string& path, const std::vector<std::pair<int, int>>& sizes,
                        const std::vector<Rgb>& colours) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_TRUE(tiff);
  for (std::size_t page = 0; page < sizes.size(); ++page) {
    const auto [width, height] = sizes[page];
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(page), static_cast<std::uint16_t>(sizes.size()));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
      row[x * 3] = colours[page].r;
      row[x * 3 + 1] = colours[page].g;
      row[x * 3 + 2] = colours[page].b;
    }
    for (int y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
}

// A PDF of the given pages (each its entries, a media box at least, and a
// content stream), its
// cross-reference table right unless `xref` replaces it.
std::string MakePdf(const std::vector<std::pair<std::string, std::string>>& pages, const std::string& trailerExtra = {},
                    const std::string& catalogExtra = {}, const std::string* xref = nullptr) {
  std::vector<std::string> objects;
  std::string kids;
  const std::size_t first = 3;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(first + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R " + catalogExtra + ">>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R " + pages[i].first + " /Contents " +
                      std::to_string(first + 2 * i + 1) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(pages[i].second.size()) + " >>\nstream\n" + pages[i].second +
                      "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t start = pdf.size();
  if (xref) {
    pdf += *xref;
  } else {
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      pdf += line;
    }
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailerExtra + ">>\nstartxref\n" +
         std::to_string(start) + "\n%%EOF\n";
  return pdf;
}

void WriteText(const std::string& path, const std::string& text) { WriteBytes(path, Bytes(text.begin(), text.end())); }

// Two pages: red and blue boxes with an edge at a slant (anti-aliased), on
// a page of its own size.
const std::string kPageOne = "1 0 0 rg 10 10 50 30 re f 0 0.5 0 rg 5 5 m 70 20 l 20 45 l f";
const std::string kPageTwo = "0 0 1 rg 0 0 30 30 re f";
std::string TwoPagePdf() { return MakePdf({{"/MediaBox [0 0 72 48]", kPageOne}, {"/MediaBox [0 0 36 72]", kPageTwo}}); }

// A picture as RGBA, top row first, as our reader gives it.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* At(int x, int y) const { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

Pixels Load(const std::string& path) {
  ImageTable table;
  Pixels p;
  if (!LoadPicture(table, path)) return p;
  const std::shared_ptr<const Image> image = table.Find(kWorkingImage);
  if (!image || !image->bitmap) return p;
  const Bitmap& b = *image->bitmap;
  p.width = b.width;
  p.height = b.height;
  const int bytes = b.depth / 8;
  for (int y = 0; y < b.height; ++y) {
    const std::uint8_t* row = b.Row(b.height - 1 - y);
    for (int x = 0; x < b.width; ++x, row += bytes)
      p.rgba.insert(p.rgba.end(), {row[2], row[1], row[0], bytes == 4 ? row[3] : std::uint8_t{255}});
  }
  return p;
}

// The largest difference of any sample, and the mean one.
struct Difference {
  int largest = 0;
  double mean = 0;
};
// Only the PDF and SVG tests compare: a build without both has no use for it.
[[maybe_unused]] Difference Compare(const Pixels& a, const Pixels& b) {
  Difference d;
  if (a.width != b.width || a.height != b.height || a.rgba.empty()) return {255, 255};
  double sum = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) {
    const int diff = std::abs(a.rgba[i] - b.rgba[i]);
    d.largest = std::max(d.largest, diff);
    sum += diff;
  }
  d.mean = sum / static_cast<double>(a.rgba.size());
  return d;
}

// Converts the sources (on `workers` workers) and reads back every output.
std::vector<RowResult> ConvertAll(const std::vector<std::string>& sources, const JobOptions& options, int workers = 1) {
  std::vector<RowResult> results(sources.size());
  std::atomic<bool> stop{false};
  ConvertBatch(sources, options, workers, stop,
               [&](std::int64_t row, const std::string&, const RowResult& r) { results[static_cast<std::size_t>(row)] = r; });
  return results;
}

JobOptions PngInto(const TempDir& dir, int depth = 24) {
  JobOptions options;
  options.format = OutputFormat::Png;
  options.depth = depth;
  options.saveToSource = false;
  options.destination = dir.File("out") + "/";
  std::filesystem::create_directories(dir.File("out"));
  return options;
}

// Names of a row's outputs, pages in order.
std::vector<std::string> OutputNames(const RowResult& r) {
  std::vector<std::string> names{std::filesystem::path(r.outputPath).filename().string()};
  for (const RowResult& page : r.morePages) names.push_back(std::filesystem::path(page.outputPath).filename().string());
  return names;
}

// ---- multipage TIFF

TEST(Pages, TiffPagesEachBecomeAnOutput) {
  TempDir dir;
  const std::string tiff = dir.File("scan.tif");
  WriteMultipageTiff(tiff, {{8, 6}, {5, 9}, {3, 3}}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
  const std::uint8_t expected[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  const int widths[3] = {8, 5, 3};
  struct Case {
    const char* pages;  // nullptr: none chosen
    std::vector<std::string> names;
    std::vector<int> sourcePages;
    const char* note;
  };
  const Case cases[] = {
      {nullptr, {"scan.png"}, {1}, "first of 3 pages"},
      {"all", {"scan_p1.png", "scan_p2.png", "scan_p3.png"}, {1, 2, 3}, ""},
      {"3,2", {"scan_p2.png", "scan_p3.png"}, {2, 3}, ""},
      {"2", {"scan_p2.png"}, {2}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages ? c.pages : "(none)");
    std::filesystem::remove_all(dir.File("out"));
    JobOptions options = PngInto(dir);
    if (c.pages) options.pages = *ParsePageSelection(c.pages);
    const RowResult r = ConvertAll({tiff}, options).front();
    EXPECT_EQ(r.outcome, JobOutcome::Converted) << r.reason;
    EXPECT_EQ(OutputNames(r), c.names);
    EXPECT_EQ(r.pagesNote, c.note);
    for (std::size_t k = 0; k < c.names.size(); ++k) {
      const RowResult& page = k == 0 ? r : r.morePages[k - 1];
      EXPECT_EQ(page.outcome, JobOutcome::Converted) << page.reason;
      EXPECT_EQ(page.page, c.pages ? c.sourcePages[k] : 0);
      const int index = c.sourcePages[k] - 1;
      const Pixels out = Load(page.outputPath);
      ASSERT_EQ(out.width, widths[index]);
      EXPECT_EQ(out.At(0, 0)[0], expected[index][0]);
      EXPECT_EQ(out.At(0, 0)[1], expected[index][1]);
      EXPECT_EQ(out.At(0, 0)[2], expected[index][2]);
    }
  }
}

TEST(Pages, PagesBeyondTheSourceFailOrAreLeftOutWithAWarning) {
  TempDir dir;
  const std::string tiff = dir.File("two.tif");
  WriteMultipageTiff(tiff, {{4, 4}, {4, 4}}, {{1, 2, 3}, {4, 5, 6}});
  const std::string single = dir.File("one.tif");
  WriteMultipageTiff(single, {{4, 4}}, {{1, 2, 3}});
  JobOptions options = PngInto(dir);

  options.pages = *ParsePageSelection("5");
  RowResult r = ConvertAll({tiff}, options).front();
  EXPECT_EQ(r.outcome, JobOutcome::LoadFailed);
  EXPECT_NE(r.reason.find("2 pages; page 5"), std::string::npos) << r.reason;

  options.pages = *ParsePageSelection("2-4");
  r = ConvertAll({tiff}, options).front();
  EXPECT_EQ(r.outcome, JobOutcome::Converted);
  EXPECT_EQ(OutputNames(r), std::vector<std::string>{"two_p2.png"});
  EXPECT_NE(r.warning.find("up to 4"), std::string::npos) << r.warning;

  // A source of one page keeps its plain name for page 1 and fails for others.
  options.pages = *ParsePageSelection("all");
  r = ConvertAll({single}, options).front();
  EXPECT_EQ(OutputNames(r), std::vector<std::string>{"one.png"});
  options.pages = *ParsePageSelection("2");
  r = ConvertAll({single}, options).front();
  EXPECT_EQ(r.outcome, JobOutcome::LoadFailed);
}

// A name template puts the page where {page} stands; without it the page
// still takes its tag, so pages never share a name.
TEST(Pages, NameTemplatesPlaceThePage) {
  TempDir dir;
  const std::string tiff = dir.File("scan.tif");
  WriteMultipageTiff(tiff, {{4, 4}, {4, 4}}, {{1, 2, 3}, {4, 5, 6}});
  const std::string single = dir.File("one.tif");
  WriteMultipageTiff(single, {{4, 4}}, {{1, 2, 3}});
  struct Case {
    const char* pattern;
    const char* pages;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"{page}-{stem}", "all", {"1-scan.png", "2-scan.png"}},
      {"{stem}_{n}", "all", {"scan_1_p1.png", "scan_1_p2.png"}},
      {"{stem}-{page}", nullptr, {"scan-1.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::filesystem::remove_all(dir.File("out"));
    JobOptions options = PngInto(dir);
    options.nameTemplate = c.pattern;
    if (c.pages) options.pages = *ParsePageSelection(c.pages);
    const std::vector<RowResult> results = ConvertAll({tiff, single}, options);
    EXPECT_EQ(OutputNames(results[0]), c.names);
    // One page: {page} is 1 and no tag is added.
    EXPECT_EQ(OutputNames(results[1]).size(), 1u);
    EXPECT_EQ(OutputNames(results[1])[0].find("_p"), std::string::npos);
  }
}

// With several workers the pages of one row name in its turn: the rows
// after it never take a page's name.
TEST(Pages, ManyWorkersNameAsOne) {
  TempDir dir;
  std::vector<std::string> sources;
  for (const char* name : {"a.tif", "b.tif", "c.tif"}) {
    sources.push_back(dir.File(name));
    WriteMultipageTiff(sources.back(), {{4, 4}, {4, 4}, {4, 4}, {4, 4}}, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}});
  }
  // A file named as a page would be: it takes "_conv" in both runs alike.
  sources.push_back(dir.File("a_p2.tif"));
  WriteMultipageTiff(sources.back(), {{4, 4}}, {{9, 9, 9}});
  std::vector<std::vector<std::string>> names[2];
  for (int workers : {1, 4}) {
    std::filesystem::remove_all(dir.File("out"));
    JobOptions options = PngInto(dir);
    options.pages = *ParsePageSelection("all");
    for (const RowResult& r : ConvertAll(sources, options, workers)) names[workers > 1].push_back(OutputNames(r));
  }
  EXPECT_EQ(names[0], names[1]);
  EXPECT_EQ(names[0][0], (std::vector<std::string>{"a_p1.png", "a_p2.png", "a_p3.png", "a_p4.png"}));
  EXPECT_EQ(names[0][3], std::vector<std::string>{"a_p2_conv.png"});
}

const char kDrawingText[] =
    R"(<?xml version="1.0"?>
<!-- a comment first -->
<svg xmlns="http://www.w3.org/2000/svg" width="120" height="60" viewBox="0 0 120 60">
  <rect x="5" y="5" width="60" height="40" fill="#e03010" fill-opacity="0.6"/>
  <circle cx="90" cy="30" r="22" fill="none" stroke="#1040c0" stroke-width="3"/>
  <path d="M0 60 L120 0" stroke="black" stroke-width="0.7"/>
</svg>)";

// ---- PDF

#ifdef RASTELLO_HAS_PDF

TEST(Pdf, PagesMatchPdftoppm) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  TempDir dir;
  const std::string pdf = dir.File("doc.pdf");
  // The third page is turned by its own entry, and its crop box shows a part.
  WriteText(pdf, MakePdf({{"/MediaBox [0 0 72 48]", kPageOne}, {"/MediaBox [0 0 36 72]", kPageTwo},
                          {"/MediaBox [0 0 72 48] /CropBox [4 4 60 40] /Rotate 90", kPageOne}}));
  for (int dpi : {150, 72}) {
    SCOPED_TRACE(dpi);
    std::filesystem::remove_all(dir.File("out"));
    JobOptions options = PngInto(dir);
    options.pages = *ParsePageSelection("all");
    options.dpi = dpi;
    const RowResult r = ConvertAll({pdf}, options).front();
    ASSERT_EQ(r.outcome, JobOutcome::Converted) << r.reason;
    ASSERT_EQ(r.morePages.size(), 2u);
    // Viewers show the crop box, as we draw it; pdftoppm shows it when asked.
    ASSERT_TRUE(testing::RunTool("pdftoppm -cropbox -r " + std::to_string(dpi) + " -png " + testing::Quoted(pdf) + " " +
                                 testing::Quoted(dir.File("ref"))));
    for (int page = 1; page <= 3; ++page) {
      SCOPED_TRACE(page);
      const Pixels ours = Load(page == 1 ? r.outputPath : r.morePages[page - 2].outputPath);
      const Pixels theirs = Load(dir.File("ref-" + std::to_string(page) + ".png"));
      EXPECT_EQ(ours.width, theirs.width);
      EXPECT_EQ(ours.height, theirs.height);
      const Difference d = Compare(ours, theirs);
      EXPECT_LE(d.largest, 8);
      EXPECT_LT(d.mean, 0.5);
    }
  }
}

// Where the output keeps alpha, the paper is transparent and what is drawn opaque.
TEST(Pdf, AlphaOnlyWhereTheOutputKeepsIt) {
  TempDir dir;
  const std::string pdf = dir.File("doc.pdf");
  WriteText(pdf, TwoPagePdf());
  for (int depth : {24, 32}) {
    const RowResult r = ConvertAll({pdf}, PngInto(dir, depth)).front();
    ASSERT_EQ(r.outcome, JobOutcome::Converted) << r.reason;
    EXPECT_EQ(r.pagesNote, "first of 2 pages");
    const Pixels out = Load(r.outputPath);
    ASSERT_EQ(out.width, 150);  // 72 points at 150 dpi
    // The corner has nothing drawn; the red box's middle is red.
    EXPECT_EQ(out.At(1, 1)[3], depth == 32 ? 0 : 255);
    if (depth == 24) {
      EXPECT_EQ(out.At(1, 1)[0], 255);
    }
    const std::uint8_t* red = out.At(114, 21);  // 55 and 38 points in
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[1], 0);
    EXPECT_EQ(red[3], 255);
  }
}

TEST(Pdf, BadFilesFailWithAReasonOrConvertWhatIsSound) {
  TempDir dir;
  const std::string page = "/MediaBox [0 0 72 72]";
  const std::string brokenXref = "xref\n0 4\n0000000000 65535 f \n0000099999 00000 n \nnonsense\n";
  std::string manyPages;
  {
    std::vector<std::pair<std::string, std::string>> pages(kMaxPdfPages + 1, {"/MediaBox [0 0 10 10]", ""});
    manyPages = MakePdf(pages);
  }
  std::string cut = TwoPagePdf();
  cut.resize(cut.size() / 2);
  struct Case {
    const char* name;
    std::string bytes;
    bool converts;
    const char* reason;  // part of it, for those that fail
  };
  const Case cases[] = {
      {"broken-xref", MakePdf({{page, kPageTwo}}, {}, {}, &brokenXref), true, ""},
      {"cut-in-half", cut, false, "PDF cannot be opened"},
      {"javascript",
       MakePdf({{page, kPageTwo}}, {}, "/OpenAction << /S /JavaScript /JS (app.alert\\('hi'\\); this.print\\(\\);) >> "),
       true, ""},
      {"encrypted",
       MakePdf({{page, kPageTwo}},
               "/Encrypt << /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <" + std::string(64, 'a') + "> /U <" +
                   std::string(64, 'b') + "> >> /ID [<00112233445566778899aabbccddeeff><00112233445566778899aabbccddeeff>] "),
       false, "encrypted"},
      {"huge-media-box", MakePdf({{"/MediaBox [0 0 200000 200000]", kPageTwo}}), false, "pixels at 150 dpi"},
      {"too-many-pages", manyPages, false, "10001 pages"},
      {"no-pages", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n", false, "PDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".pdf");
    WriteText(path, c.bytes);
    const RowResult r = ConvertAll({path}, PngInto(dir)).front();
    if (c.converts) {
      EXPECT_EQ(r.outcome, JobOutcome::Converted) << r.reason;
      const Pixels out = Load(r.outputPath);
      ASSERT_EQ(out.width, 150);
    } else {
      EXPECT_EQ(r.outcome, JobOutcome::LoadFailed);
      EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    }
  }
}

#endif

// ---- SVG

#ifdef RASTELLO_HAS_SVG

TEST(Svg, DrawnAsRsvgConvertDrawsIt) {
  SKIP_WHERE_THE_TOOLS_CANNOT_RUN();
  TempDir dir;
  const std::string svg = dir.File("drawing.svg");
  WriteText(svg, kDrawingText);
  struct Case {
    int dpi;
    const char* resize;  // none: the own size times dpi / 96
    int width, height;
  };
  // --resize draws at that size straight away: a drawing scaled up as a
  // bitmap would be blurred far beyond the tolerance.
  const Case cases[] = {{96, nullptr, 120, 60}, {150, nullptr, 188, 94}, {96, "960x960", 960, 480},
                        {96, "25%", 30, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    std::filesystem::remove_all(dir.File("out"));
    JobOptions options = PngInto(dir, 32);
    options.dpi = c.dpi;
    if (c.resize) {
      options.resize = *ParseResizeSpec(c.resize);
      options.resize.upscale = true;
    }
    const RowResult r = ConvertAll({svg}, options).front();
    ASSERT_EQ(r.outcome, JobOutcome::Converted) << r.reason;
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    const std::string reference = dir.File("ref.png");
    ASSERT_TRUE(testing::RunTool("rsvg-convert -w " + std::to_string(c.width) + " -h " + std::to_string(c.height) +
                                 " -o " + testing::Quoted(reference) + " " + testing::Quoted(svg)));
    const Difference d = Compare(Load(r.outputPath), Load(reference));
    EXPECT_LE(d.largest, 2);
    EXPECT_LT(d.mean, 0.1);
  }
}

TEST(Svg, NothingOutsideTheFileIsLoaded) {
  TempDir dir;
  // A red picture beside the drawing, named every way a drawing can name it.
  {
    ImageTable table;
    ASSERT_TRUE(table.NewImage(kWorkingImage, 4, 4, 24, 0x0000FF));
    ASSERT_TRUE(table.SaveImageFile(kWorkingImage, dir.File("red.png"), kIdPng, 0, 24));
  }
  const std::string absolute = "file://" + dir.File("red.png");
  const char* hrefs[] = {"red.png", "./red.png", nullptr, "http://127.0.0.1:9/red.png"};
  for (const char* href : hrefs) {
    const std::string target = href ? href : absolute;
    SCOPED_TRACE(target);
    const std::string svg = dir.File("refers.svg");
    WriteText(svg, R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="20" height="20">)"
                   R"(<image width="20" height="20" href=")" + target + R"(" xlink:href=")" + target + R"("/>)"
                   R"(<style>@import url(")" + target + R"(");</style></svg>)");
    std::filesystem::remove_all(dir.File("out"));
    JobOptions options = PngInto(dir, 32);
    options.dpi = 96;
    const RowResult r = ConvertAll({svg}, options).front();
    ASSERT_EQ(r.outcome, JobOutcome::Converted) << r.reason;
    const Pixels out = Load(r.outputPath);
    ASSERT_EQ(out.width, 20);
    for (std::size_t i = 3; i < out.rgba.size(); i += 4) ASSERT_EQ(out.rgba[i], 0) << "drawn from outside the file";
  }
}

TEST(Svg, BadFilesFailWithAReasonOrConvert) {
  TempDir dir;
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY l0 \"ha\">\n";
  for (int i = 1; i <= 12; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><text>&l12;</text></svg>";
  std::string many = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">";
  for (int i = 0; i < 100000; ++i) many += "<rect x=\"" + std::to_string(i % 100) + "\" y=\"1\" width=\"1\" height=\"1\"/>";
  many += "</svg>";
  struct Case {
    const char* name;
    std::string text;
    bool converts;
    const char* reason;
  };
  const Case cases[] = {
      {"laughs", laughs, false, "SVG"},
      {"many-elements", many, true, ""},
      {"no-size", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"5\" height=\"5\"/></svg>", false, "size"},
      {"unclosed", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"5\" height=\"5\"><rect", false, "SVG"},
      {"huge", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100000\" height=\"10\"/>", false, "at most 32767"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".svg");
    WriteText(path, c.text);
    const RowResult r = ConvertAll({path}, PngInto(dir)).front();
    if (c.converts) {
      EXPECT_EQ(r.outcome, JobOutcome::Converted) << r.reason;
    } else {
      EXPECT_EQ(r.outcome, JobOutcome::LoadFailed);
      EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    }
  }
}

#endif

// A few hundred bytes of PDF or SVG draw megabytes: the budget counts a page.
TEST(DrawnSources, MemoryNeedCountsADrawnPage) {
  TempDir dir;
  WriteText(dir.File("doc.pdf"), TwoPagePdf());
  WriteText(dir.File("drawing.svg"), kDrawingText);
  JobOptions options;
  for (const char* name : {"doc.pdf", "drawing.svg"}) {
    SCOPED_TRACE(name);
    options.dpi = 150;
    const std::uint64_t at150 = EstimateMemoryNeed(dir.File(name), options);
    options.dpi = 300;
    const std::uint64_t at300 = EstimateMemoryNeed(dir.File(name), options);
    // An A3 page, drawn and held as the picture.
    EXPECT_GT(at150, std::uint64_t{3} * 1755 * 2480 * 4);
    EXPECT_GT(at300, std::uint64_t{3} * 3510 * 4960 * 4);
  }
}

TEST(DrawnSources, RecognisedByContent) {
  const auto bytes = [](std::string_view text) { return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); };
  EXPECT_TRUE(HasPdfSignature(bytes("%PDF-1.7\n")));
  EXPECT_TRUE(HasPdfSignature(bytes("junk before it %PDF-1.4")));
  EXPECT_FALSE(HasPdfSignature(bytes("%PS-Adobe-3.0")));
  EXPECT_TRUE(HasSvgSignature(bytes("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE svg [ <!ENTITY a \"b\"> ]>\n<!-- c -->\n<svg width=\"1\">")));
  EXPECT_TRUE(HasSvgSignature(bytes("<svg>")));
  EXPECT_FALSE(HasSvgSignature(bytes("<svgx>")));
  EXPECT_FALSE(HasSvgSignature(bytes("<?xml version=\"1.0\"?><html><svg>")));
}

}  // namespace
}  // namespace rastello
