#include "readers/png.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "readers/apng.h"
#include "readers/png_chunks.h"
#include "readers/png_fast.h"
#include "readers/png_facts.h"
#include "core/codec.h"
#include "core/deep_picture.h"
#include "core/failure.h"

namespace rastello {
namespace {

// Everything libpng works on for one source. libpng leaves by longjmp into
// ReadHeader and ReadRows, whose frames hold nothing with a destructor: the
// state lives on the heap, owned by the context, and is only pointed to.
struct PngState final : ReaderState {
  ~PngState() override {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }

  png_structp png = nullptr;
  png_infop info = nullptr;
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  std::size_t position = 0;
  const DecoderContext* context = nullptr;  // to give back what was read
  std::size_t given = 0;                    // source bytes given back so far
  int passes = 1;
  int height = 0;
  char message[160] = {};
  std::unique_ptr<PngFastPlan> fast;  // set when the fast path may read the file
  std::string cutEnd;  // how the file's end is cut off after the picture data
};

thread_local bool fastPathAllowed = true;

thread_local bool lastDecodeWasFast = false;

void OnError(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  if (state && text) {
    std::strncpy(state->message, text, sizeof state->message - 1);
  }
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (count > state->length - state->position) png_error(png, "truncated");
  std::memcpy(out, state->bytes + state->position, count);
  state->position += count;
  // libpng reads the file once, front to back: what it has read is done
  // with (the facts were taken at the check).
  constexpr std::size_t kGiveBackStep = std::size_t{1} << 20;
  if (state->context && state->position - state->given >= kGiveBackStep) {
    state->context->DoneWithSourceBefore(state->position);
    state->given = state->position;
  }
}

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int sourceDepth = 0;
  int colourType = 0;
  int originalDepth = 0;
  int bitDepth = 0;  // as stored
  int channels = 0;  // of the rows libpng gives
};

// Compressed chunks (iCCP, zTXt) may unpack to several times their size;
// nothing else libpng keeps can be larger than the file.
constexpr std::size_t kChunkMemoryFloor = std::size_t{1} << 20;

// libpng's own limits, fitted to the file: the sides an Image can hold, no
// chunk buffer beyond what the file could fill, few cached chunks. Text is
// skipped unread: nothing here needs it.
void SetLibraryLimits(png_structp png, std::size_t fileSize) {
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_set_chunk_malloc_max(png, std::max(kChunkMemoryFloor, fileSize * 8));
  png_set_chunk_cache_max(png, 128);
#ifdef PNG_HANDLE_AS_UNKNOWN_SUPPORTED
  static const png_byte kText[] = "tEXt\0zTXt\0iTXt";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kText, 3);
#endif
}

