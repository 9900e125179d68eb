#include "readers/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/codec.h"
#include "core/failure.h"
#include "core/memory_cursor.h"

namespace rastello {
namespace {

// Where frames are composed: 32-bit rows a pitch apart, bottom-up, either
// the first frame's own pixel memory or the canvas kept for later frames.
struct Surface {
  std::uint8_t* pixels = nullptr;
  int pitch = 0;
  int height = 0;

  std::uint8_t* At(int x, int y) const {
    return pixels + static_cast<std::ptrdiff_t>(height - 1 - y) * pitch + static_cast<std::ptrdiff_t>(x) * 4;
  }
};

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// Where a frame's record begins in the file, and how it is drawn: frames
// are read again one at a time as they are asked for, so the memory a load
// takes does not grow with their number.
struct FrameRecord {
  std::size_t descriptor = 0;  // the byte after its image separator
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
};

// Indices past any colour table, and pixels the frame's data never
// reached: both leave the canvas as it is.
constexpr std::uint16_t kNoIndex = 0xFFFF;

// One frame as read from its record: its place, clipped to the screen,
// its own colours, and its indices (the on-screen part, top row first).
struct FrameData {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<GifColorType> colours;  // its local table; empty: the global one
  std::vector<std::uint16_t> indices;
};

// The image descriptors and their data are read here rather than by
// giflib, which gives up on what browsers show: an LZW code size above 8,
// data that ends before the last pixel, a file cut off after a frame's last
// pixel (before its block terminator).
enum class FrameRead { Whole, WholeAtEnd, Broken };

// The sub-blocks of a frame's data, one byte at a time.
class SubBlocks {
 public:
  SubBlocks(ByteView file, std::size_t at) : file_(file), at_(at) {}
  // The next data byte, or -1 at the terminator or the end of the file.
  int Next() {
    if (left_ == 0) {
      if (done_ || cut_) return -1;
      if (at_ >= file_.size()) return cut_ = true, -1;
      left_ = file_[at_++];
      if (left_ == 0) return done_ = true, -1;
    }
    if (at_ >= file_.size()) return cut_ = true, -1;
    --left_;
    return file_[at_++];
  }
  // Steps over the rest, up to and past the terminator.
  void Finish() {
    while (!done_ && !cut_) {
      if (file_.size() - at_ < left_) {
        at_ = file_.size();
        cut_ = true;
        return;
      }
      at_ += left_;
      left_ = 0;
      if (at_ >= file_.size()) {
        cut_ = true;
        return;
      }
      left_ = file_[at_++];
      done_ = left_ == 0;
    }
  }
  bool Cut() const { return cut_; }
  std::size_t At() const { return at_; }

