#pragma once
// GIF reader (giflib): every frame, composed on one canvas of the screen
// size; 32-bit, opaque except where nothing was ever drawn.

namespace rastello {

// Appends the GIF reader to the registry; later calls do nothing.
void RegisterGifReader();

}  // namespace rastello
