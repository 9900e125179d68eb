#pragma once
// SVG reader (librsvg): the drawing at its own size times the resolution
// over 96 (PageRequest::dpi), or straight at the size the conversion asks
// for (PageRequest::drawSize), as 32-bit sRGB with straight alpha. The
// file is loaded from memory with no base file and the parser's limits
// kept, so nothing it names is loaded: external files and URLs (images,
// style sheets, inclusions) are left out of the drawing; data: URLs inside
// the file are drawn. A build without librsvg refuses SVG files with that
// reason.
#include "core/byte_reader.h"

namespace rastello {

#ifdef RASTELLO_HAS_SVG
inline constexpr bool kSvgAvailable = true;
#else
inline constexpr bool kSvgAvailable = false;
#endif

// An XML document whose first element is <svg (after a byte-order mark,
// the XML declaration, comments and a document type).
bool HasSvgSignature(ByteView head);

// Appends the SVG reader to the registry; later calls do nothing.
void RegisterSvgReader();

}  // namespace rastello
