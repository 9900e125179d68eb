#pragma once
// What size a picture is resized to: the command line's --resize SPEC and
// the window's Resize requester both come down to this.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace rastello {

enum class ResizeMode { Off, Fit, Width, Height, Percent };

struct ResizeSpec {
  ResizeMode mode = ResizeMode::Off;
  int width = 0;         // Fit, Width
  int height = 0;        // Fit, Height
  double percent = 100;  // Percent
  bool upscale = false;  // pictures are never enlarged unless set
};

// "WxH" fits inside W x H, "W" or "Wx" sets the width, "xH" the height,
// "N%" scales both sides (N may have a fraction). Sides run from 1 to
// 32767, percentages above 0 up to 10000. None for anything else.
std::optional<ResizeSpec> ParseResizeSpec(std::string_view text);
// The spec as the command line writes it ("1920x1080", "50%"); empty when off.
std::string ResizeSpecText(const ResizeSpec& spec);

// The size a width x height picture gets: proportions kept, each side at
// least 1 and at most the largest picture side; the picture's own size when
// the spec is off or would enlarge it without upscale.
std::pair<int, int> ResizedSize(const ResizeSpec& spec, int width, int height);

}  // namespace rastello
