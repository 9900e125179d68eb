#include "readers/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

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

// The library reads through `source`, so the state stays where it was made.
struct GifState final : ReaderState {
  MemoryCursor source;
  std::unique_ptr<GifFileType, GifCloser> gif;  // holds the first frame's indices
  std::vector<FrameRecord> frames;
  int width = 0;
  int height = 0;
  std::uint8_t background[4] = {};  // BGRA the canvas starts with and is restored to
  // Later frames build on the frame before: made only when a second frame
  // is asked for, so a single picture costs its own pixel memory alone.
  std::unique_ptr<Bitmap> canvas;
  std::unique_ptr<Bitmap> saved;  // the canvas before a restore-to-previous frame
  int nextFrame = 0;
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

// Forgets the frame giflib added last, and frees what it holds.
void DropLastFrame(GifFileType* gif) {
  SavedImage& frame = gif->SavedImages[gif->ImageCount - 1];
  GifFreeMapObject(frame.ImageDesc.ColorMap);
  frame.ImageDesc.ColorMap = nullptr;
  std::free(frame.RasterBits);
  frame.RasterBits = nullptr;
  GifFreeExtensions(&frame.ExtensionBlockCount, &frame.ExtensionBlocks);
  --gif->ImageCount;
}

// The indices of the frame just described, kept (when `keep`) only where
// the frame lies on the screen (its description shrinks to that part);
// otherwise read and checked, and dropped row by row.
bool ReadRaster(GifFileType* gif, SavedImage& frame, bool keep) {
  GifImageDesc& desc = frame.ImageDesc;
  const int width = desc.Width, height = desc.Height;
  if (width < 0 || height < 0) return false;
  const int visibleWidth = std::max(0, std::min(width, gif->SWidth - desc.Left));
  const int visibleHeight = std::max(0, std::min(height, gif->SHeight - desc.Top));
  const std::int64_t visible = std::int64_t{visibleWidth} * visibleHeight;
  if (keep) {
    // giflib frees the raster with free(), as pixel memory is freed.
    frame.RasterBits = AllocatePixelBytes(static_cast<std::size_t>(std::max<std::int64_t>(1, visible))).release();
    if (!frame.RasterBits) return false;
  }
  std::vector<GifPixelType> row;
  try {
    row.resize(static_cast<std::size_t>(width) + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (width == 0 || height == 0) {
    // Nothing to paint: step over the frame's data.
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block)
      if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
  } else {
    // Interlaced rows arrive in four passes.
    constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      for (int y = desc.Interlace ? kStart[pass] : 0; y < height; y += desc.Interlace ? kStep[pass] : 1) {
        if (DGifGetLine(gif, row.data(), width) == GIF_ERROR) return false;
        if (frame.RasterBits && y < visibleHeight && visibleWidth > 0)
          std::memcpy(frame.RasterBits + static_cast<std::size_t>(y) * static_cast<std::size_t>(visibleWidth), row.data(),
                      static_cast<std::size_t>(visibleWidth));
      }
    }
  }
  // A frame wholly off the screen becomes an empty one at its edge.
  desc.Left = std::min(desc.Left, gif->SWidth);
  desc.Top = std::min(desc.Top, gif->SHeight);
  desc.Width = visibleWidth;
  desc.Height = visibleHeight;
  return true;
}

// Every complete frame, record by record: where it begins and how it is
// drawn; the first frame's indices stay with giflib, later frames are read
// and let go. giflib's whole-file read gives up on what browsers show: an
// extension whose first sub-block is empty (it reads on past the end),
// frames larger than the screen, damage after the last whole frame.
// Answers false only when no frame is whole and the file did not end
// properly.
bool ReadFrames(GifState* state) {
  GifFileType* gif = state->gif.get();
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
      while (data && !damaged) damaged = DGifGetExtensionNext(gif, &data) == GIF_ERROR;
      if (damaged) break;
      continue;
    }
    next.descriptor = static_cast<std::size_t>(state->source.position);
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) {
      damaged = true;
      break;
    }
    const bool first = state->frames.empty();
    if (!ReadRaster(gif, gif->SavedImages[gif->ImageCount - 1], first)) {
      DropLastFrame(gif);
      damaged = true;
      break;
    }
    if (!first) DropLastFrame(gif);
    try {
      state->frames.push_back(next);
    } catch (const std::bad_alloc&) {
      damaged = true;
      break;
    }
    next = FrameRecord{};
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
  if (!read && state->gif) {
    // A second attempt from the start; either read counts.
    state->gif.reset();
    read = OpenAndSlurp(state.get());
  }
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
  const ColorMapObject* map = gif->SColorMap ? gif->SColorMap : gif->SavedImages[0].ImageDesc.ColorMap;
  if (state->frames[0].control.TransparentColor == NO_TRANSPARENT_COLOR && gif->SBackGroundColor != 255) {
    state->background[3] = 255;
    if (map && gif->SBackGroundColor >= 0 && gif->SBackGroundColor < map->ColorCount) {
      const GifColorType& c = map->Colors[gif->SBackGroundColor];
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
  context.state = std::move(state);
  return 1;
}

// Applies what the previous frame asked for, then draws frame `index`
// (its indices in `frame`).
bool ComposeFrame(GifState* state, const Surface& surface, int index, const SavedImage& frame) {
  GifFileType* gif = state->gif.get();
  if (state->pendingDisposal == DISPOSE_BACKGROUND) {
    FillRect(state, surface, state->pendingLeft, state->pendingTop, state->pendingWidth, state->pendingHeight);
  } else if (state->pendingDisposal == DISPOSE_PREVIOUS && state->saved) {
    CopyRows(surface, SurfaceOf(*state->saved), state->width);
  }
  state->pendingDisposal = DISPOSAL_UNSPECIFIED;

  const GifImageDesc& desc = frame.ImageDesc;
  if (desc.Left < 0 || desc.Top < 0 || desc.Width < 0 || desc.Height < 0 || desc.Width > state->width - desc.Left ||
      desc.Height > state->height - desc.Top) {
    SetFailure(FailureKind::Corrupt, "GIF frame " + std::to_string(index) + " lies outside the screen");
    return false;
  }
  const GraphicsControlBlock& control = state->frames[static_cast<std::size_t>(index)].control;
  if (control.DisposalMode == DISPOSE_PREVIOUS) {
    if (!state->saved) state->saved = CreateBitmap(state->width, state->height, 32);
    if (!state->saved) return false;
    CopyRows(SurfaceOf(*state->saved), surface, state->width);
  }
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  const int colours = map ? map->ColorCount : 0;
  if (frame.RasterBits) {
    const GifByteType* index_row = frame.RasterBits;
    for (int y = 0; y < desc.Height; ++y, index_row += desc.Width) {
      std::uint8_t* out = surface.At(desc.Left, desc.Top + y);
      for (int x = 0; x < desc.Width; ++x, out += 4) {
        const int i = index_row[x];
        if (i == control.TransparentColor || i >= colours) continue;
        const GifColorType& c = map->Colors[i];
        out[0] = c.Blue;
        out[1] = c.Green;
        out[2] = c.Red;
        out[3] = 255;
      }
    }
  }
  state->pendingDisposal = control.DisposalMode;
  state->pendingLeft = desc.Left;
  state->pendingTop = desc.Top;
  state->pendingWidth = desc.Width;
  state->pendingHeight = desc.Height;
  return true;
}

// A fresh surface: the background, and nothing pending.
void StartSurface(GifState* state, const Surface& surface) {
  const bool zero = std::memcmp(state->background, "\0\0\0\0", 4) == 0;
  if (!zero) FillRect(state, surface, 0, 0, state->width, state->height);  // fresh pixel memory is zero
  state->pendingDisposal = DISPOSAL_UNSPECIFIED;
}

// Frame `index` (after the first) read again from the file and drawn; its
// indices are let go at once.
bool ComposeLaterFrame(GifState* state, const Surface& surface, int index) {
  GifFileType* gif = state->gif.get();
  state->source.position = state->frames[static_cast<std::size_t>(index)].descriptor;
  if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
  bool drawn = ReadRaster(gif, gif->SavedImages[gif->ImageCount - 1], true);
  if (drawn) drawn = ComposeFrame(state, surface, index, gif->SavedImages[gif->ImageCount - 1]);
  DropLastFrame(gif);
  return drawn;
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  auto* state = context.State<GifState>();
  if (!state || state->nextFrame >= static_cast<int>(state->frames.size())) return 0;
  const int index = state->nextFrame++;
  context.frameDelay = state->frames[static_cast<std::size_t>(index)].control.DelayTime * 10;
  const Surface target{pixels, pitch, state->height};
  const SavedImage& first = state->gif->SavedImages[0];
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
