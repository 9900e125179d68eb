#include "core/codec.h"

#include <new>

#include "core/failure.h"
#include "core/flatten.h"
#include "core/thread_record.h"

namespace rastello {
namespace {

struct Registries {
  std::array<ImageDecoder, kMaxRegistryEntries> decoders{};
  int decoderCount = 0;
  std::array<ImageEncoder, kMaxRegistryEntries> encoders{};
  int encoderCount = 0;
  IconMaker iconMaker = nullptr;
};

Registries& registries() {
  static Registries r;
  return r;
}

}  // namespace

namespace {
// The request holds a function: a thread record, not a thread_local (see
// thread_record.h).
PageRequest& ThreadPageRequest() { return ThreadRecord<PageRequest>(); }
}  // namespace

const PageRequest& CurrentPageRequest() { return ThreadPageRequest(); }
PageRequestScope::PageRequestScope(PageRequest request) : saved_(std::move(ThreadPageRequest())) {
  ThreadPageRequest() = std::move(request);
}
PageRequestScope::~PageRequestScope() { ThreadPageRequest() = std::move(saved_); }

DecoderContext& ThreadDecoderContext() { return ThreadRecord<DecoderContext>(); }

void ReleaseReaderState(DecoderContext& context) { context.state.reset(); }

void ResetDecoders() { registries().decoderCount = 0; }

bool RegisterDecoder(const ImageDecoder& entry) {
  Registries& r = registries();
  if (r.decoderCount >= kMaxRegistryEntries) return false;
  r.decoders[static_cast<std::size_t>(r.decoderCount++)] = entry;
  return true;
}

bool RegisterEncoder(const ImageEncoder& entry) {
  Registries& r = registries();
  if (r.encoderCount >= kMaxRegistryEntries) return false;
  r.encoders[static_cast<std::size_t>(r.encoderCount++)] = entry;
  return true;
}

std::span<const ImageDecoder> Decoders() {
  const Registries& r = registries();
  return {r.decoders.data(), static_cast<std::size_t>(r.decoderCount)};
}

std::span<const ImageEncoder> Encoders() {
  const Registries& r = registries();
  return {r.encoders.data(), static_cast<std::size_t>(r.encoderCount)};
}

void SetIconMaker(IconMaker maker) { registries().iconMaker = maker; }
IconMaker CurrentIconMaker() { return registries().iconMaker; }

bool IsIconDirectory(ByteView bytes) {
  if (bytes.size() < 6 || PeekU16le(bytes, 0) != 0) return false;
  if (PeekU16le(bytes, 2) == 1) return true;
  // Cursors (type 2) share the layout, but 00 00 02 00 also begins many
  // TGA files: only a directory whose first entry holds a bitmap or a PNG
  // inside the file is taken for one.
  if (PeekU16le(bytes, 2) != 2) return false;
  const std::uint64_t count = PeekU16le(bytes, 4);
  if (count == 0 || 6 + 16 * count > bytes.size()) return false;
  const std::uint64_t size = PeekU32le(bytes, 14), offset = PeekU32le(bytes, 18);
  if (offset + size > bytes.size() || size < 8) return false;
  return PeekU32le(bytes, offset) == 40 ||
         (PeekU32le(bytes, offset) == 0x474E5089 && PeekU32le(bytes, offset + 4) == 0x0A1A0A0D);
}

std::unique_ptr<std::uint8_t[]> FlattenOntoWhite(const std::uint8_t* pixels, int width, int height, int pitch) {
  const std::int64_t outPitch = PitchFor(width, 24);
  std::unique_ptr<std::uint8_t[]> block(
      new (std::nothrow) std::uint8_t[static_cast<std::size_t>(outPitch * height)]);
  if (!block) {
    SetFailure(FailureKind::OutOfMemory, "flattening onto white");
    return nullptr;
  }
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* s = pixels + static_cast<std::int64_t>(row) * pitch;
    std::uint8_t* d = block.get() + static_cast<std::int64_t>(row) * outPitch;
    FlattenRow(s, width, Rgb(255, 255, 255), d);
    // Padding bytes: zero, so outputs never carry stale memory.
    for (std::int64_t p = 3 * std::int64_t{width}; p < outPitch; ++p)
      block[static_cast<std::size_t>(row * outPitch + p)] = 0;
  }
  return block;
}

int EncodeImage(std::uint32_t encoderId, const EncodeRequest& request) {
  const int depth = request.settings.depth;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 24 && depth != 32) {
    SetFailure(FailureKind::NoEncoder, "depth " + std::to_string(depth) + " not accepted");
    return 0;
  }
  const ImageEncoder* writer = nullptr;
  for (const ImageEncoder& e : Encoders()) {
    if (e.id == encoderId) {
      writer = &e;
      break;
    }
  }
  if (!writer) {
    SetFailure(FailureKind::NoEncoder, "no writer for this format");
    return 0;
  }
  const PixelView& pixels = request.pixels;
  if (pixels.bytesPerPixel == 4) {
    if (writer->encode32 && (depth == 32 || (writer->alphaAtPaletteDepths && depth <= 8)))
      return writer->encode32(request);
    if (!writer->encode24) return 0;
    std::unique_ptr<std::uint8_t[]> flat = FlattenOntoWhite(pixels.data, pixels.width, pixels.height, pixels.pitch);
    if (!flat) return 0;
    EncodeRequest flattened = request;
    flattened.pixels.data = flat.get();
    flattened.pixels.pitch = static_cast<int>(PitchFor(pixels.width, 24));
    flattened.pixels.bytesPerPixel = 3;
    return writer->encode24(flattened);
  }
  if (pixels.bytesPerPixel == 3 && writer->encode24) return writer->encode24(request);
  SetFailure(FailureKind::Unsupported, "image depth " + std::to_string(pixels.bytesPerPixel * 8));
  return 0;
}

}  // namespace rastello