 private:
  ByteView file_;
  std::size_t at_;
  std::size_t left_ = 0;
  bool done_ = false;
  bool cut_ = false;
};

// Row y of the frame as it comes in the data (interlaced: four passes).
int StoredRow(int n, int height, bool interlaced) {
  if (!interlaced) return n;
  constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    if (n < rows) return kStart[pass] + n * kStep[pass];
    n -= rows;
  }
  return height;
}

// The frame's LZW data into `frame` (when given); `at` moves past it.
FrameRead ReadFrameData(ByteView file, std::size_t& at, int width, int height, bool interlaced, FrameData* frame) {
  if (at >= file.size()) return FrameRead::Broken;
  const int codeSize = file[at++];
  // Browsers take literal widths up to 11 bits; giflib stops above 8.
  if (codeSize < 1 || codeSize > 11) return FrameRead::Broken;
  const int clear = 1 << codeSize, end = clear + 1;
  constexpr int kMaxCodes = 4096;
  // On the stack: a frame decode runs once per frame, and a GIF may have thousands.
  std::array<std::uint16_t, kMaxCodes> prefix{}, suffix{};
  std::array<std::uint16_t, kMaxCodes + 1> stack{};
  SubBlocks data(file, at);
  const std::int64_t pixels = std::int64_t{width} * height;
  std::int64_t written = 0;
  // The row being filled, when it lies on the screen and is kept.
  int x = 0, stored = 0;
  const auto rowAt = [&](int n) -> std::uint16_t* {
    const int y = StoredRow(n, height, interlaced);
    return frame && y < frame->height && frame->width > 0
               ? frame->indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame->width)
               : nullptr;
  };
  std::uint16_t* row = rowAt(0);
  const int keptWidth = frame ? frame->width : 0;
  const auto put = [&](int index) {
    if (row && x < keptWidth) row[x] = static_cast<std::uint16_t>(index);
    if (++x == width) {
      x = 0;
      row = rowAt(++stored);
    }
    ++written;
  };
  int bits = codeSize + 1, next = clear + 2, previous = -1;
  std::uint32_t buffer = 0;
  int held = 0;
  bool broken = false;
  while (written < pixels) {
    while (held < bits) {
      const int byte = data.Next();
      if (byte < 0) break;
      buffer |= static_cast<std::uint32_t>(byte) << held;
      held += 8;
    }
    if (held < bits) break;  // the data ends before the picture does
    const int code = static_cast<int>(buffer & ((1u << bits) - 1));
    buffer >>= bits;
    held -= bits;
    if (code == clear) {
      bits = codeSize + 1, next = clear + 2, previous = -1;
      continue;
    }
    if (code == end) break;
    if (previous < 0) {
      if (code >= clear) {
        broken = true;
        break;
      }
      put(code);
      previous = code;
      continue;
    }
    if (code > next || (code == next && next >= kMaxCodes)) {
      broken = true;  // a code not in the table yet
      break;
    }
    int top = 0;
    int walk = code == next ? previous : code;
    while (walk > end) {
      stack[static_cast<std::size_t>(top++)] = suffix[static_cast<std::size_t>(walk)];
      walk = prefix[static_cast<std::size_t>(walk)];
    }
    const int head = walk;
    for (put(head); top > 0 && written < pixels;) put(stack[static_cast<std::size_t>(--top)]);
    if (code == next && written < pixels) put(head);
    if (next < kMaxCodes) {
      prefix[static_cast<std::size_t>(next)] = static_cast<std::uint16_t>(previous);
      suffix[static_cast<std::size_t>(next)] = static_cast<std::uint16_t>(head);
      if (++next == 1 << bits && bits < 12) ++bits;
    }
    previous = code;
  }
  const bool complete = written >= pixels;
  data.Finish();
  at = data.At();
  if (broken) return FrameRead::Broken;
  if (data.Cut()) return complete ? FrameRead::WholeAtEnd : FrameRead::Broken;
  return FrameRead::Whole;  // all of it, or data that ended early: the rest shows through
}

// The image descriptor at `at` (after its separator) and its data. With
// `frame`, the on-screen part is kept there; without, the data is read and
// checked only.
FrameRead ReadFrame(ByteView file, std::size_t& at, int screenWidth, int screenHeight, FrameData* frame) {
  ByteReader r(file);
  r.Seek(at);
  const int left = r.U16le(), top = r.U16le(), width = r.U16le(), height = r.U16le();
  const int flags = r.U8();
  if (r.Truncated()) return FrameRead::Broken;
  std::vector<GifColorType> colours;
  if (flags & 0x80) {
    const int count = 2 << (flags & 7);
    const ByteView table = r.Bytes(static_cast<std::size_t>(count) * 3);
    if (r.Truncated()) return FrameRead::Broken;
    if (frame)
      for (int i = 0; i < count; ++i) colours.push_back({table[3u * i], table[3u * i + 1], table[3u * i + 2]});
  }
  at = r.Pos();
  if (frame) {
    frame->left = std::min(left, screenWidth);
    frame->top = std::min(top, screenHeight);
    frame->width = std::max(0, std::min(width, screenWidth - left));
    frame->height = std::max(0, std::min(height, screenHeight - top));
    frame->colours = std::move(colours);
    try {
      frame->indices.assign(static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height), kNoIndex);
    } catch (const std::bad_alloc&) {
      return FrameRead::Broken;
    }
  }
  if (width == 0 || height == 0) {
    // Nothing to paint: step over the frame's data.
    if (at >= file.size()) return FrameRead::Broken;
    ++at;
    SubBlocks data(file, at);
    data.Finish();
    at = data.At();
    return data.Cut() ? FrameRead::Broken : FrameRead::Whole;
  }
  return ReadFrameData(file, at, width, height, (flags & 0x40) != 0, frame);
}

