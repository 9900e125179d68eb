#include "convert/watch_folder.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "convert/folder_walk.h"
#include "core/file_time.h"
#include "core/native_path.h"
#include "formats/formats.h"

namespace rastello {

std::vector<WatchedFile> ScanWatchedFolder(const std::string& folder, bool subFolders,
                                           const DestinationFolder& leaveOut, const DestinationFolder& alsoLeaveOut) {
  WalkOptions options;
  options.extensions = FolderExtensions();
  options.subFolders = subFolders;
  options.leaveOut = &leaveOut;
  std::vector<WatchedFile> files;
  // Whether a sub-folder lies where done sources go, asked once per folder.
  std::unordered_map<std::string, bool> leftOut;
  for (WalkEntry& entry : WalkFolder(folder, options)) {
    if (entry.kind != WalkEntry::Kind::File) continue;
    if (!entry.subFolder.empty()) {
      auto [at, added] = leftOut.try_emplace(entry.subFolder, false);
      if (added) at->second = alsoLeaveOut.Holds(JoinPath(folder, entry.subFolder));
      if (at->second) continue;
    }
    WatchedFile file;
    std::int64_t size = 0;
    if (KindOfPath(entry.path, &size) != PathKind::File) continue;
    const auto modified = FileModifiedTime(entry.path);
    if (!modified) continue;
    file.stamp = {size, static_cast<std::int64_t>(modified->time_since_epoch().count())};
    file.key = entry.subFolder + entry.name;
#ifdef _WIN32
    for (char& c : file.key)
      if (c == '\\') c = '/';
#endif
    file.path = std::move(entry.path);
    file.subFolder = std::move(entry.subFolder);
    files.push_back(std::move(file));
  }
  return files;
}

bool WatchTracker::IsDone(const std::string& key, const FileStamp& stamp) const {
  const auto done = done_.find(key);
  return done != done_.end() && done->second == stamp;
}

std::vector<WatchedFile> WatchTracker::Complete(const std::vector<WatchedFile>& scan, Clock::time_point now) {
  std::vector<WatchedFile> complete;
  std::unordered_set<std::string> seen;
  seen.reserve(scan.size());
  for (const WatchedFile& file : scan) {
    seen.insert(file.key);
    const bool closed = finished_.erase(file.key) > 0;
    if (IsDone(file.key, file.stamp)) {
      watching_.erase(file.key);
      continue;
    }
    auto [at, added] = watching_.try_emplace(file.key, Watching{file.stamp, now});
    Watching& watching = at->second;
    if (!added && watching.stamp != file.stamp) watching = {file.stamp, now};  // still being written
    // The stamp was read after the writer closed it: nothing more comes.
    if (closed || now - watching.since >= settle_) {
      complete.push_back(file);
      watching_.erase(at);
    }
  }
  // Files gone before they settled are forgotten, and so are hints of them.
  std::erase_if(watching_, [&](const auto& item) { return !seen.contains(item.first); });
  std::erase_if(finished_, [&](const std::string& key) { return !seen.contains(key); });
  return complete;
}

namespace {

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

std::optional<std::int64_t> Number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<JournalEntry> ReadLine(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 5) return std::nullopt;
  JournalEntry entry;
  const auto size = Number(fields[1]);
  const auto modified = Number(fields[2]);
  auto source = Unescaped(fields[3]);
  auto output = Unescaped(fields[4]);
  if (fields[0].empty() || !size || *size < 0 || !modified || !source || source->empty() || !output)
    return std::nullopt;
  entry.outcome = std::string(fields[0]);
  entry.stamp = {*size, *modified};
  entry.source = std::move(*source);
  entry.output = std::move(*output);
  return entry;
}

constexpr std::string_view kJournalHeader =
    "# rastello-convert --watch: outcome, size, modification time, source, output\n";

}  // namespace

std::string JournalLine(const JournalEntry& entry) {
  return entry.outcome + '\t' + std::to_string(entry.stamp.size) + '\t' + std::to_string(entry.stamp.modified) + '\t' +
         Escaped(entry.source) + '\t' + Escaped(entry.output) + '\n';
}

std::vector<JournalEntry> ReadJournalText(std::string_view text) {
  std::vector<JournalEntry> entries;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // torn: the file it names is done again
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (std::optional<JournalEntry> entry = ReadLine(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

bool WatchJournal::Open(const std::string& path, std::string* reason) {
  std::string text;
  if (std::FILE* in = OpenFile(path, "rb")) {
    const std::unique_ptr<std::FILE, Closer> reading(in);
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, got);
    if (std::ferror(in)) {
      if (reason) *reason = std::strerror(errno);
      return false;
    }
  } else if (errno != ENOENT) {
    if (reason) *reason = std::strerror(errno);
    return false;
  }
  entries_ = ReadJournalText(text);
  file_.reset(OpenFile(path, "ab"));
  if (!file_) {
    if (reason) *reason = std::strerror(errno);
    return false;
  }
  // A torn last line is ended, so the next line stands on its own.
  const std::string start = text.empty() ? std::string(kJournalHeader) : text.ends_with('\n') ? "" : "\n";
  if (!start.empty() && (std::fwrite(start.data(), 1, start.size(), file_.get()) != start.size() ||
                         std::fflush(file_.get()) != 0)) {
    if (reason) *reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool WatchJournal::Append(const JournalEntry& entry) {
  if (!file_) return false;
  const std::string line = JournalLine(entry);
  return std::fwrite(line.data(), 1, line.size(), file_.get()) == line.size() && std::fflush(file_.get()) == 0;
}

}  // namespace rastello
