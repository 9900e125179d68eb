#include "readers/svg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "core/codec.h"
#include "core/failure.h"
#include "core/image.h"

#ifdef RASTELLO_HAS_SVG
#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>
#endif

namespace rastello {
namespace {

#ifdef RASTELLO_HAS_SVG

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
  void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

struct SvgState final : ReaderState {
  std::unique_ptr<RsvgHandle, ObjectUnref> handle;
};

std::string ErrorText(GError* error, std::string_view otherwise) {
  return error && error->message ? std::string(error->message) : std::string(otherwise);
}

// A length of the root element in CSS pixels (96 to the inch); 0 for one
// that needs a viewport (percentages) or a font.
double Pixels(const RsvgLength& length) {
  switch (length.unit) {
    case RSVG_UNIT_PX: return length.length;
    case RSVG_UNIT_IN: return length.length * 96;
    case RSVG_UNIT_CM: return length.length * 96 / 2.54;
    case RSVG_UNIT_MM: return length.length * 96 / 25.4;
    case RSVG_UNIT_PT: return length.length * 96 / 72;
    case RSVG_UNIT_PC: return length.length * 96 / 6;
    default: return 0;
  }
}

// The drawing's own size in CSS pixels: its width and height, or its view
// box's where they are missing or relative (one side from the other and
// the view box's proportions when only one is given).
bool OwnSize(RsvgHandle* handle, double& width, double& height) {
  rsvg_handle_set_dpi(handle, 96);
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) && width > 0 && height > 0) return true;
  gboolean hasWidth = FALSE, hasHeight = FALSE, hasBox = FALSE;
  RsvgLength w{}, h{};
  RsvgRectangle box{};
  rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasBox, &box);
  width = hasWidth ? Pixels(w) : 0;
  height = hasHeight ? Pixels(h) : 0;
  if (hasBox && box.width > 0 && box.height > 0) {
    if (width > 0 && height <= 0) {
      height = width * box.height / box.width;
    } else if (height > 0 && width <= 0) {
      width = height * box.width / box.height;
    } else if (width <= 0 && height <= 0) {
      width = box.width;
      height = box.height;
    }
  }
  return width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height);
}

int Check(DecoderContext& context) {
  const ByteView source = context.Source();
  if (!HasSvgSignature(source)) return 0;
  std::unique_ptr<SvgState> state(new (std::nothrow) SvgState);
  if (!state) return 0;
  // From memory, with no base file: every reference to another file or a
  // URL then has nothing to resolve against and is refused. No flags: the
  // XML parser keeps its limits on entity expansion and depth.
  const std::unique_ptr<GInputStream, ObjectUnref> stream(
      g_memory_input_stream_new_from_data(source.data(), static_cast<gssize>(source.size()), nullptr));
  GError* failure = nullptr;
  state->handle.reset(rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &failure));
  const std::unique_ptr<GError, ErrorFree> error(failure);
  if (!state->handle) {
    SetFailure(FailureKind::Corrupt, "SVG cannot be read: " + ErrorText(error.get(), "not a drawing"));
    return 0;
  }
  double width = 0, height = 0;
  if (!OwnSize(state->handle.get(), width, height)) {
    SetFailure(FailureKind::Unsupported, "SVG without a size of its own (width, height or viewBox)");
    return 0;
  }
  const double scale = std::clamp(context.pages.dpi, 1, 10000) / 96.0;
  const double across = std::ceil(width * scale - 1e-6), down = std::ceil(height * scale - 1e-6);
  if (!(across >= 1 && down >= 1) || across > kMaxImageSide || down > kMaxImageSide) {
    if (!context.pages.drawSize) {
      SetFailure(FailureKind::TooLarge, "SVG drawing of " + std::to_string(static_cast<std::int64_t>(std::min(across, 1e15))) +
                                            " x " + std::to_string(static_cast<std::int64_t>(std::min(down, 1e15))) +
                                            " pixels; at most " + std::to_string(kMaxImageSide) + " a side");
      return 0;
    }
  }
  // Drawn straight at a size asked for, a drawing too large for a picture
  // is first brought within the largest side, its proportions kept.
  const double within = std::min({1.0, kMaxImageSide / across, kMaxImageSide / down});
  int drawWidth = static_cast<int>(std::clamp(std::floor(across * within), 1.0, double{kMaxImageSide}));
  int drawHeight = static_cast<int>(std::clamp(std::floor(down * within), 1.0, double{kMaxImageSide}));
  if (context.pages.drawSize) {
    const auto [w, h] = context.pages.drawSize(drawWidth, drawHeight);
    drawWidth = w;
    drawHeight = h;
    context.facts.drawnAtSize = true;
  }
  if (drawWidth < 1 || drawHeight < 1 || !PictureAllowed(drawWidth, drawHeight)) return 0;
  context.width = drawWidth;
  context.height = drawHeight;
  context.depth = 32;
  context.originalDepth = 32;
  context.state = std::move(state);
  return 1;
}

