#include "core/safe_output.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/failure.h"
#include "core/native_path.h"

namespace rastello {
namespace {

thread_local std::int64_t writeBudget = -1;

// Temporary names, kept where a signal handler can read them without
// allocating or locking. More outputs in progress than slots only means the
// extra ones are not removed by a signal; very long names likewise.
constexpr int kPendingSlots = 512;
constexpr std::size_t kPendingNameBytes = 4096;
enum SlotState : int { kFree, kFilling, kRegistered, kRemoving };
struct PendingName {
  std::atomic<int> state{kFree};
  char name[kPendingNameBytes];
};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");
PendingName gPending[kPendingSlots];

int RegisterPending(const std::string& name) {
  if (name.size() >= kPendingNameBytes) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = kFree;
    if (!gPending[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(gPending[i].name, name.c_str(), name.size() + 1);
    gPending[i].state.store(kRegistered);
    return i;
  }
  return -1;
}

void UnregisterPending(int& slot) {
  if (slot < 0) return;
  std::atomic<int>& state = gPending[slot].state;
  for (;;) {
    int expected = kRegistered;
    if (state.compare_exchange_strong(expected, kFree) || expected != kRemoving) break;
    std::this_thread::yield();  // a handler is removing the file right now
  }
  slot = -1;
}

int UnlinkPath(const char* path) {
#ifdef _WIN32
  // Windows runs the handler on a thread of its own, but still: no allocation.
  // Room before the name for the "\\?\" a long absolute path needs.
  wchar_t buffer[kPendingNameBytes + 4] = {L'\\', L'\\', L'?', L'\\'};
  wchar_t* const wide = buffer + 4;
  const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, static_cast<int>(kPendingNameBytes));
  if (n == 0) return -1;
  const bool drive = n > 3 && wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/');
  if (!drive || static_cast<std::size_t>(n - 1) < kLongPathFrom) return _wunlink(wide);
  for (wchar_t* c = wide; *c; ++c)
    if (*c == L'/') *c = L'\\';
  return _wunlink(buffer);
#else
  return unlink(path);
#endif
}

std::string TemporaryNameFor(const std::string& target, unsigned attempt) {
  const std::filesystem::path p = PathFromUtf8(target);
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%08x%u.part", static_cast<unsigned>(random()), attempt);
  // A hidden name beside the target, so the rename never crosses devices.
  // A long target name is shortened (never inside a UTF-8 sequence) so the
  // temporary name stays within the 255 bytes a folder entry may have.
  std::string base = Utf8FromPath(p.filename());
  constexpr std::size_t kMaxBase = 200;
  if (base.size() > kMaxBase) {
    std::size_t cut = kMaxBase;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  std::string name = ".";
  name += base;
  name += suffix;
  return Utf8FromPath(p.parent_path() / PathFromUtf8(name));
}

}  // namespace

void SetWriteBudgetForTesting(std::int64_t bytes) { writeBudget = bytes; }

SafeOutputFile::~SafeOutputFile() { Discard(); }

bool SafeOutputFile::Open(const std::string& path) {
  Discard();
  failed_ = false;
  target_ = path;
  if (path.empty() || PathFromUtf8(path).filename().empty()) {
    SetFailure(FailureKind::Io, "cannot create '" + path + "': no file name");
    failed_ = true;
    return false;
  }
  for (unsigned attempt = 0; attempt < 8; ++attempt) {
    temporary_ = TemporaryNameFor(path, attempt);
    // Registered before the file exists, so a signal never finds it unnamed.
    pendingSlot_ = RegisterPending(temporary_);
    // Never open a file that is already there.
    file_ = CreateNewFile(temporary_);
    if (file_) break;
    const int error = errno;
    UnregisterPending(pendingSlot_);
    errno = error;
    if (error != EEXIST) break;
  }
  if (!file_) {
    SetFailure(FailureKind::Io, "cannot create '" + path + "': " + std::strerror(errno));
    temporary_.clear();
    failed_ = true;
    return false;
  }
  return true;
}

bool SafeOutputFile::Write(const void* data, std::size_t size) {
  if (!Ok()) return false;
  if (size == 0) return true;
  if (writeBudget >= 0) {
    if (static_cast<std::int64_t>(size) > writeBudget) {
      writeBudget = 0;
      SetFailure(FailureKind::Io, "cannot write '" + target_ + "': " + std::strerror(ENOSPC));
      failed_ = true;
      return false;
    }
    writeBudget -= static_cast<std::int64_t>(size);
  }
  if (std::fwrite(data, 1, size, file_) != size) {
    SetFailure(FailureKind::Io, "cannot write '" + target_ + "': " + std::strerror(errno));
    failed_ = true;
    return false;
  }
  return true;
}

bool SafeOutputFile::Commit() {
  if (!file_) return false;
  bool ok = !failed_;
  if (ok && std::fflush(file_) != 0) {
    SetFailure(FailureKind::Io, "cannot write '" + target_ + "': " + std::strerror(errno));
    ok = false;
  }
  if (std::fclose(file_) != 0 && ok) {
    SetFailure(FailureKind::Io, "cannot write '" + target_ + "': " + std::strerror(errno));
    ok = false;
  }
  file_ = nullptr;
  if (ok) {
    std::error_code ec;
    // A file that is replaced keeps its permissions (a private file stays private).
    const std::filesystem::file_status existing = std::filesystem::status(PathFromUtf8(target_), ec);
    if (!ec && std::filesystem::is_regular_file(existing))
      std::filesystem::permissions(PathFromUtf8(temporary_), existing.permissions(), ec);
    std::filesystem::rename(PathFromUtf8(temporary_), PathFromUtf8(target_), ec);
    if (ec) {
      SetFailure(FailureKind::Io, "cannot replace '" + target_ + "': " + ec.message());
      ok = false;
    }
  }
  if (!ok) {
    RemoveFile(temporary_);
    failed_ = true;
  }
  UnregisterPending(pendingSlot_);
  temporary_.clear();
  return ok;
}

void SafeOutputFile::Discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    RemoveFile(temporary_);
    temporary_.clear();
  }
  UnregisterPending(pendingSlot_);
}

void RemovePendingTemporaryFiles() {
  for (PendingName& pending : gPending) {
    int expected = kRegistered;
    if (!pending.state.compare_exchange_strong(expected, kRemoving)) continue;
    UnlinkPath(pending.name);
    pending.state.store(kRegistered);  // its owner still drops it
  }
}

bool WriteFileSafely(const std::string& path, const void* data, std::size_t size) {
  SafeOutputFile out;
  return out.Open(path) && out.Write(data, size) && out.Commit();
}

}  // namespace rastello
