#pragma once
// PNG reader: 24-bit RGB, or 32-bit when the picture has alpha. The common
// kinds of PNG take a fast path of our own; libpng reads the rest.

namespace rastello {

// Appends the PNG reader to the registry; later calls do nothing.
void RegisterPngReader();

// Test seam: on the calling thread, every PNG goes to libpng when off (on
// by default).
void SetPngFastPathForTesting(bool enabled);
// Whether the last PNG decoded on this thread took the fast path.
bool LastPngDecodeWasFast();

}  // namespace rastello
