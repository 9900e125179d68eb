#include "readers/load_picture.h"

#include <atomic>

#include "core/failure.h"
#include "core/file_io.h"
#include "core/native_path.h"

namespace rastello {

std::string PictureExtension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = path.substr(dot + 1);
  if (ext.find_first_of(" /\\") != std::string::npos) return {};
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

namespace {

std::atomic<ExtensionReaderLookup> extensionReaders{nullptr};
std::atomic<ContentReaderLookup> contentReaders{nullptr};
thread_local bool refusalHeld = false;
thread_local const PreviewScope::Target* previewTarget = nullptr;

// Enough for every signature, an ISO file type box with its brands too.
constexpr std::size_t kHeadBytes = 4096;

std::int64_t Read(ImageTable& table, const std::string& path, ExtensionReader reader) {
  return reader ? reader(table, path) : table.LoadImageFile(kWorkingImage, path);
}

// A file its first choice refused, read by the format its content shows
// when that is another reader: a PPM named .qoi, a PNG named .pcx. When
// that fails too, the first reason stands.
std::int64_t ReadByContent(ImageTable& table, const std::string& path, ExtensionReader firstChoice) {
  const ContentReaderLookup lookup = contentReaders.load();
  const Failure refusal = LastFailure();
  // A file that could not be read at all has no content to look at.
  if (!lookup || refusalHeld || refusal.kind == FailureKind::Io || refusal.kind == FailureKind::OutOfMemory) return 0;
  std::uint8_t head[kHeadBytes];
  std::size_t got = 0;
  if (InputFile file(OpenFile(path, "rb")); file) got = std::fread(head, 1, sizeof head, file.get());
  const std::optional<ExtensionReader> reader = lookup(ByteView(head, got));
  if (!reader || *reader == firstChoice) return 0;
  ClearFailure();
  if (const std::int64_t loaded = Read(table, path, *reader)) return loaded;
  ClearFailure();
  SetFailure(refusal.kind, refusal.detail);
  return 0;
}

}  // namespace

void HoldRefusal() { refusalHeld = true; }

PreviewScope::PreviewScope(bool wanted, Target target) : saved_(previewTarget), target_(std::move(target)) {
  previewTarget = wanted && target_ ? &target_ : nullptr;
}
PreviewScope::~PreviewScope() { previewTarget = saved_; }
const PreviewScope::Target* PreviewTarget() { return previewTarget; }

void SetExtensionReaderLookup(ExtensionReaderLookup lookup) { extensionReaders = lookup; }
void SetContentReaderLookup(ContentReaderLookup lookup) { contentReaders = lookup; }

std::int64_t LoadPicture(ImageTable& table, const std::string& path) {
  ClearFailure();
  refusalHeld = false;
  // Said once here, rather than as each reader's own idea of a short file.
  if (FileSize(path) == 0) {
    SetFailure(FailureKind::Empty, "");
    return 0;
  }
  // The extension chooses first; only a refused file is looked at again.
  const std::string ext = PictureExtension(path);
  ExtensionReader firstChoice = nullptr;
  if (const ExtensionReaderLookup lookup = extensionReaders.load(); lookup && !ext.empty()) firstChoice = lookup(ext);
  if (const std::int64_t loaded = Read(table, path, firstChoice)) return loaded;
  return ReadByContent(table, path, firstChoice);
}

int ReadIconFile(ImageTable& table, const std::string& path) {
  const std::int64_t loaded = table.LoadImageFile(ImageTable::kNewImage, path);
  if (!loaded) return 0;
  const int width = table.ImageWidth(loaded);
  const int height = table.ImageHeight(loaded);
  if (!table.NewImage(kWorkingImage, width, height, 32, -1)) {
    // Without image number 1 the save could only fail: say so here.
    table.ReleaseImage(loaded);
    return 0;
  }
  if (std::optional<DrawingContext> dc = table.StartDrawing(kWorkingImage)) {
    if (std::shared_ptr<const Image> icon = table.Find(loaded)) dc->DrawImage(*icon, 0, 0);
  }
  table.ReleaseImage(loaded);
  return 1;
}

}  // namespace rastello