// Drawn by cairo straight into the pixel memory (premultiplied, top row
// first), then turned bottom-up with straight alpha.
int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  auto* state = context.State<SvgState>();
  if (!state || pitch != cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, context.width)) return 0;
  const std::size_t bytes = static_cast<std::size_t>(pitch) * static_cast<std::size_t>(context.height);
  std::memset(pixels, 0, bytes);
  const std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, context.width, context.height, pitch));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    SetFailure(FailureKind::OutOfMemory, "SVG drawing surface");
    return 0;
  }
  GError* failure = nullptr;
  {
    const std::unique_ptr<cairo_t, ContextDestroy> cairo(cairo_create(surface.get()));
    const RsvgRectangle viewport{0, 0, static_cast<double>(context.width), static_cast<double>(context.height)};
    if (!rsvg_handle_render_document(state->handle.get(), cairo.get(), &viewport, &failure)) {
      const std::unique_ptr<GError, ErrorFree> error(failure);
      SetFailure(FailureKind::Corrupt, "SVG cannot be drawn: " + ErrorText(error.get(), "drawing failed"));
      return 0;
    }
  }
  cairo_surface_flush(surface.get());
  for (int top = 0, bottom = context.height - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(pixels + static_cast<std::ptrdiff_t>(top) * pitch,
                     pixels + static_cast<std::ptrdiff_t>(top) * pitch + pitch,
                     pixels + static_cast<std::ptrdiff_t>(bottom) * pitch);
  for (std::size_t i = 0; i < bytes; i += 4) {
    std::uint32_t argb = 0;
    std::memcpy(&argb, pixels + i, 4);
    const unsigned a = argb >> 24;
    unsigned r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
    if (a != 0 && a != 255) {
      r = std::min(255u, (r * 255 + a / 2) / a);
      g = std::min(255u, (g * 255 + a / 2) / a);
      b = std::min(255u, (b * 255 + a / 2) / a);
    }
    pixels[i] = static_cast<std::uint8_t>(b);
    pixels[i + 1] = static_cast<std::uint8_t>(g);
    pixels[i + 2] = static_cast<std::uint8_t>(r);
    pixels[i + 3] = static_cast<std::uint8_t>(a);
  }
  return 1;
}

#else

int Check(DecoderContext& context) {
  if (HasSvgSignature(context.Source())) SetFailure(FailureKind::Unsupported, "SVG is not supported by this build");
  return 0;
}

int Decode(DecoderContext&, std::uint8_t*, int, int) { return 0; }

#endif

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

}  // namespace

bool HasSvgSignature(ByteView head) {
  std::string_view text(reinterpret_cast<const char*>(head.data()), std::min<std::size_t>(head.size(), 64 * 1024));
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  // Past the prolog: declaration, processing instructions, comments, the document type.
  for (int step = 0; step < 64; ++step) {
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
    std::string_view end;
    if (StartsWith(text, "<?")) {
      end = "?>";
    } else if (StartsWith(text, "<!--")) {
      end = "-->";
    } else if (StartsWith(text, "<!DOCTYPE")) {
      // An internal subset ends with "]>", a plain type with ">".
      const std::size_t subset = text.find('['), close = text.find('>');
      end = subset != std::string_view::npos && subset < close ? "]>" : ">";
    } else {
      return StartsWith(text, "<svg") && text.size() > 4 &&
             std::string_view(" \t\r\n>/").find(text[4]) != std::string_view::npos;
    }
    const std::size_t at = text.find(end);
    if (at == std::string_view::npos) return false;
    text.remove_prefix(at + end.size());
  }
  return false;
}

void RegisterSvgReader() {
  static bool registered = false;
  RegisterDecoderOnce(registered, {Check, Decode, ReleaseReaderState, kIdSvg});
}

}  // namespace rastello
