#pragma once
// The one entry through which sources are read: the extension chooses one
// of our own readers, and every other file goes to the reader registry,
// which goes by content; every reader leaves its picture as image number 1.
#include <string>

#include "core/image.h"

namespace rastello {

inline constexpr std::int64_t kWorkingImage = 1;

// The lower-cased text after the last "." of the path; empty when there is
// no dot or a space or separator stands after it.
std::string PictureExtension(const std::string& path);

// Non-zero on success; the picture is then image number 1 of the table.
std::int64_t LoadPicture(ImageTable& table, const std::string& path);

// Icon files: loads the icon and draws it onto a 32-bit image number 1.
int ReadIconFile(ImageTable& table, const std::string& path);

}  // namespace rastello
