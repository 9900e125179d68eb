#pragma once
// The WebP, AVIF, HEIF and JPEG XL libraries used directly: their encoders
// make test fixtures, their decoders are the reference our results are held
// against. Pixels here are RGBA, 8 bits, top row first. Failures in the
// libraries end the test with an empty result.
#include <avif/avif.h>
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <libheif/heif.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace rastello::testing {

using Bytes8 = std::vector<std::uint8_t>;

struct Rgba {
  int width = 0, height = 0;
  Bytes8 pixels;  // width * 4 per row
  std::uint8_t* At(int x, int y) { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
  const std::uint8_t* At(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

// A picture with something in every corner, so a flip, turn or channel swap
// shows: red rising to the right, green down, blue from the pixel index.
inline Rgba Pattern(int width, int height, bool alpha, int seed = 0) {
  Rgba p{width, height, Bytes8(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* px = p.At(x, y);
      px[0] = static_cast<std::uint8_t>(width > 1 ? x * 255 / (width - 1) : 200);
      px[1] = static_cast<std::uint8_t>(height > 1 ? y * 255 / (height - 1) : 60);
      px[2] = static_cast<std::uint8_t>((x * 37 + y * 11 + seed * 50) & 0xFF);
      px[3] = alpha ? static_cast<std::uint8_t>(200 - (x + y) * 23 % 200) : 255;
    }
  return p;
}

inline Bytes8 Channels(const Rgba& p, int channels) {
  Bytes8 out;
  out.reserve(p.pixels.size());
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) out.insert(out.end(), &p.pixels[i], &p.pixels[i] + channels);
  return out;
}

// ---- WebP -------------------------------------------------------------------

inline Bytes8 EncodeWebp(const Rgba& p, bool alpha, bool lossless, float quality = 90) {
  std::uint8_t* out = nullptr;
  std::size_t size = 0;
  const Bytes8 samples = Channels(p, alpha ? 4 : 3);
  if (alpha)
    size = lossless ? WebPEncodeLosslessRGBA(samples.data(), p.width, p.height, p.width * 4, &out)
                    : WebPEncodeRGBA(samples.data(), p.width, p.height, p.width * 4, quality, &out);
  else
    size = lossless ? WebPEncodeLosslessRGB(samples.data(), p.width, p.height, p.width * 3, &out)
                    : WebPEncodeRGB(samples.data(), p.width, p.height, p.width * 3, quality, &out);
  Bytes8 bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

// Lossless frames of one size, each shown for 100 ms.
inline Bytes8 EncodeAnimatedWebp(const std::vector<Rgba>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(frames[0].width, frames[0].height, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (const Rgba& f : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = f.width;
    picture.height = f.height;
    WebPPictureImportRGBA(&picture, f.pixels.data(), f.width * 4);
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  Bytes8 bytes(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return bytes;
}

// The library's own decode; a first frame composed for animations.
inline Rgba DecodeWebp(const Bytes8& bytes) {
  Rgba p;
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  const WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) return p;
  WebPAnimInfo info;
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (WebPAnimDecoderGetInfo(decoder, &info) && WebPAnimDecoderGetNext(decoder, &frame, &timestamp)) {
    p.width = static_cast<int>(info.canvas_width);
    p.height = static_cast<int>(info.canvas_height);
    p.pixels.assign(frame, frame + static_cast<std::size_t>(p.width) * p.height * 4);
  }
  WebPAnimDecoderDelete(decoder);
  return p;
}

// ---- AVIF -------------------------------------------------------------------

struct AvifFixture {
  int depth = 8;
  bool alpha = false;
  bool lossless = false;  // 4:4:4, identity matrix, lossless quantizers
  int quarterTurns = -1;  // irot angle, -1 for none
  int mirrorMode = -1;    // imir mode, -1 for none
};

inline Bytes8 EncodeAvif(const Rgba& p, const AvifFixture& f) {
  avifImage* image = avifImageCreate(p.width, p.height, f.depth,
                                     f.lossless ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420);
  if (f.lossless) image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image);
  rgb.format = f.alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = 8;
  Bytes8 samples = Channels(p, f.alpha ? 4 : 3);
  rgb.pixels = samples.data();
  rgb.rowBytes = static_cast<std::uint32_t>(p.width * (f.alpha ? 4 : 3));
  if (avifImageRGBToYUV(image, &rgb) != AVIF_RESULT_OK) {
    avifImageDestroy(image);
    return {};
  }
  if (f.quarterTurns >= 0) {
    image->transformFlags |= AVIF_TRANSFORM_IROT;
    image->irot.angle = static_cast<std::uint8_t>(f.quarterTurns);
  }
  if (f.mirrorMode >= 0) {
    image->transformFlags |= AVIF_TRANSFORM_IMIR;
#if AVIF_VERSION_MAJOR >= 1
    image->imir.axis = static_cast<std::uint8_t>(f.mirrorMode);  // renamed from 1.0, same values
#else
    image->imir.mode = static_cast<std::uint8_t>(f.mirrorMode);
#endif
  }
  avifEncoder* encoder = avifEncoderCreate();
  encoder->speed = 10;
  const int q = f.lossless ? AVIF_QUANTIZER_LOSSLESS : 10;
  encoder->minQuantizer = encoder->maxQuantizer = q;
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = f.lossless ? AVIF_QUANTIZER_LOSSLESS : 10;
  avifRWData out = AVIF_DATA_EMPTY;
  Bytes8 bytes;
  if (avifEncoderWrite(encoder, image, &out) == AVIF_RESULT_OK) bytes.assign(out.data, out.data + out.size);
  avifRWDataFree(&out);
  avifEncoderDestroy(encoder);
  avifImageDestroy(image);
  return bytes;
}

// The library's own decode, without the rotation and mirror it leaves to
// its callers.
inline Rgba DecodeAvif(const Bytes8& bytes) {
  Rgba p;
  avifDecoder* decoder = avifDecoderCreate();
  avifImage* image = avifImageCreateEmpty();
  if (avifDecoderReadMemory(decoder, image, bytes.data(), bytes.size()) == AVIF_RESULT_OK) {
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    (void)avifRGBImageAllocatePixels(&rgb);  // a result only from 1.0
    if (rgb.pixels && avifImageYUVToRGB(image, &rgb) == AVIF_RESULT_OK) {
      p.width = static_cast<int>(rgb.width);
      p.height = static_cast<int>(rgb.height);
      for (int y = 0; y < p.height; ++y)
        p.pixels.insert(p.pixels.end(), rgb.pixels + static_cast<std::size_t>(y) * rgb.rowBytes,
                        rgb.pixels + static_cast<std::size_t>(y) * rgb.rowBytes + p.width * 4);
    }
    avifRGBImageFreePixels(&rgb);
  }
  avifImageDestroy(image);
  avifDecoderDestroy(decoder);
  return p;
}

// ---- HEIF -------------------------------------------------------------------

inline heif_error AppendHeif(heif_context*, const void* data, std::size_t size, void* user) {
  auto* out = static_cast<Bytes8*>(user);
  out->insert(out->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Whether this build's libheif can make HEIC fixtures (the Windows kit has
// no x265).
inline bool HaveHeicEncoder() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }
inline constexpr const char* kNoHeicEncoder = "this build's libheif has no HEVC encoder (x265) for the fixtures";

// HEVC through x265; `bits` 8 or 10. Empty without an encoder.
inline Bytes8 EncodeHeic(const Rgba& p, bool alpha, int bits = 8, int quality = 90) {
  if (!HaveHeicEncoder()) return {};
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
  heif_encoder_set_lossy_quality(encoder, quality);
  heif_image* image = nullptr;
  const heif_chroma chroma = bits > 8 ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                      : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image_create(p.width, p.height, heif_colorspace_RGB, chroma, &image);
  heif_image_add_plane(image, heif_channel_interleaved, p.width, p.height, bits);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  const int channels = alpha ? 4 : 3;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < channels; ++c) {
        const std::uint8_t v = p.At(x, y)[c];
        if (bits > 8) {
          const std::uint16_t wide = static_cast<std::uint16_t>((v * 1023 + 127) / 255);
          std::memcpy(plane + static_cast<std::size_t>(y) * stride + (x * channels + c) * 2, &wide, 2);
        } else {
          plane[static_cast<std::size_t>(y) * stride + x * channels + c] = v;
        }
      }
  Bytes8 bytes;
  if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok) {
    heif_writer writer{1, AppendHeif};
    heif_context_write(context, &writer, &bytes);
  }
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  return bytes;
}

inline Rgba DecodeHeif(const Bytes8& bytes) {
  Rgba p;
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  if (heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr).code == heif_error_Ok &&
      heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
      heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code ==
          heif_error_Ok) {
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    p.width = heif_image_get_width(image, heif_channel_interleaved);
    p.height = heif_image_get_height(image, heif_channel_interleaved);
    for (int y = 0; y < p.height; ++y)
      p.pixels.insert(p.pixels.end(), plane + static_cast<std::size_t>(y) * stride,
                      plane + static_cast<std::size_t>(y) * stride + p.width * 4);
  }
  if (image) heif_image_release(image);
  if (handle) heif_image_handle_release(handle);
  heif_context_free(context);
  return p;
}

// ---- JPEG XL ------------------------------------------------------------------

struct JxlFixture {
  bool alpha = false;
  bool lossless = true;
  bool container = false;
  JxlOrientation orientation = JXL_ORIENT_IDENTITY;
  float distance = 1.0f;
};

inline Bytes8 EncodeJxl(const Rgba& p, const JxlFixture& f) {
  JxlEncoder* encoder = JxlEncoderCreate(nullptr);
  JxlEncoderUseContainer(encoder, f.container ? JXL_TRUE : JXL_FALSE);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<std::uint32_t>(p.width);
  info.ysize = static_cast<std::uint32_t>(p.height);
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.alpha_bits = f.alpha ? 8 : 0;
  info.num_extra_channels = f.alpha ? 1 : 0;
  info.uses_original_profile = f.lossless ? JXL_TRUE : JXL_FALSE;
  info.orientation = f.orientation;
  JxlEncoderSetBasicInfo(encoder, &info);
  JxlColorEncoding colour;
  JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
  JxlEncoderSetColorEncoding(encoder, &colour);
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  if (f.lossless)
    JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  else
    JxlEncoderSetFrameDistance(settings, f.distance);
  JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 3);
  const int channels = f.alpha ? 4 : 3;
  const Bytes8 samples = Channels(p, channels);
  const JxlPixelFormat format{static_cast<std::uint32_t>(channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size());
  JxlEncoderCloseInput(encoder);
  Bytes8 bytes(4096);
  std::uint8_t* next = bytes.data();
  std::size_t available = bytes.size();
  JxlEncoderStatus status;
  while ((status = JxlEncoderProcessOutput(encoder, &next, &available)) == JXL_ENC_NEED_MORE_OUTPUT) {
    const std::size_t used = static_cast<std::size_t>(next - bytes.data());
    bytes.resize(bytes.size() * 2);
    next = bytes.data() + used;
    available = bytes.size() - used;
  }
  bytes.resize(status == JXL_ENC_SUCCESS ? static_cast<std::size_t>(next - bytes.data()) : 0);
  JxlEncoderDestroy(encoder);
  return bytes;
}

// The library's own decode with its defaults (orientation applied).
inline Rgba DecodeJxl(const Bytes8& bytes) {
  Rgba p;
  JxlDecoder* decoder = JxlDecoderCreate(nullptr);
  JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
  JxlDecoderSetInput(decoder, bytes.data(), bytes.size());
  JxlDecoderCloseInput(decoder);
  const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
    if (status == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info;
      JxlDecoderGetBasicInfo(decoder, &info);
      p.width = static_cast<int>(info.xsize);
      p.height = static_cast<int>(info.ysize);
      p.pixels.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      JxlDecoderSetImageOutBuffer(decoder, &format, p.pixels.data(), p.pixels.size());
    } else if (status == JXL_DEC_FULL_IMAGE) {
      break;
    } else {
      p = Rgba{};
      break;
    }
  }
  JxlDecoderDestroy(decoder);
  return p;
}

}  // namespace rastello::testing
