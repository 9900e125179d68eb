#pragma once
// Icon files: the choice of a directory entry and our own icon maker, which
// turns the entry's resource data (a DIB with its AND mask, or a PNG) into
// a 32-bit picture with alpha.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/byte_reader.h"
#include "core/image.h"

namespace rastello {

struct IconEntry {
  int width = 0;   // the directory's width byte (0 stands for 256)
  int height = 0;  // the directory's height byte
  int bitCount = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

// The first entry, unless a later one of the same width and height bytes
// has a strictly greater bit count: then the greatest, the earliest on a tie.
std::size_t ChooseIconEntry(std::span<const IconEntry> entries);

// The picture of the chosen entry of an icon file, or null (with a recorded
// reason). Installed with SetIconMaker.
std::unique_ptr<IconPicture> MakeIconPicture(ByteView file);

}  // namespace rastello
