#include "readers/load_picture.h"

#include <atomic>

#include "core/failure.h"
#include "core/file_io.h"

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

}  // namespace

void SetExtensionReaderLookup(ExtensionReaderLookup lookup) { extensionReaders = lookup; }

std::int64_t LoadPicture(ImageTable& table, const std::string& path) {
  ClearFailure();
  // Said once here, rather than as each reader's own idea of a short file.
  if (FileSize(path) == 0) {
    SetFailure(FailureKind::Empty, "");
    return 0;
  }
  // The extension alone decides; a reader that fails is not followed by another.
  const std::string ext = PictureExtension(path);
  if (const ExtensionReaderLookup lookup = extensionReaders.load(); lookup && !ext.empty())
    if (const ExtensionReader reader = lookup(ext)) return reader(table, path);
  return table.LoadImageFile(kWorkingImage, path);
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
