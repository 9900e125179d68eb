#pragma once
// TIFF files through libtiff: 8-bit grey, RGB and RGBA (straight alpha),
// 16-bit grey, grey + alpha, RGB and RGBA from deep pictures; deflate, LZW,
// JPEG or no compression. A file may take one page after another: each page
// is encoded in memory on its own and streamed out, so only one page's
// compressed bytes are held at a time.
#include <cstdint>
#include <vector>

#include "core/encode_request.h"

namespace rastello {

class TiffPages {
 public:
  // multipage marks every page as one page of a document.
  TiffPages(ByteSink& sink, bool multipage) : sink_(sink), multipage_(multipage) {}
  TiffPages(const TiffPages&) = delete;
  TiffPages& operator=(const TiffPages&) = delete;

  // The request's pixels (settings.depth 8 grey, 24 RGB, 32 RGBA) or its
  // deep picture (16 bits a channel; settings.depth 8 makes colour grey),
  // with the profile, EXIF and XMP of request.facts. request.sink is not
  // used. A page refused before its bytes go out leaves the file as it was.
  bool AddPage(const EncodeRequest& request);
  // The last bytes; false when any page or byte was lost.
  bool Finish();
  int Pages() const { return pages_; }

 private:
  ByteSink& sink_;
  bool multipage_ = false;
  bool failed_ = false;
  int pages_ = 0;
  std::uint64_t emitted_ = 0;       // bytes given to the sink
  std::vector<std::uint8_t> tail_;  // the last page's bytes from its next-directory link on
};

// The writer entries (ImageEncoder form). 1 when the whole file went to the
// sink, else 0.
int TiffEncode24(const EncodeRequest& request);
int TiffEncode32(const EncodeRequest& request);
int TiffEncodeDeep(const EncodeRequest& request);

// Appends the TIFF writer to the registry once; later calls do nothing.
void RegisterTiffWriter();

}  // namespace rastello