// The library reads through `source`, so the state stays where it was made.
struct GifState final : ReaderState {
  MemoryCursor source;
  std::unique_ptr<GifFileType, GifCloser> gif;
  std::vector<FrameRecord> frames;
  FrameData first;   // the first frame, kept from the check
  FrameData later;   // the later frame being drawn
  int width = 0;
  int height = 0;
  std::uint8_t background[4] = {};  // BGRA the canvas starts with and is restored to
  // Later frames build on the frame before: made only when a second frame
  // is asked for, so a single picture costs its own pixel memory alone.
  std::unique_ptr<Bitmap> canvas;
  std::unique_ptr<Bitmap> saved;  // the canvas before a restore-to-previous frame
  int nextFrame = 0;
  int loopCount = 1;  // plays: once without a looping block, 0 for ever
  int error = 0;  // giflib's code for the last failed open or read
  bool refused = false;  // the screen is too large: no second attempt
  // What the frame drawn last asks for before the next one is drawn.
  int pendingDisposal = DISPOSAL_UNSPECIFIED;
  int pendingLeft = 0, pendingTop = 0, pendingWidth = 0, pendingHeight = 0;
};

int ReadProc(GifFileType* gif, GifByteType* out, int count) {
  if (count <= 0) return 0;
  return static_cast<int>(static_cast<MemoryCursor*>(gif->UserData)->Read(out, static_cast<std::uint64_t>(count)));
}

// Every complete frame, record by record: where it begins and how it is
// drawn; the first frame's indices are kept, later frames are read and let
// go. Also read as browsers read them: an extension whose first sub-block
// is empty (giflib reads on past the end), frames larger than the screen,
// damage after the last whole frame. Answers false only when no frame is
// whole and the file did not end properly.
bool ReadFrames(GifState* state) {
  GifFileType* gif = state->gif.get();
  const ByteView file(state->source.bytes, static_cast<std::size_t>(state->source.length));
  FrameRecord next;  // the graphic control block for the next frame
  bool damaged = false;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      damaged = true;
      break;
    }
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* data = nullptr;
      if (DGifGetExtension(gif, &code, &data) == GIF_ERROR) {
        damaged = true;
        break;
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && data) {
        // A block of the wrong length leaves the frame as if it had none.
        next.control = FrameRecord{}.control;
        DGifExtensionToGCB(data[0], &data[1], &next.control);
      }
      const bool looping = code == APPLICATION_EXT_FUNC_CODE && data && data[0] == 11 &&
                           (std::memcmp(data + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(data + 1, "ANIMEXTS1.0", 11) == 0);
      bool first = true;
      while (data && !damaged) {
        damaged = DGifGetExtensionNext(gif, &data) == GIF_ERROR;
        // Its first sub-block: 1, then the repeats after the first play (0: for ever).
        if (looping && first && !damaged && data && data[0] >= 3 && data[1] == 1) {
          const int repeats = data[2] | data[3] << 8;
          state->loopCount = repeats == 0 ? 0 : repeats + 1;
        }
        first = false;
      }
      if (damaged) break;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) {
      damaged = true;
      break;
    }
    next.descriptor = static_cast<std::size_t>(state->source.position);
    std::size_t at = next.descriptor;
    const FrameRead read = ReadFrame(file, at, gif->SWidth, gif->SHeight, state->frames.empty() ? &state->first : nullptr);
    state->source.position = at;
    if (read == FrameRead::Broken) {
      damaged = true;
      break;
    }
    try {
      state->frames.push_back(next);
    } catch (const std::bad_alloc&) {
      damaged = true;
      break;
    }
    next = FrameRecord{};
    if (read == FrameRead::WholeAtEnd) break;  // the file ends with that frame's last pixel
  }
  return !damaged || !state->frames.empty();
}

