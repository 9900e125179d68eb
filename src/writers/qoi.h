#pragma once
// QOI writing, registered in the writer registry under kIdQoi.
#include <cstdint>
#include <vector>

#include "core/encode_request.h"

namespace rastello {

// The writer's entry for both kinds of rows: QOI with as many channels as
// the rows have bytes a pixel (a 24-bit picture saved at depth 32 keeps 3).
// Depths other than 24 and 32 are refused; nothing else is read.
int QoiEncode(const EncodeRequest& request);

// The encoded file in memory, without the depth check; empty on refusal.
// sourceBytesPerPixel is 3 or 4.
std::vector<std::uint8_t> QoiEncodeToMemory(const std::uint8_t* pixels, int width, int height, int pitch,
                                            int rowFlags, int sourceBytesPerPixel);

// Registers the writer once; later calls do nothing.
void RegisterQoiWriter();

}  // namespace rastello
