#pragma once
// The one order in which a folder's files are listed, by the window and the
// command line alike, so that both name their outputs the same way.
#include <string>
#include <string_view>
#include <vector>

namespace rastello {

// Names compared as people read them: runs of digits as numbers (IMG_2
// before IMG_10), letters without regard to ASCII case. Names that still
// tie (IMG_01 and IMG_1, a and A) fall back to their bytes, so the order is
// total and the same on every run.
bool NaturalNameLess(std::string_view a, std::string_view b);

// Sorts entry names (UTF-8 or the file system's bytes) in that order.
void SortFolderEntries(std::vector<std::string>& names);

}  // namespace rastello
