// ReadDirectoryChangesW: a change wakes the watch; a name renamed into the
// folder is complete as it is. A full buffer (lost changes) is only "look
// again", which the scan does.
#ifdef _WIN32
#include "convert/folder_events.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/native_path.h"

namespace rastello {

class FolderEvents::Source {
 public:
  Source(const std::string& folder, bool subFolders, std::function<bool(const std::string&)>)
      : path_(PathFromUtf8(folder)), subFolders_(subFolders) {
    done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Source() {
    Close();
    if (done_) CloseHandle(done_);
  }

  void Refresh() {}  // the whole tree is asked for at once

  // The folder is held open only while waiting: a folder removed while
  // a handle is open stays (marked for deletion) until the handle goes,
  // and between waits the scan must find it gone. What changes between
  // waits the scan finds as well.
  FolderChanges Wait(std::chrono::milliseconds timeout) {
    FolderChanges changes;
    Open();
    if (!pending_) {
      Close();
      std::this_thread::sleep_for(timeout);
      return changes;
    }
    if (WaitForSingleObject(done_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
      DWORD got = 0;
      pending_ = false;
      changes.any = true;
      if (GetOverlappedResult(folder_, &overlapped_, &got, FALSE) && got > 0) Take(got, changes);
    }
    Close();
    return changes;
  }

 private:
  void Close() {
    if (pending_) {
      CancelIoEx(folder_, &overlapped_);
      DWORD unused = 0;
      GetOverlappedResult(folder_, &overlapped_, &unused, TRUE);
      pending_ = false;
    }
    if (folder_ != INVALID_HANDLE_VALUE) CloseHandle(folder_);
    folder_ = INVALID_HANDLE_VALUE;
  }

  void Open() {
    if (!done_) return;
    folder_ = CreateFileW(path_.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder_ != INVALID_HANDLE_VALUE) Ask();
  }

  void Ask() {
    if (folder_ == INVALID_HANDLE_VALUE) return;
    ResetEvent(done_);
    overlapped_ = {};
    overlapped_.hEvent = done_;
    pending_ = ReadDirectoryChangesW(folder_, buffer_, sizeof buffer_, subFolders_ ? TRUE : FALSE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                         FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE,
                                     nullptr, &overlapped_, nullptr) != 0;
  }

  void Take(DWORD got, FolderChanges& changes) {
    for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= got;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + at);
      if (at + offsetof(FILE_NOTIFY_INFORMATION, FileName) + info->FileNameLength > got) break;
      if (info->Action == FILE_ACTION_RENAMED_NEW_NAME) {
        std::string name = Utf8FromPath(
            std::filesystem::path(std::wstring(info->FileName, info->FileNameLength / sizeof(WCHAR))));
        std::replace(name.begin(), name.end(), '\\', '/');
        changes.finished.push_back(std::move(name));
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }

  const std::filesystem::path path_;
  const bool subFolders_;
  HANDLE folder_ = INVALID_HANDLE_VALUE;
  HANDLE done_ = nullptr;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  alignas(DWORD) unsigned char buffer_[1 << 16];
};

FolderEvents::FolderEvents(const std::string& folder, bool subFolders, std::function<bool(const std::string&)> leaveOut)
    : source_(std::make_unique<Source>(folder, subFolders, std::move(leaveOut))) {}
FolderEvents::~FolderEvents() = default;
void FolderEvents::Refresh() { source_->Refresh(); }
FolderChanges FolderEvents::Wait(std::chrono::milliseconds timeout) { return source_->Wait(timeout); }

}  // namespace rastello
#endif
