#pragma once
// JPEG XL reader (libjxl): the first frame as it is shown, in sRGB where the
// library can convert to it, with the codestream's orientation applied;
// bare codestreams and the container form; 24-bit, or 32-bit with alpha.

namespace rastello {

// Appends the JPEG XL reader to the registry; later calls do nothing.
void RegisterJxlReader();

}  // namespace rastello