// Reads the header and requests every transform before libpng finalises its
// row set-up. Answers false on a library error.
// With `deepWanted`, a 16-bit file keeps its samples (native byte order)
// and its grey, as an 8-bit grey one does; everything else ends in 8-bit
// BGR(A) as before.
bool ReadHeader(PngState* state, Header* header, bool deepWanted) {
  if (setjmp(png_jmpbuf(state->png))) return false;
  png_set_read_fn(state->png, state, ReadFromMemory);
  SetLibraryLimits(state->png, state->length);
  png_read_info(state->png, state->info);
  int bitDepth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(state->png, state->info, &header->width, &header->height, &bitDepth, &colourType, &interlace,
               nullptr, nullptr);
  header->bitDepth = bitDepth;
  const bool hasTrns = png_get_valid(state->png, state->info, PNG_INFO_tRNS) != 0;
  if (colourType == PNG_COLOR_TYPE_RGB_ALPHA ||
      (hasTrns && (colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_PALETTE))) {
    header->originalDepth = 32;
  } else if (colourType == PNG_COLOR_TYPE_RGB) {
    header->originalDepth = 24;
  } else {
    header->originalDepth = bitDepth;
  }
  if (hasTrns) png_set_tRNS_to_alpha(state->png);
  const bool grey = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
  if (deepWanted && colourType != PNG_COLOR_TYPE_PALETTE && (bitDepth == 16 || grey)) {
    // Grey of 8 bits or fewer stays grey: widened to 16-bit words here,
    // written at 8 bits again.
    if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(state->png);
    if (bitDepth < 16) png_set_expand_16(state->png);
    if (std::endian::native == std::endian::little) png_set_swap(state->png);
    state->passes = png_set_interlace_handling(state->png);
    png_read_update_info(state->png, state->info);
    header->colourType = png_get_color_type(state->png, state->info);
    header->sourceDepth = png_get_bit_depth(state->png, state->info);
    header->channels = png_get_channels(state->png, state->info);
    return true;
  }
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(state->png);
  if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(state->png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(state->png);
  png_set_packing(state->png);
  // 16-bit samples rounded to the nearest 8-bit level, not cut.
  png_set_scale_16(state->png);
  state->passes = png_set_interlace_handling(state->png);
  png_set_bgr(state->png);
  png_read_update_info(state->png, state->info);
  header->colourType = png_get_color_type(state->png, state->info);
  header->sourceDepth = png_get_bit_depth(state->png, state->info);
  return true;
}

// Deep rows, top row first, `rowBytes` apart.
bool ReadDeepRows(PngState* state, std::uint8_t* rows, std::size_t rowBytes) {
  if (setjmp(png_jmpbuf(state->png))) return false;
  for (int pass = 0; pass < state->passes; ++pass)
    for (int y = 0; y < state->height; ++y) png_read_row(state->png, rows + static_cast<std::size_t>(y) * rowBytes, nullptr);
  return true;
}

bool ReadRows(PngState* state, std::uint8_t* pixels, int pitch) {
  if (setjmp(png_jmpbuf(state->png))) return false;
  for (int pass = 0; pass < state->passes; ++pass) {
    for (int y = 0; y < state->height; ++y) {
      // The first picture row is the last memory row.
      png_read_row(state->png, pixels + static_cast<std::ptrdiff_t>(state->height - 1 - y) * pitch, nullptr);
    }
  }
  return true;
}

int Check(DecoderContext& context) {
  lastDecodeWasFast = false;
  const ByteView source = context.Source();
  if (source.size() < 8 || png_sig_cmp(source.data(), 0, 8) != 0) return 0;
  // Every chunk's length against the bytes in hand, before libpng sizes a
  // buffer from any of them. libpng reads no further than the picture data,
  // so an end cut off after it still gives the whole picture.
  std::optional<std::string> cutEnd = PngEndCutOff(source);
  if (!cutEnd && !WalkPngChunks(source, [](const PngChunk&) { return true; })) return 0;
  if (cutEnd) ClearFailure();  // the walk's "truncated" is only a warning now
  // An animation: composed frame by frame when every frame is taken, else
  // the still picture as before, its frames counted for the report.
  std::optional<ApngPlan> animation = PlanApng(source);
  std::int32_t frames = 1;
  if (animation && animation->frames.size() >= 2) {
    const std::string dropped = animation->dropped;
    if (context.animationWanted) {
      if (!StartApng(context, std::move(*animation))) {
        SetFailure(FailureKind::Corrupt, "APNG header");
        return 0;
      }
      ReadPngFacts(source, context.facts);
      if (!dropped.empty()) context.facts.loadWarning = "APNG: " + dropped + "; the frames before it are kept";
      return 1;
    }
    frames = static_cast<std::int32_t>(animation->frames.size());
  }
  std::unique_ptr<PngState> state(new (std::nothrow) PngState);
  if (!state) return 0;
  if (cutEnd) state->cutEnd = "PNG: " + *cutEnd;
  state->bytes = source.data();
  state->length = source.size();
  state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), OnError, OnWarning);
  if (state->png) state->info = png_create_info_struct(state->png);
  Header header;
  if (!state->info || !ReadHeader(state.get(), &header, context.deepWanted)) {
    SetFailure(FailureKind::Corrupt, std::string("PNG header: ") + (state->message[0] ? state->message : "unreadable"));
    return 0;
  }
  state->height = static_cast<int>(header.height);
  if (header.sourceDepth == 16) {
    if (header.channels < 1 || header.channels > 4) {
      SetFailure(FailureKind::Unsupported, "PNG of " + std::to_string(header.channels) + " channels");
      return 0;
    }
    context.width = static_cast<std::int32_t>(header.width);
    context.height = static_cast<std::int32_t>(header.height);
    context.depth = header.channels % 2 == 0 ? 32 : 24;
    context.originalDepth = header.originalDepth;
    context.deepChannels = header.channels;
    // An sBIT chunk's fewer bits are not taken at their word: writers shift
    // the samples up rather than scale them, so all 16 are kept as they are.
    context.deepBits = header.bitDepth == 16 ? 16 : 8;
    state->context = &context;
    context.state = std::move(state);
    ReadPngFacts(source, context.facts);
    return 1;
  }
  // Every transform above ends in 8-bit BGR or BGRA.
  if (header.sourceDepth != 8 ||
      (header.colourType != PNG_COLOR_TYPE_RGB && header.colourType != PNG_COLOR_TYPE_RGB_ALPHA)) {
    SetFailure(FailureKind::Unsupported, "PNG rows not in RGB(A)");
    return 0;
  }
  state->height = static_cast<int>(header.height);
  context.width = static_cast<std::int32_t>(header.width);
  context.height = static_cast<std::int32_t>(header.height);
  context.depth = header.colourType == PNG_COLOR_TYPE_RGB ? 24 : 32;
  context.originalDepth = header.originalDepth;
  // libpng has read the header all the same: the answer of the check is its
  // answer, and its path is there when the fast one gives up.
  if (fastPathAllowed) {
    std::optional<PngFastPlan> plan = PlanPngFastPath(source);
    if (plan && plan->depth == context.depth)
      state->fast.reset(new (std::nothrow) PngFastPlan(std::move(*plan)));
  }
  state->context = &context;
  context.state = std::move(state);
  context.frameCount = frames;
  ReadPngFacts(source, context.facts);
  if (header.bitDepth == 16) context.facts.sourceBits = 16;
  return 1;
}

