#pragma once
// GIF reader (giflib): every frame, composed on one canvas of the screen
// size; 32-bit: drawn pixels opaque, the rest the background colour, or
// transparent black when the first frame has see-through pixels or the
// background index is 255.

namespace rastello {

// Appends the GIF reader to the registry; later calls do nothing.
void RegisterGifReader();

}  // namespace rastello
