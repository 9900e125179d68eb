#pragma once
// libdeflate inflates some streams that zlib (and so libpng) refuses:
// literal/length codes 286 and 287 or distance codes 30 and 31 in fixed
// blocks, code-length repeats that run past the lengths, incomplete codes,
// and more lengths or distances than the format has. The PNG fast path
// walks the stream once more by zlib's rules before it trusts libdeflate's
// rows, and leaves any stream that fails to libpng.
#include <cstddef>

#include "core/byte_reader.h"

namespace rastello {

// True when zlib's inflate would take `deflate` (the raw deflate data, the
// zlib header and checksum left off) without an error and make
// `inflatedSize` bytes of it. The walk follows the symbols and checks every
// block header, code and distance as zlib does; it writes nothing.
bool InflatesAsZlibDoes(ByteView deflate, std::size_t inflatedSize);

}  // namespace rastello
