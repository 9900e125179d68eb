#pragma once
// GIF files through giflib: 1 to 8 bits of palette from the colour reducer
// (either palette method, dithering as asked), one transparent entry where
// the picture has alpha below 128.
#include <cstdint>

#include "core/encode_request.h"

struct GifFileType;

namespace rastello {

// A GIF stream frame by frame: the screen once, then each frame with its
// own palette. A still picture is one frame.
class GifStream {
 public:
  GifStream() = default;
  GifStream(const GifStream&) = delete;
  GifStream& operator=(const GifStream&) = delete;
  ~GifStream();  // a stream not finished is abandoned, its bytes incomplete

  // Starts the file in `sink` with a screen of width x height; loops 0
  // repeats the frames for ever, above 0 that many times more, -1 writes no
  // loop count. The frames of an animation cover the screen: with
  // `clearsAfterEachFrame` each asks for the screen to be cleared after it
  // (to no colour: the screen names none), so it does not show through the
  // next frame's transparent pixels.
  bool Open(ByteSink& sink, int width, int height, int loops = -1, bool clearsAfterEachFrame = false);
  // One frame covering the screen, reduced to settings.depth (1, 2, 4 or 8)
  // bits; delayMs is written only when it is above 0.
  bool AddFrame(const PixelView& pixels, const EncodeSettings& settings, int delayMs = 0);
  // Writes the trailer. False when any byte could not be written.
  bool Finish();

 private:
  GifFileType* gif_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool clears_ = false;
};

// The writer entries (ImageEncoder form); 32-bit rows keep their
// transparency at the palette depths. 1 when the whole file went to the
// sink, else 0.
int GifEncode24(const EncodeRequest& request);
int GifEncode32(const EncodeRequest& request);

// Appends the GIF writer to the registry once; later calls do nothing.
void RegisterGifWriter();

}  // namespace rastello
