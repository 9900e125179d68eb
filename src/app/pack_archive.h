#pragma once
// Reading the ZIP archives of the language and theme packs straight into
// memory: nothing is extracted to a shared temporary folder.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rastello {

// For an entry name: how many bytes of it to read, or 0 to pass it over.
using ZipEntryWanted = std::function<std::size_t(const std::string& name)>;
// Receives a wanted entry: its name and its first bytes (up to the limit).
using ZipEntryTaken = std::function<void(const std::string& name, std::vector<std::uint8_t>&& bytes)>;

// Visits the regular file entries of the ZIP archive at path in archive
// order. An entry whose data cannot be read is passed over; a damaged
// archive ends the visit with what was read so far. False when path does
// not open as a ZIP archive.
bool ReadZipEntries(const std::string& path, const ZipEntryWanted& wanted, const ZipEntryTaken& taken);

// True for a name at the archive's top level: no "/" and no "\".
bool IsTopLevelEntry(const std::string& name);

}  // namespace rastello
