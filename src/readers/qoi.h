#pragma once
// QOI reading, registered in the reader registry under kIdQoi.
#include <cstdint>

#include "core/codec.h"

namespace rastello {

// Reader entry points (see ImageDecoder).
int QoiCheck(DecoderContext& context);
int QoiDecode(DecoderContext& context, std::uint8_t* pixels, int pitch, int flags);
void QoiCleanup(DecoderContext& context);

// Registers the reader once; later calls do nothing.
void RegisterQoiReader();

}  // namespace rastello
