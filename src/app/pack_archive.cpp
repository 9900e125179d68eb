#include "app/pack_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "core/native_path.h"

namespace rastello {
namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Reads up to limit bytes of the current entry; false on a read error.
bool ReadEntryData(archive* a, std::size_t limit, std::vector<std::uint8_t>& out) {
  constexpr std::size_t kChunk = 64 * 1024;
  while (out.size() < limit) {
    const std::size_t before = out.size();
    const std::size_t want = limit - before < kChunk ? limit - before : kChunk;
    out.resize(before + want);
    const la_ssize_t got = archive_read_data(a, out.data() + before, want);
    if (got < 0) return false;
    out.resize(before + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return true;
}

}  // namespace

bool IsTopLevelEntry(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\") == std::string::npos;
}

bool ReadZipEntries(const std::string& path, const ZipEntryWanted& wanted, const ZipEntryTaken& taken) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (!a) return false;
  archive_read_support_format_zip(a.get());
#ifdef _WIN32
  if (archive_read_open_filename_w(a.get(), PathFromUtf8(path).c_str(), 64 * 1024) != ARCHIVE_OK) return false;
#else
  if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) return false;
#endif

  bool first = true;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) return true;
    // A file that is no ZIP at all fails on its first header. Anything but
    // a header (a retry included) ends the visit, so it cannot go round.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return !first;
    first = false;
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* name = utf8 ? utf8 : archive_entry_pathname(entry);
    if (!name) continue;
    const std::string entryName(name);
    const std::size_t limit = wanted(entryName);
    if (limit == 0) continue;
    std::vector<std::uint8_t> bytes;
    if (!ReadEntryData(a.get(), limit, bytes)) continue;
    taken(entryName, std::move(bytes));
  }
}

}  // namespace rastello