// Opens the bytes and reads every frame.
bool OpenAndSlurp(GifState* state) {
  state->source.position = 0;
  state->error = 0;
  state->gif.reset(DGifOpen(&state->source, ReadProc, &state->error));
  if (!state->gif) return false;
  if (state->gif->SWidth < 1 || state->gif->SHeight < 1) return false;
  // Refused before giflib reads any frame.
  if (!PictureAllowed(state->gif->SWidth, state->gif->SHeight)) {
    state->refused = true;
    return false;
  }
  state->frames.clear();
  state->loopCount = 1;
  if (ReadFrames(state)) return true;
  state->error = state->gif->Error;
  return false;
}

void FillRect(const GifState* state, const Surface& surface, int left, int top, int width, int height) {
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) std::memcpy(surface.At(x, y), state->background, 4);
  }
}

void CopyRows(const Surface& to, const Surface& from, int width) {
  for (int y = 0; y < to.height; ++y) std::memcpy(to.At(0, y), from.At(0, y), static_cast<std::size_t>(width) * 4);
}

Surface SurfaceOf(Bitmap& bitmap) { return {bitmap.data.get(), bitmap.pitch, bitmap.height}; }

int Check(DecoderContext& context) {
  const ByteView source = context.Source();
  if (source.size() < 2) return 0;
  std::unique_ptr<GifState> state(new (std::nothrow) GifState);
  if (!state) return 0;
  state->source.bytes = source.data();
  state->source.length = source.size();
  bool read = OpenAndSlurp(state.get());
  if (state->refused) return 0;
  if (!read || state->frames.empty()) {
    if (source.size() >= 6 && std::memcmp(source.data(), "GIF", 3) == 0) {
      std::string why;
      if (state->gif && (state->gif->SWidth < 1 || state->gif->SHeight < 1)) {
        why = "screen of " + std::to_string(state->gif->SWidth) + " x " + std::to_string(state->gif->SHeight);
      } else if (read) {
        why = "no image";
      } else {
        // giflib sometimes fails without naming a reason.
        const char* text = state->error ? GifErrorString(state->error) : nullptr;
        why = text ? text
                   : state->gif ? "reading stopped after " + std::to_string(state->frames.size()) + " frames"
                                : std::string("unreadable");
      }
      SetFailure(FailureKind::Corrupt, "GIF: " + why);
    }
    return 0;
  }
  GifFileType* gif = state->gif.get();
  state->width = gif->SWidth;
  state->height = gif->SHeight;
  // Transparent black when the first frame has see-through pixels or the
  // background index says none; else the background colour, opaque.
  const std::span<const GifColorType> map =
      gif->SColorMap ? std::span<const GifColorType>(gif->SColorMap->Colors, static_cast<std::size_t>(gif->SColorMap->ColorCount))
                     : std::span<const GifColorType>(state->first.colours);
  if (state->frames[0].control.TransparentColor == NO_TRANSPARENT_COLOR && gif->SBackGroundColor != 255) {
    state->background[3] = 255;
    if (gif->SBackGroundColor >= 0 && static_cast<std::size_t>(gif->SBackGroundColor) < map.size()) {
      const GifColorType& c = map[static_cast<std::size_t>(gif->SBackGroundColor)];
      state->background[0] = c.Blue;
      state->background[1] = c.Green;
      state->background[2] = c.Red;
    }
  }
  context.width = state->width;
  context.height = state->height;
  context.depth = 32;
  context.originalDepth = 8;
  context.frameCount = static_cast<std::int32_t>(state->frames.size());
  context.loopCount = state->loopCount;
  context.state = std::move(state);
  return 1;
}

