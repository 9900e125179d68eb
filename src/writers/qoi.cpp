#include "writers/qoi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/codec.h"
#include "core/failure.h"
#include "core/qoi_ops.h"

namespace rastello {
namespace {

using namespace qoi;

inline std::int8_t Signed(std::uint32_t v) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(v)); }

// What the encoder carries from one row to the next.
struct EncoderState {
  std::uint32_t index[64] = {};
  std::uint32_t prev = kStartPixel;
  int run = 0;
};

// Writes the chunks for one row's pixels and answers the end of what it
// wrote (at most width * (Bpp + 1) bytes). The chunk choice order matters:
// RUN, INDEX, DIFF, LUMA, RGB, RGBA.
template <int Bpp>
std::uint8_t* EncodeRow(const std::uint8_t* s, int width, EncoderState& state, std::uint8_t* out) {
  std::uint32_t* index = state.index;
  std::uint32_t prev = state.prev;
  int run = state.run;
  for (int x = 0; x < width; ++x, s += Bpp) {
    std::uint32_t px;
    if constexpr (Bpp == 4) {
      px = Load32(s);
    } else {
      px = Pack(s[2], s[1], s[0], 0xFF);
    }
    if (px == prev) {
      if (++run == kMaxRun) {
        *out++ = static_cast<std::uint8_t>(kOpRun | (run - 1));
        run = 0;
      }
      continue;
    }
    if (run > 0) {
      *out++ = static_cast<std::uint8_t>(kOpRun | (run - 1));
      run = 0;
    }
    const unsigned h = Hash(px);
    if (index[h] == px) {
      *out++ = static_cast<std::uint8_t>(kOpIndex | h);
    } else {
      index[h] = px;
      if (Alpha(px) == Alpha(prev)) {
        const int dr = Signed(Red(px) - Red(prev));
        const int dg = Signed(Green(px) - Green(prev));
        const int db = Signed(Blue(px) - Blue(prev));
        const int drDg = Signed(static_cast<std::uint32_t>(dr - dg));
        const int dbDg = Signed(static_cast<std::uint32_t>(db - dg));
        if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
          *out++ = static_cast<std::uint8_t>(kOpDiff | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2));
        } else if (drDg >= -8 && drDg <= 7 && dg >= -32 && dg <= 31 && dbDg >= -8 && dbDg <= 7) {
          *out++ = static_cast<std::uint8_t>(kOpLuma | (dg + 32));
          *out++ = static_cast<std::uint8_t>((drDg + 8) << 4 | (dbDg + 8));
        } else {
          out[0] = kOpRgb;
          out[1] = static_cast<std::uint8_t>(Red(px));
          out[2] = static_cast<std::uint8_t>(Green(px));
          out[3] = static_cast<std::uint8_t>(Blue(px));
          out += 4;
        }
      } else {
        out[0] = kOpRgba;
        out[1] = static_cast<std::uint8_t>(Red(px));
        out[2] = static_cast<std::uint8_t>(Green(px));
        out[3] = static_cast<std::uint8_t>(Blue(px));
        out[4] = static_cast<std::uint8_t>(Alpha(px));
        out += 5;
      }
    }
    prev = px;
  }
  state.prev = prev;
  state.run = run;
  return out;
}

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// Encodes into a buffer of whole rows of about a megabyte (sized for the
// worst case of those rows, every pixel an RGBA chunk) and hands each
// full piece to the sink. False on refusal or a sink failure, with the
// reason recorded.
bool Encode(const PixelView& pixels, ByteSink& sink) {
  const int width = pixels.width, height = pixels.height, bytesPerPixel = pixels.bytesPerPixel;
  if (!pixels.data || width < 1 || height < 1 || (bytesPerPixel != 3 && bytesPerPixel != 4) ||
      static_cast<std::int64_t>(height) >= (std::int64_t{1} << 34) / width) {
    SetFailure(FailureKind::NoEncoder, "QOI cannot be written at " + std::to_string(width) + " x " +
                                           std::to_string(height) + ", " + std::to_string(bytesPerPixel * 8) +
                                           " bits");
    return false;
  }
  const std::size_t worstRow = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel + 1);
  const int rowsPerPiece = static_cast<int>(std::clamp<std::size_t>(kPieceBytes / worstRow, 1, static_cast<std::size_t>(height)));
  // Room for the header, the last run chunk and the end marker besides the rows.
  const std::size_t capacity = worstRow * static_cast<std::size_t>(rowsPerPiece) + kHeaderSize + 1 + kEndMarkerSize;
  // Left uninitialised: only the used part is ever read.
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[capacity]);
  if (!buffer) {
    SetFailure(FailureKind::OutOfMemory, "QOI buffer of " + std::to_string(capacity) + " bytes");
    return false;
  }
  std::uint8_t* out = buffer.get();
  std::memcpy(out, "qoif", 4);
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  const std::uint8_t sizes[8] = {
      static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
      static_cast<std::uint8_t>(w),       static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
      static_cast<std::uint8_t>(h >> 8),  static_cast<std::uint8_t>(h)};
  std::memcpy(out + 4, sizes, 8);
  out[12] = static_cast<std::uint8_t>(bytesPerPixel);
  out[13] = 0;  // colourspace
  out += kHeaderSize;
  EncoderState state;
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* s = pixels.TopRow(row);
    out = bytesPerPixel == 4 ? EncodeRow<4>(s, width, state, out) : EncodeRow<3>(s, width, state, out);
    if ((row + 1) % rowsPerPiece == 0 && row + 1 < height) {
      if (!sink.Write(buffer.get(), static_cast<std::size_t>(out - buffer.get()))) return false;
      out = buffer.get();
    }
  }
  // A run still open reaches the last pixel.
  if (state.run > 0) *out++ = static_cast<std::uint8_t>(kOpRun | (state.run - 1));
  std::memcpy(out, kEndMarker, kEndMarkerSize);
  out += kEndMarkerSize;
  return sink.Write(buffer.get(), static_cast<std::size_t>(out - buffer.get()));
}

}  // namespace

int QoiEncode(const EncodeRequest& request) {
  const int depth = request.settings.depth;
  if (depth != 24 && depth != 32) {
    SetFailure(FailureKind::NoEncoder, "QOI cannot be written at depth " + std::to_string(depth));
    return 0;
  }
  return request.sink.Start() && Encode(request.pixels, request.sink) ? 1 : 0;
}

std::vector<std::uint8_t> QoiEncodeToMemory(const std::uint8_t* pixels, int width, int height, int pitch,
                                            int rowFlags, int sourceBytesPerPixel) {
  const PixelView view{.data = pixels,
                       .width = width,
                       .height = height,
                       .pitch = pitch,
                       .bytesPerPixel = sourceBytesPerPixel,
                       .bottomUp = (rowFlags & kRowsBottomUp) != 0};
  MemorySink sink;
  if (!Encode(view, sink)) return {};
  return sink.Take();
}

void RegisterQoiWriter() {
  static bool registered = false;
  RegisterEncoderOnce(registered, {kIdQoi, QoiEncode, QoiEncode});
}

}  // namespace rastello
