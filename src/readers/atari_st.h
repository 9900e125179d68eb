#pragma once
// Atari ST screen pictures: Degas (pi1-pi3), compressed Degas Elite
// (pc1-pc3) and NEOchrome (neo), in low, medium and high resolution.
#include <string>
#include <string_view>

#include "core/byte_reader.h"
#include "core/image.h"

namespace rastello {

enum class AtariStLayout {
  Degas,      // compression byte, resolution byte, palette, screen at 34
  Neochrome,  // flags, resolution word, palette, ..., screen at 128
};

// "neo" in any case gives NEOchrome; every other extension the Degas layout.
AtariStLayout AtariStLayoutFor(std::string_view extension);

// Parses a whole file held in memory; the picture becomes image number 1,
// which is left as it was on failure. Answers 1 on success, 0 on failure.
std::int64_t DecodeAtariSt(ByteView bytes, AtariStLayout layout, ImageTable& table);
std::int64_t ReadAtariSt(ImageTable& table, const std::string& path);

}  // namespace rastello
