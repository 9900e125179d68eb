#include "convert/resize_request.h"

#include <gtest/gtest.h>

namespace rastello {
namespace {

TEST(ResizeSpecTest, Parses) {
  struct Good {
    const char* text;
    ResizeMode mode;
    int width, height;
    double percent;
  };
  for (const Good& g : {Good{"1920x1080", ResizeMode::Fit, 1920, 1080, 100}, Good{"800", ResizeMode::Width, 800, 0, 100},
                        Good{"800x", ResizeMode::Width, 800, 0, 100}, Good{"x600", ResizeMode::Height, 0, 600, 100},
                        Good{"50%", ResizeMode::Percent, 0, 0, 50}, Good{"37.5%", ResizeMode::Percent, 0, 0, 37.5},
                        Good{"1x32767", ResizeMode::Fit, 1, 32767, 100}, Good{"10000%", ResizeMode::Percent, 0, 0, 10000}}) {
    const std::optional<ResizeSpec> spec = ParseResizeSpec(g.text);
    ASSERT_TRUE(spec) << g.text;
    EXPECT_EQ(spec->mode, g.mode) << g.text;
    EXPECT_EQ(spec->width, g.width) << g.text;
    EXPECT_EQ(spec->height, g.height) << g.text;
    EXPECT_EQ(spec->percent, g.percent) << g.text;
    EXPECT_EQ(ParseResizeSpec(ResizeSpecText(*spec))->mode, g.mode) << "written back: " << ResizeSpecText(*spec);
  }
  for (const char* bad : {"", "x", "%", "0x10", "10x0", "-5", "+5", "abc", "10x10x", "10X10", "0%", "-5%", "1e2%",
                          "10001%", ".%", "1.2.3%", "32768", "x32768", " 10", "10 ", "10x 5", "inf%", "nan%", "5.5"})
    EXPECT_FALSE(ParseResizeSpec(bad)) << "'" << bad << "'";
}

TEST(ResizeSpecTest, Sizes) {
  struct Case {
    const char* spec;
    bool upscale;
    int width, height, toWidth, toHeight;
  };
  for (const Case& c : {
           Case{"1920x1920", false, 4000, 3000, 1920, 1440},  // the longest side
           Case{"1920x1920", false, 3000, 4000, 1440, 1920},
           Case{"1920x1920", false, 1000, 800, 1000, 800},     // never enlarged
           Case{"1920x1920", true, 1000, 800, 1920, 1536},
           Case{"100", false, 333, 1000, 100, 300},
           Case{"x100", false, 1000, 333, 300, 100},
           Case{"50%", false, 5, 3, 3, 2},                     // halves rounded
           Case{"1%", false, 1, 3000, 1, 30},                  // no side below 1
           Case{"10x10", false, 32767, 1, 10, 1},
           Case{"200%", true, 20000, 100, 32767, 164},         // no side beyond the largest
           Case{"32767", true, 1, 1, 32767, 32767},
           Case{"100%", false, 7, 7, 7, 7},
       }) {
    ResizeSpec spec = *ParseResizeSpec(c.spec);
    spec.upscale = c.upscale;
    const auto [w, h] = ResizedSize(spec, c.width, c.height);
    EXPECT_EQ(w, c.toWidth) << c.spec << " of " << c.width << "x" << c.height;
    EXPECT_EQ(h, c.toHeight) << c.spec << " of " << c.width << "x" << c.height;
  }
  EXPECT_EQ(ResizedSize(ResizeSpec{}, 12, 34), std::make_pair(12, 34));
}

}  // namespace
}  // namespace rastello
