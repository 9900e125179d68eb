#include "readers/heif.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/heif_library.h"
#include "readers/file_type_box.h"
#include "readers/library_rows.h"
#include "core/codec.h"
#include "core/colour_profile.h"
#include "core/deep_picture.h"
#include "core/exif.h"
#include "core/failure.h"
#include "core/image.h"

namespace rastello {
namespace {

struct HeifState final : ReaderState {
  heif_context* context = nullptr;
  heif_image_handle* handle = nullptr;
  int bits = 8;
  bool grey = false;  // monochrome, read as grey where deep samples are wanted

  ~HeifState() override {
    if (handle) heif_image_handle_release(handle);
    if (context) heif_context_free(context);
  }
};

struct ImageRelease {
  heif_image* image = nullptr;
  ~ImageRelease() {
    if (image) heif_image_release(image);
  }
};

struct OptionsRelease {
  heif_decoding_options* options = nullptr;
  ~OptionsRelease() {
    if (options) heif_decoding_options_free(options);
  }
};

void RecordHeifFailure(const char* step, const heif_error& error) {
  FailureKind kind = FailureKind::Corrupt;
  if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype ||
      error.code == heif_error_Plugin_loading_error)
    kind = FailureKind::Unsupported;
  else if (error.code == heif_error_Memory_allocation_error)
    kind = FailureKind::OutOfMemory;
  else if (error.subcode == heif_suberror_End_of_data)
    kind = FailureKind::Truncated;
  else if (error.subcode == heif_suberror_Security_limit_exceeded)
    kind = FailureKind::TooLarge;
  SetFailure(kind, std::string("HEIF ") + step + ": " + (error.message ? error.message : "error"));
}

// The first metadata item of a type (and content type, when given).
std::vector<std::uint8_t> MetadataItem(const heif_image_handle* handle, const char* type, const char* content) {
  std::vector<std::uint8_t> bytes;
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
  if (count < 1) return bytes;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
  for (int i = 0; i < listed && i < count; ++i) {
    const heif_item_id id = ids[static_cast<std::size_t>(i)];
    const char* kind = heif_image_handle_get_metadata_content_type(handle, id);
    if (content && (!kind || std::strcmp(kind, content) != 0)) continue;
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size == 0 || size > kMaxMetadataBytes) continue;
    bytes.resize(size);
    if (heif_image_handle_get_metadata(handle, id, bytes.data()).code == heif_error_Ok) return bytes;
    bytes.clear();
  }
  return bytes;
}

// Profile (colr prof, or one made from colr nclx), EXIF and XMP. The
// orientation stays 1: the library applies irot and imir, and an EXIF
// orientation beside them is not applied a second time.
void ReadFacts(const heif_image_handle* handle, PictureFacts& facts) {
  const std::size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
  if (iccSize > 0 && iccSize <= kMaxProfileBytes) {
    std::vector<std::uint8_t> icc(iccSize);
    if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) SetIccProfile(facts, icc);
  }
  heif_color_profile_nclx* nclx = nullptr;
  if (facts.iccProfile.empty() && heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok &&
      nclx)
    facts.iccProfile = ProfileFromCodePoints(nclx->color_primaries, nclx->transfer_characteristics);
  heif_nclx_color_profile_free(nclx);
  // The item starts with the offset of the TIFF header past its own field.
  const std::vector<std::uint8_t> exif = MetadataItem(handle, "Exif", nullptr);
  ByteReader r(exif);
  const std::uint32_t offset = r.U32be();
  r.Skip(offset);
  if (!r.Truncated()) SetMetadata(facts.exif, ExifFromTiffHeader(r.Rest()));
  facts.xmp = MetadataItem(handle, "mime", "application/rdf+xml");
}