// Applies what the previous frame asked for, then draws frame `index`
// (its indices in `frame`).
bool ComposeFrame(GifState* state, const Surface& surface, int index, const FrameData& frame) {
  GifFileType* gif = state->gif.get();
  if (state->pendingDisposal == DISPOSE_BACKGROUND) {
    FillRect(state, surface, state->pendingLeft, state->pendingTop, state->pendingWidth, state->pendingHeight);
  } else if (state->pendingDisposal == DISPOSE_PREVIOUS && state->saved) {
    CopyRows(surface, SurfaceOf(*state->saved), state->width);
  }
  state->pendingDisposal = DISPOSAL_UNSPECIFIED;

  if (frame.left < 0 || frame.top < 0 || frame.width < 0 || frame.height < 0 || frame.width > state->width - frame.left ||
      frame.height > state->height - frame.top) {
    SetFailure(FailureKind::Corrupt, "GIF frame " + std::to_string(index) + " lies outside the screen");
    return false;
  }
  const GraphicsControlBlock& control = state->frames[static_cast<std::size_t>(index)].control;
  if (control.DisposalMode == DISPOSE_PREVIOUS) {
    if (!state->saved) state->saved = CreateBitmap(state->width, state->height, 32);
    if (!state->saved) return false;
    CopyRows(SurfaceOf(*state->saved), surface, state->width);
  }
  const std::span<const GifColorType> map =
      !frame.colours.empty() ? std::span<const GifColorType>(frame.colours)
      : gif->SColorMap ? std::span<const GifColorType>(gif->SColorMap->Colors, static_cast<std::size_t>(gif->SColorMap->ColorCount))
                       : std::span<const GifColorType>();
  const std::uint16_t* indexRow = frame.indices.data();
  for (int y = 0; y < frame.height; ++y, indexRow += frame.width) {
    std::uint8_t* out = surface.At(frame.left, frame.top + y);
    for (int x = 0; x < frame.width; ++x, out += 4) {
      const int i = indexRow[x];
      if (i == control.TransparentColor || static_cast<std::size_t>(i) >= map.size()) continue;
      const GifColorType& c = map[static_cast<std::size_t>(i)];
      out[0] = c.Blue;
      out[1] = c.Green;
      out[2] = c.Red;
      out[3] = 255;
    }
  }
  state->pendingDisposal = control.DisposalMode;
  state->pendingLeft = frame.left;
  state->pendingTop = frame.top;
  state->pendingWidth = frame.width;
  state->pendingHeight = frame.height;
  return true;
}

// A fresh surface: the background, and nothing pending.
void StartSurface(GifState* state, const Surface& surface) {
  const bool zero = std::memcmp(state->background, "\0\0\0\0", 4) == 0;
  if (!zero) FillRect(state, surface, 0, 0, state->width, state->height);  // fresh pixel memory is zero
  state->pendingDisposal = DISPOSAL_UNSPECIFIED;
}

// Frame `index` (after the first) read again from the file and drawn.
bool ComposeLaterFrame(GifState* state, const Surface& surface, int index) {
  const ByteView file(state->source.bytes, static_cast<std::size_t>(state->source.length));
  std::size_t at = state->frames[static_cast<std::size_t>(index)].descriptor;
  if (ReadFrame(file, at, state->width, state->height, &state->later) == FrameRead::Broken) return false;
  return ComposeFrame(state, surface, index, state->later);
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  auto* state = context.State<GifState>();
  if (!state || state->nextFrame >= static_cast<int>(state->frames.size())) return 0;
  const int index = state->nextFrame++;
  context.frameDelay = state->frames[static_cast<std::size_t>(index)].control.DelayTime * 10;
  const Surface target{pixels, pitch, state->height};
  const FrameData& first = state->first;
  if (index == 0) {
    // The first frame is composed in its own pixel memory.
    StartSurface(state, target);
    return ComposeFrame(state, target, 0, first) ? 1 : 0;
  }
  if (!state->canvas) {
    // Frame 0 again, on the canvas that later frames build on.
    state->canvas = CreateBitmap(state->width, state->height, 32);
    if (!state->canvas) return 0;
    StartSurface(state, SurfaceOf(*state->canvas));
    ComposeFrame(state, SurfaceOf(*state->canvas), 0, first);  // a failure leaves the background, as the first time
  }
  if (!ComposeLaterFrame(state, SurfaceOf(*state->canvas), index)) return 0;
  CopyRows(target, SurfaceOf(*state->canvas), state->width);
  return 1;
}

}  // namespace

void RegisterGifReader() {
  static bool registered = false;
  RegisterDecoderOnce(registered, {Check, Decode, ReleaseReaderState, kIdGif});
}

}  // namespace rastello
