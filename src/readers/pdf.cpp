#include "readers/pdf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "core/codec.h"
#include "core/failure.h"
#include "core/thread_record.h"
#include "core/image.h"

#ifdef RASTELLO_HAS_PDF
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#endif

namespace rastello {
namespace {

constexpr std::string_view kMagic = "%PDF-";

#ifdef RASTELLO_HAS_PDF

// poppler's first complaint during this thread's current read: the reason
// when a broken file draws nothing. The handler is process-wide.
// poppler's first message of this thread's open (a thread record: see
// core/thread_record.h).
struct PdfMessage {
  std::string text;
};
std::string& LibraryMessage() { return ThreadRecord<PdfMessage>().text; }

void OnLibraryMessage(const std::string& message, void*) {
  if (LibraryMessage().empty()) LibraryMessage() = message;
}

struct PdfState final : ReaderState {
  std::unique_ptr<poppler::document> document;
  poppler::image drawn;    // on white paper
  poppler::image onBlack;  // the same on black paper, where alpha is wanted
};

bool Fail(FailureKind kind, const std::string& detail) {
  SetFailure(kind, "PDF: " + detail);
  return false;
}

// The page's size in pixels at `dpi`, its own turn applied; false (with the
// reason) for a size no picture may have.
bool PageSize(const poppler::page& page, int dpi, std::int64_t& width, std::int64_t& height) {
  const poppler::rectf box = page.page_rect(poppler::crop_box);
  const double w = std::ceil(box.width() * dpi / 72.0 - 0.01), h = std::ceil(box.height() * dpi / 72.0 - 0.01);
  if (!(w >= 1 && h >= 1)) return Fail(FailureKind::Corrupt, "page without a size");
  const bool turned = page.orientation() == poppler::page::landscape || page.orientation() == poppler::page::seascape;
  const double across = turned ? h : w, down = turned ? w : h;
  if (across > kMaxImageSide || down > kMaxImageSide)
    return Fail(FailureKind::TooLarge, "page of " + std::to_string(static_cast<std::int64_t>(std::min(across, 1e15))) + " x " +
                                           std::to_string(static_cast<std::int64_t>(std::min(down, 1e15))) +
                                           " pixels at " + std::to_string(dpi) + " dpi; at most " +
                                           std::to_string(kMaxImageSide) + " a side");
  width = static_cast<std::int64_t>(across);
  height = static_cast<std::int64_t>(down);
  return true;
}

int Check(DecoderContext& context) {
  const ByteView source = context.Source();
  if (!HasPdfSignature(source)) return 0;
  std::unique_ptr<PdfState> state(new (std::nothrow) PdfState);
  if (!state) return 0;
  LibraryMessage().clear();
  state->document.reset(poppler::document::load_from_raw_data(reinterpret_cast<const char*>(source.data()),
                                                              static_cast<int>(source.size())));
  if (!state->document) {
    SetFailure(FailureKind::Corrupt, "PDF cannot be opened" + (LibraryMessage().empty() ? "" : ": " + LibraryMessage()));
    return 0;
  }
  if (state->document->is_locked()) return Fail(FailureKind::Unsupported, "encrypted; it needs a password to open");
  const int pages = state->document->pages();
  if (pages < 1) return Fail(FailureKind::Corrupt, "no pages");
  if (pages > kMaxPdfPages)
    return Fail(FailureKind::TooLarge, std::to_string(pages) + " pages; at most " + std::to_string(kMaxPdfPages));
  context.pageCount = pages;
  const int index = context.pages.page;
  if (index < 0 || index >= pages)
    return Fail(FailureKind::Unsupported, "has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                                              "; page " + std::to_string(index + 1) + " was asked for");
  const std::unique_ptr<poppler::page> page(state->document->create_page(index));
  if (!page) return Fail(FailureKind::Corrupt, "page " + std::to_string(index + 1) + " cannot be read");
  const int dpi = std::clamp(context.pages.dpi, 1, 10000);
  std::int64_t width = 0, height = 0;
  if (!PageSize(*page, dpi, width, height) || !PictureAllowed(width, height)) return 0;
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_argb32);
  const auto usable = [&](const poppler::image& drawn) {
    return drawn.is_valid() && drawn.format() == poppler::image::format_argb32 && drawn.width() >= 1 &&
           drawn.height() >= 1 && drawn.width() <= kMaxImageSide && drawn.height() <= kMaxImageSide &&
           drawn.bytes_per_row() >= drawn.width() * 4;
  };
  const auto undrawable = [&] {
    return Fail(FailureKind::Corrupt, "page " + std::to_string(index + 1) + " cannot be drawn" +
                                          (LibraryMessage().empty() ? "" : ": " + LibraryMessage()));
  };
  // The renderer's paper is always opaque: where alpha is wanted the page
  // is drawn on white and on black, and what the paper shows through is
  // told by the difference.
  renderer.set_paper_color(0xFFFFFFFF);
  state->drawn = renderer.render_page(page.get(), dpi, dpi);
  const poppler::image& drawn = state->drawn;
  if (!usable(drawn)) return undrawable();
  if (!PictureAllowed(drawn.width(), drawn.height())) return 0;
  if (context.pages.alpha) {
    renderer.set_paper_color(0xFF000000);
    state->onBlack = renderer.render_page(page.get(), dpi, dpi);
    if (!usable(state->onBlack) || state->onBlack.width() != drawn.width() ||
        state->onBlack.height() != drawn.height())
      return undrawable();
  }
  context.width = drawn.width();
  context.height = drawn.height();
  context.depth = context.pages.alpha ? 32 : 24;
  context.originalDepth = context.depth;
  context.state = std::move(state);
  return 1;
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  const auto* state = context.State<PdfState>();
  if (!state) return 0;
  const bool alpha = state->onBlack.is_valid();
  const int bytes = alpha ? 4 : 3;
  if (pitch < context.width * bytes) return 0;
  const auto* white = reinterpret_cast<const std::uint8_t*>(state->drawn.const_data());
  const auto* black = alpha ? reinterpret_cast<const std::uint8_t*>(state->onBlack.const_data()) : nullptr;
  const int whiteStride = state->drawn.bytes_per_row(), blackStride = alpha ? state->onBlack.bytes_per_row() : 0;
  // Opaque 0xFFRRGGBB words, top row first; ours are BGR(A), bottom-up.
  for (int y = 0; y < context.height; ++y) {
    const std::uint8_t* w = white + static_cast<std::ptrdiff_t>(y) * whiteStride;
    const std::uint8_t* k = alpha ? black + static_cast<std::ptrdiff_t>(y) * blackStride : nullptr;
    std::uint8_t* to = pixels + static_cast<std::ptrdiff_t>(context.height - 1 - y) * pitch;
    for (int x = 0; x < context.width; ++x, w += 4, to += bytes) {
      std::uint32_t onWhite = 0;
      std::memcpy(&onWhite, w, 4);
      if (!alpha) {
        to[0] = static_cast<std::uint8_t>(onWhite);
        to[1] = static_cast<std::uint8_t>(onWhite >> 8);
        to[2] = static_cast<std::uint8_t>(onWhite >> 16);
        continue;
      }
      std::uint32_t onBlack = 0;
      std::memcpy(&onBlack, k, 4);
      k += 4;
      // On white a sample is c*a + 255*(1-a), on black c*a: the paper's
      // share is their difference.
      int shows = 0;
      for (int shift = 0; shift < 24; shift += 8)
        shows = std::max(shows, static_cast<int>(onWhite >> shift & 0xFF) - static_cast<int>(onBlack >> shift & 0xFF));
      const unsigned a = static_cast<unsigned>(255 - std::clamp(shows, 0, 255));
      for (int c = 0; c < 3; ++c) {
        const unsigned premultiplied = onBlack >> (8 * c) & 0xFF;
        to[c] = static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, (premultiplied * 255 + a / 2) / a));
      }
      to[3] = static_cast<std::uint8_t>(a);
    }
  }
  return 1;
}

#else

// Without poppler a PDF is named for what it is.
int Check(DecoderContext& context) {
  if (HasPdfSignature(context.Source())) SetFailure(FailureKind::Unsupported, "PDF is not supported by this build");
  return 0;
}

int Decode(DecoderContext&, std::uint8_t*, int, int) { return 0; }

#endif

}  // namespace

bool HasPdfSignature(ByteView head) {
  const std::size_t span = std::min<std::size_t>(head.size(), 1024);
  const std::string_view text(reinterpret_cast<const char*>(head.data()), span);
  return text.find(kMagic) != std::string_view::npos;
}

void RegisterPdfReader() {
  static bool registered = false;
#ifdef RASTELLO_HAS_PDF
  poppler::set_debug_error_function(OnLibraryMessage, nullptr);
#endif
  RegisterDecoderOnce(registered, {Check, Decode, ReleaseReaderState, kIdPdf});
}

}  // namespace rastello
