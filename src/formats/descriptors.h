#pragma once
// The formats this program is built with, in the order of the open
// requester's filters.
#include <span>

#include "formats/format.h"

namespace rastello {

std::span<const FormatDescriptor> BuiltInFormats();

}  // namespace rastello
