#include "readers/file_type_box.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace rastello {
namespace {

using Brand = const char*;
constexpr std::initializer_list<Brand> kAvifBrands = {"avif", "avis"};
// HEVC-coded images and sequences.
constexpr std::initializer_list<Brand> kHevcBrands = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"};
// The generic image and sequence brands, which either kind may carry.
constexpr std::initializer_list<Brand> kGenericBrands = {"mif1", "msf1"};

// The leading "ftyp" box: major brand, minor version, then compatible
// brands to the end of the box (as far as the bytes reach).
struct FileType {
  ByteView major;
  ByteView compatible;  // four bytes each
};

bool ReadFileType(ByteView head, FileType& type) {
  if (head.size() < 12 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
  ByteReader r(head);
  const std::uint32_t size = r.U32be();  // 0: to the end of the file
  if (size != 0 && size < 12) return false;
  const std::size_t end = size == 0 ? head.size() : std::min<std::size_t>(head.size(), size);
  type.major = head.subspan(8, 4);
  if (end > 16) type.compatible = head.subspan(16, (end - 16) / 4 * 4);
  return true;
}

bool IsOneOf(ByteView brand, std::initializer_list<Brand> brands) {
  for (Brand b : brands)
    if (std::memcmp(brand.data(), b, 4) == 0) return true;
  return false;
}

bool Names(const FileType& type, std::initializer_list<Brand> brands, bool majorToo) {
  if (majorToo && IsOneOf(type.major, brands)) return true;
  for (std::size_t at = 0; at < type.compatible.size(); at += 4)
    if (IsOneOf(type.compatible.subspan(at, 4), brands)) return true;
  return false;
}

bool IsAvif(const FileType& type) {
  if (IsOneOf(type.major, kAvifBrands)) return true;
  return !IsOneOf(type.major, kHevcBrands) && Names(type, kAvifBrands, false);
}

// One box: its type and its content (after the header, and after the
// version and flags of a full box when `full`).
struct Box {
  ByteView type;
  ByteView content;
};

// The boxes of `bytes` in turn, each checked against what is there; false
// (stop) from `take` ends the walk. A box that claims more than is left
// ends it too.
template <typename Take>
void WalkBoxes(ByteView bytes, Take&& take) {
  ByteReader r(bytes);
  while (r.Remaining() >= 8) {
    const std::size_t start = r.Pos();
    std::uint64_t size = r.U32be();
    const ByteView type = r.Bytes(4);
    if (size == 1) {
      size = std::uint64_t{r.U32be()} << 32;
      size |= r.U32be();
    } else if (size == 0) {
      size = bytes.size() - start;
    }
    const std::size_t header = r.Pos() - start;
    if (r.Truncated() || size < header || size > bytes.size() - start) return;
    const ByteView content = bytes.subspan(r.Pos(), static_cast<std::size_t>(size) - header);
    if (!take(Box{type, content})) return;
    r.Skip(content.size());
  }
}

bool Is(const Box& box, const char (&type)[5]) { return std::memcmp(box.type.data(), type, 4) == 0; }

}  // namespace

std::optional<PrimaryItemShape> ReadPrimaryItemShape(ByteView head) {
  ByteView meta;
  WalkBoxes(head, [&](const Box& box) {
    if (!Is(box, "meta")) return true;
    meta = box.content.size() >= 4 ? box.content.subspan(4) : ByteView();  // a full box
    return false;
  });
  if (meta.empty()) return std::nullopt;
  std::optional<std::uint32_t> primary;
  ByteView ipco, ipma;
  WalkBoxes(meta, [&](const Box& box) {
    if (Is(box, "pitm")) {
      ByteReader r(box.content);
      const std::uint8_t version = r.U8();
      r.Skip(3);
      const std::uint32_t id = version == 0 ? r.U16be() : r.U32be();
      if (!r.Truncated()) primary = id;
    } else if (Is(box, "iprp")) {
      WalkBoxes(box.content, [&](const Box& inner) {
        if (Is(inner, "ipco")) ipco = inner.content;
        if (Is(inner, "ipma") && ipma.empty()) ipma = inner.content;
        return true;
      });
    }
    return true;
  });
  if (!primary) return std::nullopt;
  // The primary item's property indices (from 1, in ipco's order).
  std::vector<std::uint32_t> indices;
  {
    ByteReader r(ipma);
    const std::uint8_t version = r.U8();
    r.Skip(2);
    const bool wide = (r.U8() & 1) != 0;
    const std::uint32_t entries = r.U32be();
    for (std::uint32_t e = 0; e < entries && !r.Truncated(); ++e) {
      const std::uint32_t item = version < 1 ? r.U16be() : r.U32be();
      const std::uint8_t count = r.U8();
      for (int a = 0; a < count && !r.Truncated(); ++a) {
        const std::uint32_t index = wide ? r.U16be() & 0x7FFFu : r.U8() & 0x7Fu;
        if (item == *primary && !r.Truncated()) indices.push_back(index);
      }
    }
  }
  PrimaryItemShape shape;
  std::uint32_t index = 0;
  WalkBoxes(ipco, [&](const Box& box) {
    ++index;
    if (std::find(indices.begin(), indices.end(), index) == indices.end()) return true;
    ByteReader r(box.content);
    r.Skip(4);  // both are full boxes
    if (Is(box, "ispe")) {
      const std::uint32_t width = r.U32be(), height = r.U32be();
      if (!r.Truncated()) {
        shape.width = width;
        shape.height = height;
      }
    } else if (Is(box, "pixi")) {
      const std::uint8_t channels = r.U8();
      const std::uint8_t bits = r.U8();
      if (!r.Truncated()) {
        shape.channels = channels;
        shape.bits = bits;
      }
    }
    return true;
  });
  return shape;
}

bool IsAvifFileType(ByteView head) {
  FileType type;
  return ReadFileType(head, type) && IsAvif(type);
}

bool IsHeifFileType(ByteView head) {
  FileType type;
  return ReadFileType(head, type) && !IsAvif(type) &&
         (Names(type, kHevcBrands, true) || Names(type, kGenericBrands, true));
}

}  // namespace rastello
