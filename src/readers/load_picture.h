#pragma once
// The one entry through which sources are read: the extension chooses one
// of our own readers, and every other file goes to the reader registry,
// which goes by content. When that first choice refuses the file, the
// reader its first bytes point to is tried. Every reader leaves its picture
// as image number 1.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "core/byte_reader.h"
#include "core/image.h"

namespace rastello {

inline constexpr std::int64_t kWorkingImage = 1;

// The lower-cased text after the last "." of the path; empty when there is
// no dot or a space or separator stands after it.
std::string PictureExtension(const std::string& path);

// A reader that takes the files of its extensions by itself, without the
// registry's look at the bytes.
using ExtensionReader = std::int64_t (*)(ImageTable& table, const std::string& path);
// Which one takes a lower-case extension (null: none), installed at
// start-up from the format descriptors.
using ExtensionReaderLookup = ExtensionReader (*)(std::string_view extension);
void SetExtensionReaderLookup(ExtensionReaderLookup lookup);

// The reader whose format's signature starts a file's first bytes: an
// extension reader, or null for the registry's readers; none when no
// signature matches. Installed at start-up from the format descriptors.
using ContentReaderLookup = std::optional<ExtensionReader> (*)(ByteView head);
void SetContentReaderLookup(ContentReaderLookup lookup);

// Until RegisterCodecs() has installed the lookup, every file goes to the
// registry's readers.

// Non-zero on success; the picture is then image number 1 of the table.
// A file that neither its first choice nor the reader of its content reads
// fails with the first choice's reason.
std::int64_t LoadPicture(ImageTable& table, const std::string& path);

// Said by a reader that knew the file for its own format and could not
// read it: its reason stands, and no reader of the file's content is tried
// after it (a camera raw file is a TIFF too, whose reader would deliver its
// thumbnail as the picture). Holds until the next LoadPicture().
void HoldRefusal();

// While in scope on this thread, a reader whose file carries a smaller
// rendition of its picture (a camera raw file's JPEG preview) may deliver
// that instead, where it is at least the size `target` gives for the whole
// picture's upright width and height (the size it is resized to).
class PreviewScope {
 public:
  using Target = std::function<std::pair<int, int>(int width, int height)>;
  PreviewScope(bool wanted, Target target);
  ~PreviewScope();
  PreviewScope(const PreviewScope&) = delete;
  PreviewScope& operator=(const PreviewScope&) = delete;

 private:
  const Target* saved_;
  Target target_;
};
// The innermost scope's target on this thread; null when none asks for previews.
const PreviewScope::Target* PreviewTarget();

// Icon files: loads the icon and draws it onto a 32-bit image number 1.
int ReadIconFile(ImageTable& table, const std::string& path);

}  // namespace rastello
