#pragma once
// WebP reader (libwebp): a still picture, or the first frame of an
// animation composed on its canvas; 24-bit, or 32-bit when it has alpha.

namespace rastello {

// Appends the WebP reader to the registry; later calls do nothing.
void RegisterWebpReader();

}  // namespace rastello
