#pragma once
// QOI writing, registered in the writer registry under kIdQoi.
#include <cstdint>
#include <string>
#include <vector>

namespace rastello {

// Writes the rows as a QOI file. The source's bytes per pixel follow
// `depth`: 24 means 3, 32 means 4; other depths are refused. `options` is
// ignored. 1 when the whole file was written, 0 otherwise (no file is left).
int QoiEncode(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch, int rowFlags,
              int options, int depth);

// The writer's encode-24 entry: the rows always hold 3 bytes per pixel,
// whatever depth was asked for, so a 24-bit picture saved at depth 32 is
// written with 3 channels instead of being read past its rows.
int QoiEncode24(const std::string& path, const std::uint8_t* pixels, int width, int height, int pitch,
                int rowFlags, int options, int depth);

// The encoded file in memory; empty on refusal. sourceBytesPerPixel is 3 or 4.
std::vector<std::uint8_t> QoiEncodeToMemory(const std::uint8_t* pixels, int width, int height, int pitch,
                                            int rowFlags, int sourceBytesPerPixel);

// Registers the writer once; later calls do nothing.
void RegisterQoiWriter();

}  // namespace rastello
