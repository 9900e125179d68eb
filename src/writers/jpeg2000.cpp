#include "writers/jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/codec.h"
#include "core/failure.h"
#include "core/image.h"
#include "writers/packed_rows.h"

namespace rastello {
namespace {

constexpr OPJ_SIZE_T kStreamBuffer = 1048576;

std::atomic<std::int64_t> gStreamLimit{-1};

// The codestream is built in memory (the encoder seeks back to patch
// lengths) and handed to the sink in one go once it is complete.
struct MemoryStream {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  std::size_t position = 0;
  bool outOfMemory = false;  // a failed growth, so the encoder's failure is named for what it is

  MemoryStream() = default;
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() { std::free(data); }

  bool Reserve(std::size_t needed) {
    if (needed <= capacity) return true;
    std::size_t grown = capacity ? capacity : kStreamBuffer;
    while (grown < needed) grown *= 2;
    const std::int64_t limit = gStreamLimit.load();
    void* bigger = limit >= 0 && grown > static_cast<std::uint64_t>(limit) ? nullptr : std::realloc(data, grown);
    if (!bigger) {
      outOfMemory = true;
      return false;
    }
    data = static_cast<std::uint8_t*>(bigger);
    std::memset(data + capacity, 0, grown - capacity);
    capacity = grown;
    return true;
  }
};

OPJ_SIZE_T StreamWrite(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (!m->Reserve(m->position + bytes)) return static_cast<OPJ_SIZE_T>(-1);
  std::memcpy(m->data + m->position, buffer, bytes);
  m->position += bytes;
  if (m->position > m->size) m->size = m->position;
  return bytes;
}

OPJ_OFF_T StreamSkip(OPJ_OFF_T bytes, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (bytes < 0 && static_cast<std::size_t>(-bytes) > m->position) return -1;
  const std::size_t target = m->position + static_cast<std::size_t>(bytes);
  if (!m->Reserve(target)) return -1;
  m->position = target;
  if (m->position > m->size) m->size = m->position;
  return bytes;
}

OPJ_BOOL StreamSeek(OPJ_OFF_T offset, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (offset < 0 || !m->Reserve(static_cast<std::size_t>(offset))) return OPJ_FALSE;
  m->position = static_cast<std::size_t>(offset);
  if (m->position > m->size) m->size = m->position;
  return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

// The library says why it stopped only in its messages; an allocation that
// failed inside it is told apart from other failures by its words.
void NoteError(const char* message, void* user) {
  if (message && (std::strstr(message, "memory") || std::strstr(message, "Memory")))
    *static_cast<bool*>(user) = true;
}

// Owners of the library objects.
struct CodecCloser {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct ImageCloser {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
struct StreamCloser {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};

// Components of `precision` bits (red, green, blue, alpha; or grey and
// alpha), rows top first, filled by `fill` into the library's samples.
template <typename Fill>
bool EncodeCodestream(int width, int height, int components, int precision, const EncodeSettings& settings,
                      MemoryStream& memory, Fill&& fill) {
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_numlayers = 1;
  parameters.cp_disto_alloc = 1;
  // Lossless: the reversible 5/3 wavelet (the library's default) with no
  // rate to cut the code blocks down to, so every sample comes back.
  parameters.irreversible = 0;
  parameters.tcp_rates[0] = settings.lossless ? 0.0f : J2kCompressionRatio(settings.quality);
  // Smaller files: the colour transform decorrelates red, green and blue
  // (alpha passes by it): on photos smaller lossless files and mostly a
  // better picture at the same ratio. Off by default, so earlier outputs
  // keep their bytes.
  if (settings.smallerFiles && components >= 3) parameters.tcp_mct = 1;
  const int threads = settings.codecThreads;
  // The library refuses more wavelet levels than the picture's smaller side
  // can be halved; small pictures get fewer, so they can be saved at all.
  const int smaller = std::min(width, height);
  while (parameters.numresolution > 1 && (1 << (parameters.numresolution - 1)) > smaller)
    --parameters.numresolution;

  std::unique_ptr<opj_codec_t, CodecCloser> codec(opj_create_compress(OPJ_CODEC_J2K));
  if (!codec) return false;

  opj_image_cmptparm_t componentParameters[4];
  std::memset(componentParameters, 0, sizeof componentParameters);
  for (int c = 0; c < components; ++c) {
    componentParameters[c].dx = static_cast<OPJ_UINT32>(parameters.subsampling_dx);
    componentParameters[c].dy = static_cast<OPJ_UINT32>(parameters.subsampling_dy);
    componentParameters[c].w = static_cast<OPJ_UINT32>(width);
    componentParameters[c].h = static_cast<OPJ_UINT32>(height);
    componentParameters[c].prec = static_cast<OPJ_UINT32>(precision);
    componentParameters[c].sgnd = 0;
  }
  std::unique_ptr<opj_image_t, ImageCloser> image(
      opj_image_create(static_cast<OPJ_UINT32>(components), componentParameters,
                       components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
  if (!image) {
    SetFailure(FailureKind::OutOfMemory, "JPEG 2000 image");
    return false;
  }
  image->x0 = static_cast<OPJ_UINT32>(parameters.image_offset_x0);
  image->y0 = static_cast<OPJ_UINT32>(parameters.image_offset_y0);
  image->x1 = image->x0 + static_cast<OPJ_UINT32>(width - 1) * componentParameters[0].dx + 1;
  image->y1 = image->y0 + static_cast<OPJ_UINT32>(height - 1) * componentParameters[0].dy + 1;

  fill(*image);

  opj_set_info_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  bool libraryOutOfMemory = false;
  opj_set_error_handler(codec.get(), NoteError, &libraryOutOfMemory);
  if (!opj_setup_encoder(codec.get(), &parameters, image.get())) {
    SetFailure(FailureKind::Unsupported, "JPEG 2000 encoder set-up");
    return false;
  }
  // The code blocks are encoded on several threads; the bytes stay the same.
  if (threads > 1) opj_codec_set_threads(codec.get(), threads);

  std::unique_ptr<opj_stream_t, StreamCloser> stream(opj_stream_create(kStreamBuffer, OPJ_FALSE));
  if (!stream) {
    SetFailure(FailureKind::OutOfMemory, "JPEG 2000 stream");
    return false;
  }
  opj_stream_set_user_data(stream.get(), &memory, nullptr);
  opj_stream_set_write_function(stream.get(), StreamWrite);
  opj_stream_set_skip_function(stream.get(), StreamSkip);
  opj_stream_set_seek_function(stream.get(), StreamSeek);

  if (!opj_start_compress(codec.get(), image.get(), stream.get()) || !opj_encode(codec.get(), stream.get()) ||
      !opj_end_compress(codec.get(), stream.get())) {
    if (memory.outOfMemory || libraryOutOfMemory)
      SetFailure(FailureKind::OutOfMemory, "JPEG 2000 encoder");
    else
      SetFailure(FailureKind::Io, "JPEG 2000 encoding failed");
    return false;
  }
  return true;
}

int J2kEncode(const EncodeRequest& request, int components) {
  if (!WritableRows("JPEG 2000", request.pixels, components)) return 0;
  if (!request.sink.Start()) return 0;
  MemoryStream memory;
  const PixelView& pixels = request.pixels;
  const int width = pixels.width;
  // Components red, green, blue (, alpha), rows top first.
  const auto fill = [&](opj_image_t& image) {
    static constexpr int kSourceByte[4] = {2, 1, 0, 3};
    for (int y = 0; y < pixels.height; ++y) {
      const std::uint8_t* s = pixels.TopRow(y);
      const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      for (int c = 0; c < components; ++c) {
        OPJ_INT32* d = image.comps[c].data + base;
        const std::uint8_t* p = s + kSourceByte[c];
        for (int x = 0; x < width; ++x, p += components) d[x] = *p;
      }
    }
  };
  if (!EncodeCodestream(width, pixels.height, components, 8, request.settings, memory, fill))
    return 0;
  return request.sink.Write(memory.data, memory.size) ? 1 : 0;
}

// Deep rows keep the source's own bits (8, 10, 12, ...), or all 16.
int J2kEncodeDeepRows(const EncodeRequest& request) {
  const DeepView* deep = request.deep;
  if (!deep || !deep->data || deep->channels < 1 || deep->channels > 4 || deep->width < 1 || deep->height < 1) {
    SetFailure(FailureKind::Unsupported, "JPEG 2000: no deep rows to write");
    return 0;
  }
  if (!request.sink.Start()) return 0;
  const int bits = deep->EightBit()                                           ? 8
                   : deep->significantBits > 8 && deep->significantBits < 16 ? deep->significantBits
                                                                             : 16;
  const std::uint32_t top = (1u << bits) - 1;
  const int n = deep->channels;
  const auto fill = [&](opj_image_t& image) {
    for (int y = 0; y < deep->height; ++y) {
      const std::uint16_t* s = deep->Row(y);
      const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(deep->width);
      for (int c = 0; c < n; ++c) {
        OPJ_INT32* d = image.comps[c].data + base;
        const std::uint16_t* p = s + c;
        if (bits == 16) {
          for (int x = 0; x < deep->width; ++x, p += n) d[x] = *p;
        } else {
          for (int x = 0; x < deep->width; ++x, p += n) d[x] = static_cast<OPJ_INT32>((*p * top + 32767) / 65535);
        }
      }
    }
  };
  MemoryStream memory;
  if (!EncodeCodestream(deep->width, deep->height, n, bits, request.settings, memory, fill))
    return 0;
  return request.sink.Write(memory.data, memory.size) ? 1 : 0;
}

}  // namespace

float J2kCompressionRatio(int quality) {
  static constexpr float kRatios[11] = {100, 30, 25, 20, 15, 14, 12, 10, 9, 7, 3};
  return quality >= 0 && quality <= 10 ? kRatios[quality] : static_cast<float>(quality);
}

int J2kEncode24(const EncodeRequest& request) { return J2kEncode(request, 3); }

int J2kEncode32(const EncodeRequest& request) { return J2kEncode(request, 4); }

int J2kEncodeDeep(const EncodeRequest& request) { return J2kEncodeDeepRows(request); }

void SetJpeg2000StreamLimitForTesting(std::int64_t bytes) { gStreamLimit.store(bytes); }

void RegisterJpeg2000Writer() {
  static bool registered = false;
  RegisterEncoderOnce(registered, ImageEncoder{kIdJpeg2000, J2kEncode24, J2kEncode32, J2kEncodeDeep});
}

}  // namespace rastello
