#pragma once
// The geometric edits as plain operations on pixels: cutting out a box,
// placing a picture on a canvas, finding uniform borders and the most
// interesting window of a picture. 8-bit bitmaps and deep pictures alike;
// coordinates count rows from the top. Each answers null (with the failure
// recorded) when memory runs out.
#include <cstdint>
#include <memory>

#include "core/image.h"

namespace rastello {

struct DeepPicture;

struct PixelBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// The box, which must lie inside the picture.
std::unique_ptr<Bitmap> CropBitmap(const Bitmap& source, PixelBox box);
std::unique_ptr<DeepPicture> CropDeep(const DeepPicture& source, PixelBox box);

// The same in the picture's own memory, which no one else may hold: the
// rows move down to the box's tighter pitch (every row lands at or before
// where it was read), so nothing is allocated and no page touched anew.
void CropBitmapInPlace(Bitmap& picture, PixelBox box);
void CropDeepInPlace(DeepPicture& picture, PixelBox box);

// A width x height canvas with the picture's top left corner at (x, y);
// parts of the picture beyond the canvas are cut off. The canvas is
// `colour` (Rgb()), or fully transparent when `transparent` is set (the
// result then has alpha, whatever the source had).
std::unique_ptr<Bitmap> PadBitmap(const Bitmap& source, int width, int height, int x, int y, std::int32_t colour,
                                  bool transparent);
std::unique_ptr<DeepPicture> PadDeep(const DeepPicture& source, int width, int height, int x, int y,
                                     std::int32_t colour, bool transparent);

// What is left when the borders are taken away: lines at the edges that
// are one colour, that colour being one of the four corners' (each sample
// within `fuzz` levels of 255; two fully transparent pixels always match).
// The whole picture when nothing is left or nothing is a border.
PixelBox TrimmedBox(const Bitmap& source, int fuzz);
PixelBox TrimmedBox(const DeepPicture& source, int fuzz);

// How a window smaller than the picture along one side is placed by what
// it shows: Attention favours edges, saturated colour and skin tones;
// Entropy the most varied histogram.
enum class InterestMeasure { Attention, Entropy };
// The window's top left corner for a windowWidth x windowHeight window
// (each side at most the picture's), searched on a small copy of the
// picture. With nothing to choose between, the window is centred.
std::pair<int, int> InterestingWindow(const Bitmap& source, int windowWidth, int windowHeight, InterestMeasure measure);
std::pair<int, int> InterestingWindow(const DeepPicture& source, int windowWidth, int windowHeight,
                                      InterestMeasure measure);

// The EXIF orientation (1..8) that turns a picture as `first` and then
// `then` do, one after the other.
int ComposeOrientations(int first, int then);

}  // namespace rastello
