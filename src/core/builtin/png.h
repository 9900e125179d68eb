#pragma once
// PNG reader (libpng): 24-bit RGB, or 32-bit when the picture has alpha.

namespace rastello {

// Appends the PNG reader to the registry; later calls do nothing.
void RegisterPngReader();

}  // namespace rastello
