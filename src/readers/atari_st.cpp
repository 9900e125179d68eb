#include "readers/atari_st.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/failure.h"
#include "core/file_io.h"
#include "readers/load_picture.h"

namespace rastello {
namespace {

constexpr std::size_t kScreenSize = 32000;
constexpr int kColours = 16;

struct Resolution {
  int width;
  int height;
  int planes;
  std::size_t bytesPerLine;
  std::size_t skip;  // after each plane word, to the same plane's next word
};

constexpr Resolution kResolutions[] = {
    {320, 200, 4, 160, 6},
    {640, 200, 2, 160, 2},
    {640, 400, 1, 80, 0},
};

struct Layout {
  std::size_t resolutionOffset;
  bool resolutionIsWord;
  std::size_t paletteOffset;
  std::size_t screenOffset;
};

constexpr Layout kDegas = {1, false, 2, 34};
constexpr Layout kNeochrome = {2, true, 4, 128};

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
};

// Degas Elite: per scan line, per plane, PackBits runs of that plane's bytes.
// Each plane's bytes land on every planes-th word of the line. A run that
// overshoots its plane is cut there, and data that ends early leaves the
// rest of the screen zero: nothing is written outside the line.
void Unpack(ByteView packed, const Resolution& res, std::uint8_t* screen) {
  std::size_t pos = 0;
  for (int line = 0; line < res.height && pos < packed.size(); ++line) {
    std::uint8_t* out = screen + static_cast<std::size_t>(line) * res.bytesPerLine;
    for (int plane = 0; plane < res.planes; ++plane) {
      std::size_t c = static_cast<std::size_t>(plane) * 2;
      auto put = [&](std::uint8_t v) {
        if (c >= res.bytesPerLine) return;
        out[c++] = v;
        if ((c & 1) == 0) c += res.skip;
      };
      while (c < res.bytesPerLine && pos < packed.size()) {
        const std::uint8_t control = packed[pos++];
        if (control < 128) {
          const std::size_t n = std::min<std::size_t>(control + 1u, packed.size() - pos);
          for (std::size_t i = 0; i < n; ++i) put(packed[pos++]);
        } else if (control > 128 && pos < packed.size()) {
          const std::uint8_t v = packed[pos++];
          for (int i = 0; i < 257 - control; ++i) put(v);
        }
      }
    }
  }
}

}  // namespace

AtariStLayout AtariStLayoutFor(std::string_view extension) {
  constexpr std::string_view neo = "neo";
  const bool isNeo = std::equal(extension.begin(), extension.end(), neo.begin(), neo.end(),
                                [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
  return isNeo ? AtariStLayout::Neochrome : AtariStLayout::Degas;
}

std::int64_t DecodeAtariSt(ByteView bytes, AtariStLayout layout, ImageTable& table) {
  const Layout& l = layout == AtariStLayout::Neochrome ? kNeochrome : kDegas;
  if (bytes.size() <= l.screenOffset) {
    SetFailure(FailureKind::Truncated, "Atari ST picture without screen data");
    return 0;
  }
  ByteReader r(bytes);
  r.Seek(l.resolutionOffset);
  const unsigned resolution = l.resolutionIsWord ? r.U16be() : r.U8();
  if (resolution >= std::size(kResolutions)) {
    SetFailure(FailureKind::Unsupported, "unsupported Atari ST resolution " + std::to_string(resolution));
    return 0;
  }
  const Resolution& res = kResolutions[resolution];
  std::array<Colour, kColours> palette;
  r.Seek(l.paletteOffset);
  for (Colour& c : palette) {
    const std::uint16_t w = r.U16be();
    c = {static_cast<std::uint8_t>((w >> 8 & 7) * 36), static_cast<std::uint8_t>((w >> 4 & 7) * 36),
         static_cast<std::uint8_t>((w & 7) * 36)};
  }
  const ByteView data = bytes.subspan(l.screenOffset);
  std::vector<std::uint8_t> screen(kScreenSize, 0);
  // The compression byte decides, whatever the extension says.
  if (layout == AtariStLayout::Degas && bytes[0] != 0) {
    Unpack(data, res, screen.data());
  } else {
    // A short file is drawn from what there is; extra bytes are ignored.
    std::memcpy(screen.data(), data.data(), std::min(kScreenSize, data.size()));
  }
  if (!table.NewImage(1, res.width, res.height, 24, 0)) return 0;
  std::optional<DrawingContext> dc = table.StartDrawing(1);
  if (!dc) return 1;
  // 16-pixel groups, one big-endian word per plane; plane 1 gives bit 0.
  const std::size_t groupBytes = static_cast<std::size_t>(res.planes) * 2;
  int x = 0;
  int y = 0;
  std::uint16_t words[4] = {};
  for (std::size_t g = 0; g + groupBytes <= kScreenSize; g += groupBytes) {
    for (int p = 0; p < res.planes; ++p)
      words[p] = static_cast<std::uint16_t>(screen[g + 2 * p] << 8 | screen[g + 2 * p + 1]);
    std::uint8_t* row = dc->Address() + static_cast<std::int64_t>(res.height - 1 - y) * dc->Pitch();
    for (int px = 0; px < 16; ++px) {
      int index = 0;
      for (int p = 0; p < res.planes; ++p) index |= (words[p] >> (15 - px) & 1) << p;
      const Colour c = palette[index];
      row[(x + px) * 3] = c.b;
      row[(x + px) * 3 + 1] = c.g;
      row[(x + px) * 3 + 2] = c.r;
    }
    x += 16;
    if (x >= res.width) {
      x = 0;
      ++y;
    }
  }
  return 1;
}

std::int64_t ReadAtariSt(ImageTable& table, const std::string& path) {
  std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path);
  if (!bytes) return 0;
  return DecodeAtariSt(*bytes, AtariStLayoutFor(PictureExtension(path)), table);
}

}  // namespace rastello
