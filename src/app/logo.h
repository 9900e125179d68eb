#pragma once
// The program's logo: a 128 × 128 RGBA PNG drawn at build time and kept
// inside the program, decoded at start-up as image number 0.
#include <cstdint>

#include "core/byte_reader.h"

namespace rastello {

class ImageTable;

inline constexpr std::int64_t kLogoImage = 0;

// The logo's PNG bytes.
ByteView LogoPng();
// Decodes the logo as image number 0; false when no PNG reader decodes it.
bool LoadLogo(ImageTable& table);

}  // namespace rastello
