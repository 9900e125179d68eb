#pragma once
// Animated PNG: the acTL, fcTL and fdAT chunks read here on the checked
// chunk walk (Debian's libpng knows nothing of them). Each frame's data is
// handed, as a PNG of its own, to the PNG reader and its inflate; the
// frames are composed on a canvas with their blend and dispose operations.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/codec.h"

namespace rastello {

struct ApngFrame {
  int width = 0, height = 0, left = 0, top = 0;
  int delay = 0;               // milliseconds
  int dispose = 0;             // 0 none, 1 to transparent black, 2 to the canvas before the frame
  int blend = 0;               // 0 replaces, 1 over what is there
  std::vector<ByteView> data;  // the frame's zlib stream, in pieces (fdAT without their sequence numbers)
};

struct ApngPlan {
  int width = 0, height = 0;
  int plays = 0;                     // 0: for ever
  bool defaultImageIsFrame = false;  // the IDAT picture is the first frame
  std::vector<ApngFrame> frames;     // the sound ones, in order
  std::string dropped;               // why the frames after them were left out, if any were
};

// The animation of a PNG whose chunks have been walked: none when the file
// has no acTL chunk. Frames are kept up to the first that is not sound
// (sequence numbers out of order, fdAT before its fcTL, a frame outside the
// canvas); `dropped` says why. No frames at all when the first is unsound.
std::optional<ApngPlan> PlanApng(ByteView file);

// A reader state that composes the plan's frames in turn: made by the PNG
// reader's check when the load takes every frame.
bool StartApng(DecoderContext& context, ApngPlan plan);
int DecodeApngFrame(DecoderContext& context, std::uint8_t* pixels, int pitch);

}  // namespace rastello