int Check(DecoderContext& context) {
  const ByteView b = context.Source();
  if (b.size() < 12) return 0;
  // HEIF files name an HEIF brand in their file type box; other files never
  // load libheif. AVIF files belong to the AVIF reader, tried before this
  // one: a file it refused fails with its reason, not with a second
  // decoder's. The library's own test looks at the major brand alone and
  // leaves "mif1" files undecided; the brands have decided here.
  if (!IsHeifFileType(b) || !HeifLoaded()) return 0;
  if (heif_check_filetype(b.data(), static_cast<int>(b.size())) == heif_filetype_no) return 0;
  std::unique_ptr<HeifState> state(new (std::nothrow) HeifState);
  if (!state) return 0;
  state->context = heif_context_alloc();
  if (!state->context) return 0;
  // The library refuses sides no Image can hold while it reads the header.
  heif_context_set_maximum_image_size_limit(state->context, kMaxImageSide);
  heif_context_set_max_decoding_threads(state->context, 0);
  heif_error error = heif_context_read_from_memory_without_copy(state->context, b.data(), b.size(), nullptr);
  if (error.code == heif_error_Ok) error = heif_context_get_primary_image_handle(state->context, &state->handle);
  if (error.code != heif_error_Ok) {
    RecordHeifFailure("header", error);
    return 0;
  }
  // The decode allocates the coded picture, which a crop makes larger than
  // the one delivered: the pixel limit applies to that.
  // Every image item must say its size (ispe): without one the library
  // would let the coded stream's own claim size the decode.
  const int codedWidth = heif_image_handle_get_ispe_width(state->handle);
  const int codedHeight = heif_image_handle_get_ispe_height(state->handle);
  if (codedWidth <= 0 || codedHeight <= 0) {
    SetFailure(FailureKind::Corrupt, "HEIF image without its size (ispe)");
    return 0;
  }
  if (!PictureAllowed(codedWidth, codedHeight)) return 0;
  ReadFacts(state->handle, context.facts);
  const int bits = heif_image_handle_get_luma_bits_per_pixel(state->handle);
  state->bits = bits > 8 && bits <= 16 ? bits : 8;
  // The size with the transformations applied, as the decode delivers it.
  context.width = heif_image_handle_get_width(state->handle);
  context.height = heif_image_handle_get_height(state->handle);
  context.depth = heif_image_handle_has_alpha_channel(state->handle) ? 32 : 24;
  context.originalDepth = context.depth;
  if (state->bits > 8) context.facts.sourceBits = state->bits;
  // A monochrome picture (one channel, as its pixi says) stays grey, at any
  // bits; colour comes deep only above 8.
  const std::optional<PrimaryItemShape> shape = ReadPrimaryItemShape(b);
  state->grey = context.deepWanted && shape && shape->channels == 1;
  if (context.deepWanted && (state->grey || state->bits > 8)) {
    context.deepChannels = (state->grey ? 1 : 3) + (context.depth == 32 ? 1 : 0);
    context.deepBits = state->bits;
  }
  context.state = std::move(state);
  return 1;
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  auto* state = context.State<HeifState>();
  if (!state) return 0;
  const bool alpha = context.depth == 32;
  const bool deep = state->bits > 8;
  const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  OptionsRelease options{heif_decoding_options_alloc()};
  if (options.options) options.options->strict_decoding = 1;
  ImageRelease image;
  const heif_error error = heif_decode_image(state->handle, &image.image, heif_colorspace_RGB, chroma, options.options);
  if (error.code != heif_error_Ok || !image.image) {
    RecordHeifFailure("data", error);
    return 0;
  }
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.image, heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.image, heif_channel_interleaved);
  const int height = heif_image_get_height(image.image, heif_channel_interleaved);
  const int bits = heif_image_get_bits_per_pixel_range(image.image, heif_channel_interleaved);
  const std::int64_t rowBytes = std::int64_t{width} * (alpha ? 4 : 3) * (deep ? 2 : 1);
  if (!plane || stride <= 0 || width != context.width || height != context.height || (deep && (bits <= 8 || bits > 16)) ||
      static_cast<std::int64_t>(stride) < rowBytes) {
    SetFailure(FailureKind::Corrupt, "HEIF picture differs from its header");
    return 0;
  }
  const LibraryRows rows{.data = plane, .stride = static_cast<std::size_t>(stride), .width = width,
                         .height = height, .channels = alpha ? 4 : 3, .bits = deep ? bits : 8, .blueFirst = false};
  PlaceRows(rows, RowPlacement{}, pixels, pitch, context.depth);
  return 1;
}

