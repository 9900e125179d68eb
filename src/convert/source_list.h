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
  std::string_view mimeType;   // the desktop entry's type; empty where desktops know none
};

// In the order of the requester's filters. Drops leave out Atari ST and DDS
// pictures; .j2c and .jpc are offered by the requester only.
inline constexpr SourceExtension kSourceExtensions[] = {
    {"bmp", "BMP", true, true, "image/bmp"},
    {"png", "PNG", true, true, "image/png"},
    {"jpg", "JPEG", true, true, "image/jpeg"},
    {"jpeg", "JPEG", true, true, "image/jpeg"},
    {"jp2", "JPEG 2000", true, true, "image/jp2"},
    {"j2k", "JPEG 2000", true, true, "image/x-jp2-codestream"},
    {"j2c", "JPEG 2000", false, false, "image/x-jp2-codestream"},
    {"jpc", "JPEG 2000", false, false, "image/x-jp2-codestream"},
    {"tga", "TGA", true, true, "image/x-tga"},
    {"tif", "TIFF", true, true, "image/tiff"},
    {"tiff", "TIFF", true, true, "image/tiff"},
    {"gif", "GIF", true, true, "image/gif"},
    {"ico", "ICO", true, true, "image/vnd.microsoft.icon"},
    {"cur", "ICO", true, true, "image/x-win-bitmap"},
    {"ppm", "Netpbm", true, true, "image/x-portable-pixmap"},
    {"pgm", "Netpbm", true, true, "image/x-portable-graymap"},
    {"pbm", "Netpbm", true, true, "image/x-portable-bitmap"},
    {"pnm", "Netpbm", true, true, "image/x-portable-anymap"},
    {"pam", "Netpbm", true, true, ""},
    {"iff", "IFF ILBM", true, true, "image/x-ilbm"},
    {"ilbm", "IFF ILBM", true, true, "image/x-ilbm"},
    {"lbm", "IFF ILBM", true, true, "image/x-ilbm"},
    {"ham", "IFF ILBM", true, true, ""},
    {"ham6", "IFF ILBM", true, true, ""},
    {"ham8", "IFF ILBM", true, true, ""},
    {"pcx", "PCX", true, true, "image/vnd.zbrush.pcx"},
    {"pi1", "Atari ST", true, false, ""},
    {"pi2", "Atari ST", true, false, ""},
    {"pi3", "Atari ST", true, false, ""},
    {"pc1", "Atari ST", true, false, ""},
    {"pc2", "Atari ST", true, false, ""},
    {"pc3", "Atari ST", true, false, ""},
    {"neo", "Atari ST", true, false, ""},
    {"dds", "DDS", true, false, "image/x-dds"},
    {"qoi", "QOI", true, true, "image/qoi"},
    {"webp", "WebP", true, true, "image/webp"},
    {"avif", "AVIF", true, true, "image/avif"},
    {"heic", "HEIF / HEIC", true, true, "image/heic"},
    {"heif", "HEIF / HEIC", true, true, "image/heif"},
    {"jxl", "JPEG XL", true, true, "image/jxl"},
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
