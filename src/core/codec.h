#pragma once
// Reader and writer plug-ins, their registries and the per-thread decoding
// record. The registries are filled once at start-up and only read after.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "core/byte_reader.h"
#include "core/colour_reducer.h"
#include "core/encode_request.h"
#include "core/image.h"

namespace rastello {

// Row flag: rows are bottom-up in memory. The core always passes it.
inline constexpr int kRowsBottomUp = 2;

// SaveImageFile's options, bits packed into one number; the save unpacks
// them into EncodeSettings and no writer sees them. The rest of the value
// is the quality.
inline constexpr int kOptionDither = kDiffuseErrors;     // palette depths: diffuse errors
inline constexpr int kOptionBestPalette = kBestPalette;  // palette depths: the palette of least error
inline constexpr int kEncodeLossless = 0x200;     // formats that take a quality: the exact pixels
// The same pixels in fewer bytes, at some cost in time (PNG: adaptive row
// filters; JPEG: Huffman tables made for the picture).
inline constexpr int kSmallerFiles = 0x1000;

struct ImageDecoder;

// What loads on this thread ask of sources with pages (multipage TIFF, PDF)
// and of drawn ones (PDF, SVG): the page, counted from 0; the resolution
// drawings are made at; and, for vector drawings, the size to draw straight
// at for the drawing's own size at that resolution (empty: that size).
inline constexpr int kDefaultDpi = 150;
struct PageRequest {
  int page = 0;
  int dpi = kDefaultDpi;
  // The output keeps alpha: a drawing whose paper is white otherwise is
  // then drawn with its paper transparent.
  bool alpha = false;
  std::function<std::pair<int, int>(int width, int height)> drawSize;
};
const PageRequest& CurrentPageRequest();
class PageRequestScope {
 public:
  explicit PageRequestScope(PageRequest request);
  ~PageRequestScope();
  PageRequestScope(const PageRequestScope&) = delete;
  PageRequestScope& operator=(const PageRequestScope&) = delete;

 private:
  PageRequest saved_;
};

// What a reader keeps between its check, decode and cleanup: each reader
// derives its own type, whose destructor releases what it holds. Never
// copied: it owns library handles.
struct ReaderState {
  ReaderState() = default;
  ReaderState(const ReaderState&) = delete;
  ReaderState& operator=(const ReaderState&) = delete;
  virtual ~ReaderState() = default;
};

// What a reader works on while one source is decoded; one per thread.
struct DecoderContext {
  const ImageDecoder* decoder = nullptr;
  const std::uint8_t* sourceBytes = nullptr;
  std::int32_t sourceLength = 0;
  std::int32_t fromMemory = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t depth = 0;  // 24 or 32: the depth of the Image to create
  // The reader's own state between check, decode and cleanup; emptied
  // before each reader's check and after its cleanup.
  std::unique_ptr<ReaderState> state;
  std::int32_t originalDepth = 0;
  std::int32_t frameCount = 1;
  std::int32_t frameDelay = 0;  // ms, for the frame just decoded
  // The page asked for (CurrentPageRequest() at the load's start), and the
  // pages the source has: a reader of paged sources sets the count in its
  // check, and fails there when the page asked for is beyond it.
  PageRequest pages;
  std::int32_t pageCount = 1;
  std::int32_t loopCount = 0;   // an animation's plays, set by the check: 0 for ever
  // The load reads every frame again for an output that animates: a reader
  // whose first frame alone reads differently (an animated PNG's) then
  // composes them all.
  bool animationWanted = false;
  // Threads the reader's library may use for this source (the table's
  // share of spare cores); the pixels stay the same.
  int codecThreads = 1;
  // Profile, metadata and orientation the reader found; the image keeps them.
  PictureFacts facts;
  // The load takes deep pictures (DeepSamplesWanted()). A reader with a
  // deep entry that has more than 8 bits a channel to give then sets
  // deepChannels (1..4) and deepBits in its check; decodeDeep fills the
  // picture in place of decode. Single pictures only.
  bool deepWanted = false;
  int deepChannels = 0;
  int deepBits = 16;

  // Set when the source is a file read for this load alone: a reader that
  // reads it front to back says how far it is done with it, and the pages
  // below go back to the system (reading them again yields zeros).
  void (*discardSource)(void* owner, std::size_t offset) = nullptr;
  void* sourceOwner = nullptr;

