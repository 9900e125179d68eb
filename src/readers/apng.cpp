#include "readers/apng.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <span>

#include "core/failure.h"
#include "core/image.h"
#include "readers/png_chunks.h"

namespace rastello {
namespace {

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// One chunk of the PNG made for a frame, its checksum computed anew.
void PutChunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const ByteView> pieces) {
  std::size_t length = 0;
  for (const ByteView& p : pieces) length += p.size();
  PutBe32(out, static_cast<std::uint32_t>(length));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  for (const ByteView& p : pieces) out.insert(out.end(), p.begin(), p.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
  PutBe32(out, static_cast<std::uint32_t>(crc));
}

struct ApngState final : ReaderState {
  ApngPlan plan;
  ByteView ihdr;               // the file's header chunk data
  std::vector<ByteView> kept;  // PLTE and tRNS, which every frame's PNG needs
  std::unique_ptr<Bitmap> canvas;
  std::unique_ptr<Bitmap> saved;  // the canvas before a dispose-to-previous frame
  int next = 0;
  int pendingDispose = 0;
  int pendingLeft = 0, pendingTop = 0, pendingWidth = 0, pendingHeight = 0;
};

const ImageDecoder* PngReader() {
  for (const ImageDecoder& d : Decoders())
    if (d.id == kIdPng) return &d;
  return nullptr;
}

// Frame `frame` as a PNG of its own, decoded by the PNG reader into BGRA
// rows of its size.
std::unique_ptr<Bitmap> DecodeFramePicture(const ApngState& state, const ApngFrame& frame) {
  std::vector<std::uint8_t> png;
  try {
    std::size_t size = 64 + state.ihdr.size();
    for (const ByteView& k : state.kept) size += k.size() + 12;
    for (const ByteView& d : frame.data) size += d.size();
    png.assign(std::begin(kPngSignature), std::end(kPngSignature));
    png.reserve(size + 12);
    std::vector<std::uint8_t> header(state.ihdr.begin(), state.ihdr.end());
    for (int i = 0; i < 4; ++i) {
      header[static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(static_cast<std::uint32_t>(frame.width) >> (24 - 8 * i));
      header[static_cast<std::size_t>(4 + i)] =
          static_cast<std::uint8_t>(static_cast<std::uint32_t>(frame.height) >> (24 - 8 * i));
    }
    const ByteView headerView(header.data(), header.size());
    PutChunk(png, "IHDR", std::span<const ByteView>(&headerView, 1));
    for (const ByteView& k : state.kept) {
      // Kept whole: type and data; the type decides the name.
      const char type[5] = {static_cast<char>(k[0]), static_cast<char>(k[1]), static_cast<char>(k[2]),
                            static_cast<char>(k[3]), 0};
      const ByteView data = k.subspan(4);
      PutChunk(png, std::strncmp(type, "PLTE", 4) == 0 ? "PLTE" : "tRNS", std::span<const ByteView>(&data, 1));
    }
    PutChunk(png, "IDAT", frame.data);
    PutChunk(png, "IEND", {});
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "APNG frame");
    return nullptr;
  }
  const ImageDecoder* reader = PngReader();
  if (!reader) return nullptr;
  DecoderContext context;
  context.sourceBytes = png.data();
  context.sourceLength = static_cast<std::int32_t>(png.size());
  context.fromMemory = 1;
  context.frameCount = 1;
  struct Cleanup {
    const ImageDecoder* reader;
    DecoderContext& context;
    bool checked = false;
    ~Cleanup() {
      if (checked && reader->cleanup) reader->cleanup(context);
      context.state.reset();
    }
  } cleanup{reader, context};
  if (!reader->check(context)) return nullptr;
  cleanup.checked = true;
  std::unique_ptr<Bitmap> picture = CreateBitmap(context.width, context.height, context.depth == 32 ? 32 : 24);
  if (!picture || !reader->decode(context, picture->data.get(), picture->pitch, kRowsBottomUp)) return nullptr;
  return picture;
}

// Pixel (x, y), y from the top, of a bottom-up bitmap.
std::uint8_t* At(Bitmap& bitmap, int x, int y) {
  return bitmap.Row(bitmap.height - 1 - y) + static_cast<std::ptrdiff_t>(x) * (bitmap.depth / 8);
}

void ClearRect(Bitmap& canvas, int left, int top, int width, int height) {
  for (int y = top; y < top + height; ++y) std::memset(At(canvas, left, y), 0, static_cast<std::size_t>(width) * 4);
}

// Straight-alpha "over": the frame's pixel on what the canvas holds.
void Over(std::uint8_t* to, const std::uint8_t* from, int alpha) {
  if (alpha == 255 || to[3] == 0) {
    std::memcpy(to, from, 3);
    to[3] = static_cast<std::uint8_t>(alpha);
    return;
  }
  if (alpha == 0) return;
  const int under = to[3] * (255 - alpha);  // of 255 * 255
  const int total = alpha * 255 + under;
  for (int c = 0; c < 3; ++c)
    to[c] = static_cast<std::uint8_t>((from[c] * alpha * 255 + to[c] * under + total / 2) / total);
  to[3] = static_cast<std::uint8_t>((total + 127) / 255);
}

}  // namespace

std::optional<ApngPlan> PlanApng(ByteView file) {
  std::optional<ApngPlan> plan;
  std::uint32_t announced = 0;
  std::uint32_t sequence = 0;
  bool seenIdat = false, afterIdat = false, stopped = false;
  ApngFrame* open = nullptr;  // the frame whose data is being gathered
  ApngPlan building;
  // Keeps the whole frames before the trouble; the one being gathered goes.
  const auto stop = [&](std::string why) {
    if (!stopped) building.dropped = std::move(why);
    stopped = true;
    if (open) building.frames.pop_back();
    open = nullptr;
  };
  // The picture data of a first frame ends with the first other chunk.
  const auto leaveIdat = [&] {
    if (!seenIdat || afterIdat) return;
    afterIdat = true;
    if (building.defaultImageIsFrame && open == &building.frames.front()) open = nullptr;
  };
  WalkPngChunks(file, [&](const PngChunk& chunk) {
    const ByteView d = chunk.data;
    if (chunk.type != PngChunkType("IDAT")) leaveIdat();
    if (chunk.type == PngChunkType("IHDR") && d.size() >= 8) {
      building.width = static_cast<int>(std::min<std::uint32_t>(Be32(d.data()), 1u << 30));
      building.height = static_cast<int>(std::min<std::uint32_t>(Be32(d.data() + 4), 1u << 30));
    } else if (chunk.type == PngChunkType("acTL") && !seenIdat && !plan) {
      if (d.size() != 8) return true;  // a broken control chunk: a still picture
      announced = Be32(d.data());
      building.plays = static_cast<int>(std::min<std::uint32_t>(Be32(d.data() + 4), 1u << 30));
      plan.emplace();
    } else if (!plan || stopped) {
      if (chunk.type == PngChunkType("IDAT")) seenIdat = true;
    } else if (chunk.type == PngChunkType("fcTL")) {
      // The frame before is whole once the next one begins.
      if (open && open->data.empty()) return stop("frame without data"), true;
      open = nullptr;
      if (d.size() != 26) return stop("frame control of " + std::to_string(d.size()) + " bytes"), true;
      if (Be32(d.data()) != sequence)
        return stop("sequence number " + std::to_string(Be32(d.data())) + " where " + std::to_string(sequence) +
                    " was due"),
               true;
      ++sequence;
      ApngFrame frame;
      const std::uint32_t w = Be32(d.data() + 4), h = Be32(d.data() + 8), x = Be32(d.data() + 12),
                          y = Be32(d.data() + 16);
      if (w == 0 || h == 0 || x > static_cast<std::uint32_t>(building.width) ||
          y > static_cast<std::uint32_t>(building.height) || w > static_cast<std::uint32_t>(building.width) - x ||
          h > static_cast<std::uint32_t>(building.height) - y)
        return stop("frame " + std::to_string(building.frames.size() + 1) + " of " + std::to_string(w) + " x " +
                    std::to_string(h) + " at " + std::to_string(x) + ", " + std::to_string(y) +
                    " lies outside the canvas"),
               true;
      // The first frame has to be the canvas's size and place.
      if (building.frames.empty() &&
          (x != 0 || y != 0 || static_cast<int>(w) != building.width || static_cast<int>(h) != building.height))
        return stop("the first frame does not cover the canvas"), true;
      frame.width = static_cast<int>(w), frame.height = static_cast<int>(h), frame.left = static_cast<int>(x),
      frame.top = static_cast<int>(y);
      const int num = d[20] << 8 | d[21], den = d[22] << 8 | d[23];
      frame.delay = num * 1000 / (den == 0 ? 100 : den);
      frame.dispose = d[24] <= 2 ? d[24] : 0;
      frame.blend = d[25] <= 1 ? d[25] : 0;
      if (building.frames.empty() && frame.dispose == 2) frame.dispose = 1;
      building.frames.push_back(std::move(frame));
      open = &building.frames.back();
      if (!seenIdat) building.defaultImageIsFrame = true;
    } else if (chunk.type == PngChunkType("IDAT")) {
      seenIdat = true;
      if (afterIdat) return true;
      if (building.defaultImageIsFrame && open) open->data.push_back(d);
    } else if (chunk.type == PngChunkType("fdAT")) {
      if (!open) return stop("frame data before its frame control"), true;
      if (d.size() < 4) return stop("frame data of " + std::to_string(d.size()) + " bytes"), true;
      if (Be32(d.data()) != sequence)
        return stop("sequence number " + std::to_string(Be32(d.data())) + " where " + std::to_string(sequence) +
                    " was due"),
               true;
      ++sequence;
      open->data.push_back(d.subspan(4));
    }
    return true;
  });
  if (!plan) return std::nullopt;
  if (open && open->data.empty()) building.frames.pop_back();
  if (!stopped && announced != building.frames.size())
    building.dropped =
        std::to_string(announced) + " frames announced, " + std::to_string(building.frames.size()) + " found";
  *plan = std::move(building);
  return plan;
}

bool StartApng(DecoderContext& context, ApngPlan plan) {
  std::unique_ptr<ApngState> state(new (std::nothrow) ApngState);
  if (!state) return false;
  bool ok = true;
  WalkPngChunks(context.Source(), [&](const PngChunk& chunk) {
    try {
      if (chunk.type == PngChunkType("IHDR")) state->ihdr = chunk.data;
      if (chunk.type == PngChunkType("PLTE") || chunk.type == PngChunkType("tRNS"))
        state->kept.push_back(chunk.typeAndData);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    return chunk.type != PngChunkType("IDAT");
  });
  if (!ok || state->ihdr.size() != 13) return false;
  // What the file holds, as the still picture's reading says it.
  const int bitDepth = state->ihdr[8], colourType = state->ihdr[9];
  const bool transparency = std::any_of(state->kept.begin(), state->kept.end(),
                                        [](const ByteView& k) { return std::memcmp(k.data(), "tRNS", 4) == 0; });
  context.originalDepth = (colourType & 4) != 0 || transparency ? 32 : colourType == 2 ? 24 : bitDepth;
  state->plan = std::move(plan);
  context.width = state->plan.width;
  context.height = state->plan.height;
  context.depth = 32;  // disposal leaves transparent pixels
  context.frameCount = static_cast<std::int32_t>(state->plan.frames.size());
  context.loopCount = state->plan.plays;
  context.state = std::move(state);
  return true;
}

int DecodeApngFrame(DecoderContext& context, std::uint8_t* pixels, int pitch) {
  auto* state = context.State<ApngState>();
  if (!state || state->next >= static_cast<int>(state->plan.frames.size())) return 0;
  const int index = state->next++;
  const ApngFrame& frame = state->plan.frames[static_cast<std::size_t>(index)];
  if (!state->canvas) state->canvas = CreateBitmap(state->plan.width, state->plan.height, 32);
  if (!state->canvas) return 0;
  Bitmap& canvas = *state->canvas;
  // What the frame before asked for once it had been shown.
  if (state->pendingDispose == 1) {
    ClearRect(canvas, state->pendingLeft, state->pendingTop, state->pendingWidth, state->pendingHeight);
  } else if (state->pendingDispose == 2 && state->saved) {
    std::memcpy(canvas.data.get(), state->saved->data.get(), canvas.ByteSize());
  }
  if (frame.dispose == 2) {
    if (!state->saved) state->saved = CreateBitmap(canvas.width, canvas.height, 32);
    if (!state->saved) return 0;
    std::memcpy(state->saved->data.get(), canvas.data.get(), canvas.ByteSize());
  }
  std::unique_ptr<Bitmap> picture = DecodeFramePicture(*state, frame);
  if (!picture || picture->width != frame.width || picture->height != frame.height) {
    if (LastFailure().kind == FailureKind::None)
      SetFailure(FailureKind::Corrupt, "APNG frame " + std::to_string(index + 1));
    return 0;
  }
  const int bytes = picture->depth / 8;
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* in = At(*picture, 0, y);
    std::uint8_t* out = At(canvas, frame.left, frame.top + y);
    for (int x = 0; x < frame.width; ++x, in += bytes, out += 4) {
      const int alpha = bytes == 4 ? in[3] : 255;
      if (frame.blend == 0) {
        std::memcpy(out, in, 3);
        out[3] = static_cast<std::uint8_t>(alpha);
      } else {
        Over(out, in, alpha);
      }
    }
  }
  state->pendingDispose = frame.dispose;
  state->pendingLeft = frame.left, state->pendingTop = frame.top;
  state->pendingWidth = frame.width, state->pendingHeight = frame.height;
  context.frameDelay = frame.delay;
  for (int row = 0; row < canvas.height; ++row)
    std::memcpy(pixels + static_cast<std::ptrdiff_t>(row) * pitch, canvas.Row(row),
                static_cast<std::size_t>(canvas.width) * 4);
  return 1;
}

}  // namespace rastello