// A monochrome picture's grey (and alpha) plane into the deep picture,
// each sample widened from the plane's bits to 16.
int DecodeGrey(const HeifState& state, DeepPicture& picture) {
  OptionsRelease options{heif_decoding_options_alloc()};
  if (options.options) options.options->strict_decoding = 1;
  ImageRelease image;
  // The library keeps monochrome as YCbCr with one plane that matters (it
  // converts to nothing called monochrome): its Y is the grey.
  const heif_error error =
      heif_decode_image(state.handle, &image.image, heif_colorspace_YCbCr, heif_chroma_monochrome, options.options);
  if (error.code != heif_error_Ok || !image.image) {
    RecordHeifFailure("data", error);
    return 0;
  }
  const int n = picture.channels;
  for (int c = 0; c < n; ++c) {
    const heif_channel channel = c == 0 ? heif_channel_Y : heif_channel_Alpha;
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.image, channel, &stride);
    const int width = heif_image_get_width(image.image, channel);
    const int height = heif_image_get_height(image.image, channel);
    const int bits = heif_image_get_bits_per_pixel_range(image.image, channel);
    const std::int64_t rowBytes = std::int64_t{width} * (bits > 8 ? 2 : 1);
    if (!plane || stride <= 0 || width != picture.width || height != picture.height || bits < 1 || bits > 16 ||
        static_cast<std::int64_t>(stride) < rowBytes) {
      SetFailure(FailureKind::Corrupt, "HEIF picture differs from its header");
      return 0;
    }
    if (c == 0) picture.significantBits = bits > 8 ? bits : 8;
    const std::uint32_t maxval = (std::uint32_t{1} << bits) - 1;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
      std::uint16_t* out = picture.Row(y) + c;
      for (int x = 0; x < width; ++x, out += n) {
        const std::uint32_t v = bits > 8 ? in[2 * x] | (std::uint32_t{in[2 * x + 1]} << 8) : in[x];
        *out = WidenSample(std::min(v, maxval), maxval);
      }
    }
  }
  return 1;
}

// The deep picture: the library's RGB(A) words, each widened from the
// file's bits to 16; a monochrome picture's grey plane.
int DecodeDeep(DecoderContext& context, DeepPicture& picture) {
  auto* state = context.State<HeifState>();
  if (!state || picture.width != context.width || picture.height != context.height) return 0;
  if (state->grey) return picture.IsGrey() ? DecodeGrey(*state, picture) : 0;
  if (state->bits <= 8) return 0;
  const bool alpha = picture.HasAlpha();
  OptionsRelease options{heif_decoding_options_alloc()};
  if (options.options) options.options->strict_decoding = 1;
  ImageRelease image;
  const heif_chroma chroma = alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
  const heif_error error = heif_decode_image(state->handle, &image.image, heif_colorspace_RGB, chroma, options.options);
  if (error.code != heif_error_Ok || !image.image) {
    RecordHeifFailure("data", error);
    return 0;
  }
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.image, heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.image, heif_channel_interleaved);
  const int height = heif_image_get_height(image.image, heif_channel_interleaved);
  const int bits = heif_image_get_bits_per_pixel_range(image.image, heif_channel_interleaved);
  const std::int64_t rowSamples = picture.RowSamples();
  if (!plane || stride <= 0 || width != picture.width || height != picture.height || bits <= 8 || bits > 16 ||
      static_cast<std::int64_t>(stride) < rowSamples * 2) {
    SetFailure(FailureKind::Corrupt, "HEIF picture differs from its header");
    return 0;
  }
  picture.significantBits = bits;
  const std::uint32_t maxval = (std::uint32_t{1} << bits) - 1;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    std::uint16_t* out = picture.Row(y);
    for (std::int64_t i = 0; i < rowSamples; ++i) {
      // Little-endian words, as the chroma asks for.
      const std::uint32_t v = in[2 * i] | (std::uint32_t{in[2 * i + 1]} << 8);
      out[i] = WidenSample(std::min(v, maxval), maxval);
    }
  }
  return 1;
}

}  // namespace

void RegisterHeifReader() {
  static bool registered = false;
  RegisterDecoderOnce(registered, {Check, Decode, ReleaseReaderState, kIdHeif, DecodeDeep});
}

}  // namespace rastello
