#pragma once
// TIFF reader (libtiff through a memory client): 32-bit, the whole image as
// 8-bit RGBA.

namespace rastello {

// Appends the TIFF reader to the registry and silences libtiff's warning
// and error handlers; later calls do nothing.
void RegisterTiffReader();

}  // namespace rastello