int DecodeDeep(DecoderContext& context, DeepPicture& picture) {
  auto* state = context.State<PngState>();
  if (!state) return 0;
  if (!ReadDeepRows(state, picture.data.get(), static_cast<std::size_t>(picture.RowSamples()) * 2)) {
    SetFailure(FailureKind::Corrupt, std::string("PNG: ") + (state->message[0] ? state->message : "unreadable"));
    return 0;
  }
  if (!state->cutEnd.empty()) context.facts.loadWarning = state->cutEnd;
  return 1;
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  auto* state = context.State<PngState>();
  if (!state) return DecodeApngFrame(context, pixels, pitch);
  // Every row is in hand once either path has read them all.
  const auto done = [&] {
    if (!state->cutEnd.empty()) context.facts.loadWarning = state->cutEnd;
    return 1;
  };
  if (state->fast) {
    // Both paths read the file front to back and give it back as they go.
    const PngGiveBack giveBack = [state](const std::uint8_t* firstNeeded) {
      state->context->DoneWithSourceBefore(static_cast<std::size_t>(firstNeeded - state->bytes));
    };
    std::string message;
    const PngFastResult result = DecodePngFastPath(*state->fast, pixels, pitch, giveBack, message);
    lastDecodeWasFast = result != PngFastResult::LeftToLibrary;
    if (result == PngFastResult::Done) return done();
    if (result == PngFastResult::Failed) {
      SetFailure(message.find("memory") != std::string::npos ? FailureKind::OutOfMemory : FailureKind::Corrupt,
                 "PNG: " + message);
      return 0;
    }
  }
  // libpng rewrites every row the fast path may have begun.
  if (!ReadRows(state, pixels, pitch)) {
    const std::string message = state->message[0] ? state->message : "unreadable";
    if (message.find("memory") != std::string::npos) {
      SetFailure(FailureKind::OutOfMemory, "PNG of " + std::to_string(context.width) + " x " +
                                               std::to_string(context.height) + ": libpng: " + message);
    } else {
      SetFailure(FailureKind::Corrupt, "PNG: " + message);
    }
    return 0;
  }
  return done();
}

}  // namespace

void SetPngFastPathForTesting(bool enabled) { fastPathAllowed = enabled; }
bool LastPngDecodeWasFast() { return lastDecodeWasFast; }

void RegisterPngReader() {
  static bool registered = false;
  RegisterDecoderOnce(registered, {Check, Decode, ReleaseReaderState, kIdPng, DecodeDeep});
}

}  // namespace rastello
