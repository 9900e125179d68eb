#pragma once
// PNG files through libpng: truecolour at 24 and 32 bits, palette files at
// 1, 2, 4 and 8 bits from the colour reducer.
#include "core/encode_request.h"

namespace rastello {

// The writer entries (ImageEncoder form). PngEncode24 writes colour type 2,
// PngEncode32 colour type 6; depths 1-8 write colour type 3 with the
// settings' dithering and palette method. Smaller files at 24 and 32 bits
// take the smallest colour type that holds the same pixels (png_reduce.h),
// the filters chosen by trial, and zopfli's packing for the smallest files.
// 1 when the whole file went to the sink, else 0.
int PngEncode24(const EncodeRequest& request);
int PngEncode32(const EncodeRequest& request);
// 16 bits a channel: grey, grey + alpha, RGB or RGBA as request.deep has it.
int PngEncodeDeep(const EncodeRequest& request);

// Appends the PNG writer to the registry once; later calls do nothing.
void RegisterPngWriter();

}  // namespace rastello
