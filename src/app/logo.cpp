#include "app/logo.h"

#include <cstddef>

#include "core/image.h"

namespace rastello {

extern const std::uint8_t kLogoPngBytes[];
extern const std::size_t kLogoPngSize;

ByteView LogoPng() { return ByteView(kLogoPngBytes, kLogoPngSize); }

bool LoadLogo(ImageTable& table) { return table.DecodeImageMemory(kLogoImage, LogoPng()) != 0; }

}  // namespace rastello
