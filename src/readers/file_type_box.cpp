#include "readers/file_type_box.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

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

}  // namespace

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