  ByteView Source() const {
    return sourceBytes ? ByteView(sourceBytes, static_cast<std::size_t>(sourceLength)) : ByteView();
  }
  void DoneWithSourceBefore(std::size_t offset) const {
    if (discardSource) discardSource(sourceOwner, offset);
  }
  // The state as the reader's own type: null when there is none, or when
  // it is another reader's.
  template <typename T>
  T* State() const {
    return dynamic_cast<T*>(state.get());
  }
};

// The calling thread's context (made zero-filled on first use).
DecoderContext& ThreadDecoderContext();

struct ImageDecoder {
  // Non-zero when the reader recognises the source; sets width, height,
  // depth, original depth (and frame count above 1). Releases what it took
  // when it answers 0.
  int (*check)(DecoderContext& context) = nullptr;
  // Fills one frame's rows; flags kRowsBottomUp. Called once per frame.
  int (*decode)(DecoderContext& context, std::uint8_t* pixels, int pitch, int flags) = nullptr;
  // Releases what check and decode kept; not called when check failed.
  void (*cleanup)(DecoderContext& context) = nullptr;
  std::uint32_t id = 0;
  // Fills a deep picture of the size, channels and bits the check set.
  int (*decodeDeep)(DecoderContext& context, DeepPicture& picture) = nullptr;
};

// The cleanup of a reader whose state releases all it holds: drops it.
void ReleaseReaderState(DecoderContext& context);

// A writer's entry: encodes the request's pixels (3 bytes a pixel for
// encode24, 4 for encode32) into its sink. Answers 1 when every byte went
// to the sink, 0 otherwise (with the reason recorded); the caller then
// commits or drops what the sink holds.
using EncodeFunction = int (*)(const EncodeRequest& request);

struct ImageEncoder {
  std::uint32_t id = 0;
  EncodeFunction encode24 = nullptr;
  EncodeFunction encode32 = nullptr;  // may be absent
  // Writes request.deep (16-bit samples, 1..4 channels); absent for
  // writers that keep 8 bits a channel.
  EncodeFunction encodeDeep = nullptr;
  // encode32 takes the palette depths too, keeping a transparent entry
  // (GIF) in place of flattening onto white.
  bool alphaAtPaletteDepths = false;
  // Writes every frame of request.frames when it is set.
  bool animates = false;
};

inline constexpr int kMaxRegistryEntries = 32;

void ResetDecoders();  // empties the reader registry
bool RegisterDecoder(const ImageDecoder& entry);  // false when full
bool RegisterEncoder(const ImageEncoder& entry);
// Guarded registration: each entry keeps a flag of its own, so calling its
// registration again registers nothing.
inline bool RegisterDecoderOnce(bool& guard, const ImageDecoder& entry) {
  if (guard) return false;
  guard = true;
  return RegisterDecoder(entry);
}
inline bool RegisterEncoderOnce(bool& guard, const ImageEncoder& entry) {
  if (guard) return false;
  guard = true;
  return RegisterEncoder(entry);
}
std::span<const ImageDecoder> Decoders();
std::span<const ImageEncoder> Encoders();

// Icon files are recognised ahead of the registry. The icon maker turns the
// whole file (an icon directory) into a picture of its chosen entry, or
// answers null. Until one is installed, icon files fail to load.
using IconMaker = std::unique_ptr<IconPicture> (*)(ByteView file);
void SetIconMaker(IconMaker maker);
IconMaker CurrentIconMaker();
// The 16-bit words at 0 and 2 are 0 and 1 (cursor files, type 2, are not icons).
bool IsIconDirectory(ByteView bytes);

// The save dispatch: depth check, writer look-up by id, flattening onto
// white where the writer takes no alpha or another depth is asked for. The
// request's pixels are the image's rows (3 or 4 bytes a pixel); its depth
// is the one asked for (-1 is not resolved here).
int EncodeImage(std::uint32_t encoderId, const EncodeRequest& request);

// Flattens 32-bit rows onto white into a new 24-bit block of pitch
// PitchFor(width, 24); null when it cannot be allocated.
std::unique_ptr<std::uint8_t[]> FlattenOntoWhite(const std::uint8_t* pixels, int width, int height, int pitch);

}  // namespace rastello
