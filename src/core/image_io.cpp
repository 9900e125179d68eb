// Loading and saving through the registries.
#include <limits>

#include "core/codec.h"
#include "core/deep_picture.h"
#include "core/failure.h"
#include "core/file_io.h"
#include "core/flatten.h"
#include "core/frame_source.h"
#include "core/image.h"
#include "core/safe_output.h"

namespace rastello {
namespace {


// Runs cleanup on every path once a reader has recognised the source; the
// state goes with it, so nothing of this load outlives it on the thread.
struct CleanupGuard {
  DecoderContext& context;
  ~CleanupGuard() {
    if (context.decoder && context.decoder->cleanup) context.decoder->cleanup(context);
    context.state.reset();
  }
};

}  // namespace

std::int64_t ImageTable::LoadImageFile(std::int64_t number, const std::string& path) {
  ClearFailure();
  std::optional<SourceFile> file = SourceFile::Read(path);
  if (!file) return 0;  // the number stays as it was
  return DecodeSource(number, file->data(), static_cast<std::int64_t>(file->size()), SourceFile::Discard, &*file);
}

std::int64_t ImageTable::DecodeImageMemory(std::int64_t number, const std::uint8_t* bytes, std::int64_t length) {
  return DecodeSource(number, bytes, length, nullptr, nullptr);
}

std::int64_t ImageTable::DecodeSource(std::int64_t number, const std::uint8_t* bytes, std::int64_t length,
                                      void (*discard)(void*, std::size_t), void* owner) {
  if (!Reserve(number)) return 0;
  if (length == 0) {
    SetFailure(FailureKind::Empty, "");
    return 0;
  }
  if (!bytes || length < 0 || length > std::numeric_limits<std::int32_t>::max()) {
    SetFailure(FailureKind::TooLarge, "source of " + std::to_string(length) + " bytes");
    return 0;
  }
  const ByteView source(bytes, static_cast<std::size_t>(length));
  auto image = std::make_shared<Image>();

  if (IsIconDirectory(source)) {
    IconMaker maker = CurrentIconMaker();
    std::unique_ptr<IconPicture> icon = maker ? maker(source) : nullptr;
    if (!icon) {
      SetFailure(FailureKind::Unsupported, maker ? "icon entry cannot be read" : "no icon reader");
      return 0;
    }
    image->width = static_cast<std::int16_t>(icon->width);
    image->height = static_cast<std::int16_t>(icon->height);
    image->depth = static_cast<std::int8_t>(icon->depth);
    image->originalDepth = image->depth;
    image->decoderId = kIdIcon;
    image->icon = std::move(icon);
    return Store(number, std::move(image));
  }

  DecoderContext& context = ThreadDecoderContext();
  context = DecoderContext{};
  context.sourceBytes = bytes;
  context.sourceLength = static_cast<std::int32_t>(length);
  context.fromMemory = 1;
  context.discardSource = discard;
  context.sourceOwner = owner;
  context.frameCount = 1;
  context.frameDelay = 0;
  context.codecThreads = CodecThreads();
  context.deepWanted = DeepSamplesWanted();
  context.pages = CurrentPageRequest();
  context.pageCount = 1;
  context.animationWanted = AnimationWanted();
  std::uint32_t decoderId = 0;
  for (const ImageDecoder& reader : Decoders()) {
    context.state.reset();
    if (reader.check && reader.check(context)) {
      context.decoder = &reader;
      decoderId = reader.id;
      break;
    }
  }
  if (!context.decoder) {
    context.state.reset();
    SetFailure(FailureKind::NoDecoder, "");
    return 0;
  }
  CleanupGuard cleanup{context};

  // Sides and the pixel limit, before any frame's memory is asked for.
  if (!PictureAllowed(context.width, context.height)) return 0;
  const int depth = context.depth == 32 ? 32 : 24;
  image->width = static_cast<std::int16_t>(context.width);
  image->height = static_cast<std::int16_t>(context.height);
  image->depth = static_cast<std::int8_t>(depth);
  image->originalDepth = static_cast<std::int8_t>(context.originalDepth);
  image->decoderId = decoderId;
  image->frameCount = context.frameCount;
  image->pageCount = context.pageCount;
  image->page = context.pages.page;
  image->loopCount = context.loopCount;
  // An animation to be written whole keeps its bytes (before a reader
  // gives any back) and is read again frame by frame at the save.
  if (context.frameCount >= 2 && AnimationWanted()) {
    image->animation = FrameSource::Make(source, *context.decoder, context.width, context.height, depth,
                                         context.frameCount, context.loopCount);
    if (!image->animation) return 0;
  }

  if (context.deepWanted && context.deepChannels > 0 && context.frameCount < 2 && context.decoder->decodeDeep) {
    std::unique_ptr<DeepPicture> deep =
        CreateDeepPicture(context.width, context.height, context.deepChannels, context.deepBits);
    if (!deep) return 0;
    if (!context.decoder->decodeDeep(context, *deep)) {
      if (LastFailure().kind == FailureKind::None) SetFailure(FailureKind::Corrupt, "decode failed");
      return 0;
    }
    context.facts.sourceBits = deep->significantBits;
    image->facts = std::move(context.facts);
    image->deep = std::move(deep);
    return Store(number, std::move(image));
  }

  auto decodeFrame = [&]() -> std::shared_ptr<Bitmap> {
    std::shared_ptr<Bitmap> bitmap = CreateBitmap(context.width, context.height, depth);
    if (!bitmap) return nullptr;
    if (!context.decoder->decode ||
        !context.decoder->decode(context, bitmap->data.get(), bitmap->pitch, kRowsBottomUp)) {
      SetFailure(FailureKind::Corrupt, "decode failed");
      return nullptr;
    }
    return bitmap;
  };

  // Only the first frame is decoded here. The others are counted; an
  // output that takes every frame reads them again through the animation,
  // one at a time.
  image->bitmap = decodeFrame();
  image->frameDelay = context.frameDelay;
  if (image->animation) image->animation->KeepFacts(context.facts);
  image->facts = std::move(context.facts);
  if (!image->bitmap) return 0;
  return Store(number, std::move(image));
}

namespace {

// The packed options as settings. Each bit has one meaning per kind of
// writer, and every writer reads only the settings that apply to it, so
// they are unpacked alike for all: 0x200 is the palette of least error for
// the palette depths and lossless for the formats that take a quality.
EncodeSettings UnpackOptions(int options, int depth) {
  EncodeSettings settings;
  settings.depth = depth;
  // The quality is the rest of the value, as given: JPEG clamps it to
  // 0-10, JPEG 2000 takes any other value as its ratio.
  settings.quality = options & ~kSmallerFiles;
  settings.dither = (options & kOptionDither) != 0;
  settings.palette = (options & kOptionBestPalette) != 0 ? PaletteMethod::Quality : PaletteMethod::Learned;
  settings.lossless = (options & kEncodeLossless) != 0;
  settings.smallerFiles = (options & kSmallerFiles) != 0;
  return settings;
}

// A deep picture through the writer's deep entry, without its alpha unless
// depth 32 is asked for (flattened onto white, as 8-bit pictures are); a
// writer without one, or a palette depth, gets the 8-bit picture, each
// sample rounded.
int EncodeDeep(const Image& image, std::uint32_t encoderId, EncodeSettings settings, ByteSink& sink) {
  if (settings.depth == -1) settings.depth = image.originalDepth;
  const ImageEncoder* writer = nullptr;
  for (const ImageEncoder& e : Encoders()) {
    if (e.id == encoderId) {
      writer = &e;
      break;
    }
  }
  if (!writer || !writer->encodeDeep || settings.depth <= 8) {
    std::unique_ptr<Bitmap> reduced = ReduceToBitmap(*image.deep);
    if (!reduced) return 0;
    EncodeRequest request{.pixels = reduced->View(), .settings = settings, .facts = &image.facts, .sink = sink};
    return rastello::EncodeImage(encoderId, request);
  }
  std::shared_ptr<const DeepPicture> deep = image.deep;
  if (deep->HasAlpha() && settings.depth != 32) deep = FlattenDeep(*deep, Rgb(255, 255, 255));
  if (!deep) return 0;
  const DeepView view = deep->View();
  const EncodeRequest request{.pixels = {}, .settings = settings, .facts = &image.facts, .sink = sink, .deep = &view};
  return writer->encodeDeep(request);
}

}  // namespace

int ImageTable::SaveImageFile(std::int64_t number, const std::string& path, std::uint32_t encoderId, int options,
                              int depth) {
  ClearFailure();
  if (path.empty()) return 0;
  OutputFileSink out(path);
  return EncodeImage(number, encoderId, UnpackOptions(options, depth), out) && out.Commit() ? 1 : 0;
}

int ImageTable::EncodeImage(std::int64_t number, std::uint32_t encoderId, const EncodeSettings& settings,
                            ByteSink& sink, FrameFeed* frames) {
  std::shared_ptr<Image> image = Get(number);
  if (!image) {
    SetFailure(FailureKind::Io, "no picture to save");
    return 0;
  }
  if (image->deep) return EncodeDeep(*image, encoderId, settings, sink);
  if (!image->bitmap) {
    SetFailure(FailureKind::Unsupported, "an icon image cannot be saved");
    return 0;
  }
  EncodeRequest request{.pixels = image->bitmap->View(), .settings = settings, .facts = &image->facts, .sink = sink,
                        .frames = frames};
  if (request.settings.depth == -1) request.settings.depth = image->originalDepth;
  return rastello::EncodeImage(encoderId, request);
}

}  // namespace rastello
