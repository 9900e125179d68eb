#pragma once
// DirectDraw Surface reading: the top-level image in DXT1, DXT3, DXT5, the
// BC4 to BC7 blocks or one of the plain pixel formats (the DirectX 9 ones,
// the DXGI byte orders of a DX10 header, 8-bit palettised with an RGBA
// palette), always as a 32-bit picture.
#include <string>
#include <string_view>

#include "core/byte_reader.h"
#include "core/image.h"

namespace rastello {

// Parses a whole file held in memory; the picture becomes image number 1.
std::int64_t DecodeDds(ByteView bytes, ImageTable& table);
std::int64_t ReadDds(ImageTable& table, const std::string& path);

// The format the file would be decoded as ("DDS:DTX1A", "DDS:R5G6B5", ...),
// or empty (with the reason recorded) when this reader does not take it.
std::string_view DdsFormatName(ByteView bytes);

}  // namespace rastello
