#pragma once
// Which files a folder contributes to the file list.
#include <array>
#include <string>
#include <string_view>

namespace rastello {

// Files named directly, and folders named on the command line.
inline constexpr std::array<std::string_view, 24> kFullAcceptedExtensions = {
    "bmp",  "png",  "jpg", "jpeg", "tga", "tiff", "tif", "ico", "iff", "ilbm", "lbm", "ham",
    "ham6", "ham8", "pi1", "pi2",  "pi3", "pc1",  "pc2", "pc3", "neo", "pcx",  "dds", "qoi"};

// Files and folders dropped on the list (no Atari ST or DDS pictures).
inline constexpr std::array<std::string_view, 16> kDropAcceptedExtensions = {
    "bmp", "png",  "jpg", "jpeg", "tga",  "tiff", "tif", "ico",
    "iff", "ilbm", "lbm", "ham",  "ham6", "ham8", "qoi", "pcx"};

// `extension` lower-cased, as PictureExtension() gives it.
template <std::size_t N>
bool IsAcceptedExtension(std::string_view extension, const std::array<std::string_view, N>& list) {
  if (extension.empty()) return false;
  for (std::string_view accepted : list)
    if (accepted == extension) return true;
  return false;
}

}  // namespace rastello
