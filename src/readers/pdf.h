#pragma once
// PDF reader (poppler's C++ interface): the page asked for (PageRequest),
// drawn at its resolution in sRGB, on white paper, or, where the output
// keeps alpha, as 32-bit with the paper transparent. Pages are
// only drawn: poppler's C++ interface runs no JavaScript and fetches
// nothing. A build without poppler refuses PDF files with that reason.
#include "core/byte_reader.h"

namespace rastello {

#ifdef RASTELLO_HAS_PDF
inline constexpr bool kPdfAvailable = true;
#else
inline constexpr bool kPdfAvailable = false;
#endif

// More pages than this are refused: no document of real use has them,
// and each would be its own output.
inline constexpr int kMaxPdfPages = 10000;

// "%PDF-" within the first kilobyte (some writers put bytes before it).
bool HasPdfSignature(ByteView head);

// Appends the PDF reader to the registry; later calls do nothing.
void RegisterPdfReader();

}  // namespace rastello
