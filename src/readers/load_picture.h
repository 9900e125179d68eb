#pragma once
// The one entry through which sources are read: the extension chooses one
// of our own readers, and every other file goes to the reader registry,
// which goes by content; every reader leaves its picture as image number 1.
#include <string>
#include <string_view>

#include "core/image.h"

namespace rastello {

inline constexpr std::int64_t kWorkingImage = 1;

// The lower-cased text after the last "." of the path; empty when there is
// no dot or a space or separator stands after it.
std::string PictureExtension(const std::string& path);

// A reader that takes the files of its extensions by itself, without the
// registry's look at the bytes.
using ExtensionReader = std::int64_t (*)(ImageTable& table, const std::string& path);
// Which one takes a lower-case extension (null: none), installed at
// start-up from the format descriptors.
using ExtensionReaderLookup = ExtensionReader (*)(std::string_view extension);
void SetExtensionReaderLookup(ExtensionReaderLookup lookup);

// Until RegisterCodecs() has installed the lookup, every file goes to the
// registry's readers.

// Non-zero on success; the picture is then image number 1 of the table.
std::int64_t LoadPicture(ImageTable& table, const std::string& path);

// Icon files: loads the icon and draws it onto a 32-bit image number 1.
int ReadIconFile(ImageTable& table, const std::string& path);

}  // namespace rastello
