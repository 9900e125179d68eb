#pragma once
// The source extensions, once: which files a folder contributes, which a
// drop takes, and the open-file requester's filter.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace rastello {

struct SourceExtension {
  std::string_view extension;  // lower case, without the dot
  std::string_view group;      // the requester's filter that lists it
  bool folder;                 // taken from folders, and named files in the window
  bool drop;                   // taken from drops on the list
};

// In the order of the requester's filters. Drops leave out Atari ST and DDS
// pictures; .j2c and .jpc are offered by the requester only.
inline constexpr SourceExtension kSourceExtensions[] = {
    {"bmp", "BMP", true, true},          {"png", "PNG", true, true},
    {"jpg", "JPEG", true, true},         {"jpeg", "JPEG", true, true},
    {"jp2", "JPEG 2000", true, true},    {"j2k", "JPEG 2000", true, true},
    {"j2c", "JPEG 2000", false, false},  {"jpc", "JPEG 2000", false, false},
    {"tga", "TGA", true, true},          {"tif", "TIFF", true, true},
    {"tiff", "TIFF", true, true},        {"gif", "GIF", true, true},
    {"ico", "ICO", true, true},          {"cur", "ICO", true, true},
    {"ppm", "Netpbm", true, true},       {"pgm", "Netpbm", true, true},
    {"pbm", "Netpbm", true, true},       {"pnm", "Netpbm", true, true},
    {"pam", "Netpbm", true, true},       {"iff", "IFF ILBM", true, true},
    {"ilbm", "IFF ILBM", true, true},    {"lbm", "IFF ILBM", true, true},
    {"ham", "IFF ILBM", true, true},     {"ham6", "IFF ILBM", true, true},
    {"ham8", "IFF ILBM", true, true},    {"pcx", "PCX", true, true},
    {"pi1", "Atari ST", true, false},    {"pi2", "Atari ST", true, false},
    {"pi3", "Atari ST", true, false},    {"pc1", "Atari ST", true, false},
    {"pc2", "Atari ST", true, false},    {"pc3", "Atari ST", true, false},
    {"neo", "Atari ST", true, false},    {"dds", "DDS", true, false},
    {"qoi", "QOI", true, true},          {"webp", "WebP", true, true},
    {"avif", "AVIF", true, true},        {"heic", "HEIF / HEIC", true, true},
    {"heif", "HEIF / HEIC", true, true}, {"jxl", "JPEG XL", true, true},
};

namespace detail {
template <bool SourceExtension::*Flag>
consteval std::size_t CountExtensions() {
  std::size_t n = 0;
  for (const SourceExtension& e : kSourceExtensions) n += e.*Flag ? 1 : 0;
  return n;
}
template <bool SourceExtension::*Flag>
consteval auto ExtensionsWith() {
  std::array<std::string_view, CountExtensions<Flag>()> list{};
  std::size_t n = 0;
  for (const SourceExtension& e : kSourceExtensions)
    if (e.*Flag) list[n++] = e.extension;
  return list;
}
}  // namespace detail

// Files named directly, and folders named on the command line or added in
// the window.
inline constexpr auto kFullAcceptedExtensions = detail::ExtensionsWith<&SourceExtension::folder>();
// Files and folders dropped on the list.
inline constexpr auto kDropAcceptedExtensions = detail::ExtensionsWith<&SourceExtension::drop>();

// `extension` lower-cased, as PictureExtension() gives it.
template <std::size_t N>
bool IsAcceptedExtension(std::string_view extension, const std::array<std::string_view, N>& list) {
  if (extension.empty()) return false;
  for (std::string_view accepted : list)
    if (accepted == extension) return true;
  return false;
}

// The requester's filter as "|"-separated description and pattern pairs:
// every extension, then one filter per group, then every file.
inline std::string OpenFilterPattern(std::string_view allPictures, std::string_view allFiles) {
  std::string all, groups;
  std::string_view group;
  for (const SourceExtension& e : kSourceExtensions) {
    const std::string pattern = "*." + std::string(e.extension);
    all += (all.empty() ? "" : ";") + pattern;
    if (e.group != group) {
      groups += "|" + std::string(e.group) + "|" + pattern;
      group = e.group;
    } else {
      groups += ";" + pattern;
    }
  }
  return std::string(allPictures) + "|" + all + groups + "|" + std::string(allFiles) + "|*";
}

}  // namespace rastello
