#pragma once
// Camera raw reader (LibRaw): CR2, CR3, NEF, ARW, RAF, ORF, RW2, DNG, PEF and
// SRW developed with the camera's white balance into sRGB, 8 bits a channel
// or 16 through the deep path; the stored orientation is reported, not
// applied, as the other readers do; date, camera and lens become an EXIF
// block. Most raw formats are TIFFs: those with a mark of their own (DNG,
// CR2, CR3, RAF, ORF, RW2) are known by content, the rest by their names.
#include <string>

#include "core/byte_reader.h"
#include "core/image.h"

namespace rastello {

inline constexpr std::uint32_t kIdRaw = 0x00574152;

// The bytes are a camera raw file by a mark of its own: a TIFF whose first
// directory has a DNG version or Canon's CR2 mark, a CR3 file type box,
// Fujifilm's, Olympus' or Panasonic's header.
bool IsCameraRawContent(ByteView head);

// Appends the raw reader to the registry (ahead of TIFF's); later calls do nothing.
void RegisterRawReader();

// The reader of files named as camera raw files: a TIFF by that name is
// offered to LibRaw first; a file of another format is read by its content.
// Within a PreviewScope, the embedded JPEG preview is the picture where it
// is large enough.
std::int64_t ReadCameraRaw(ImageTable& table, const std::string& path);


}  // namespace rastello
