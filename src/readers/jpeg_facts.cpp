#include "readers/jpeg_facts.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/exif.h"

namespace rastello {
namespace {

constexpr std::string_view kExifSignature{"Exif\0\0", 6};
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kIccSignature{"ICC_PROFILE\0", 12};

bool StartsWith(ByteView bytes, std::string_view signature) {
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// A profile too large for one segment is split into numbered chunks; it is
// whole only when every chunk 1..count came, once, with the same count.
class ProfileChunks {
 public:
  void Add(ByteView payload) {
    ByteReader r(payload);
    r.Skip(kIccSignature.size());
    const int sequence = r.U8(), count = r.U8();
    if (r.Truncated() || count == 0 || sequence == 0 || sequence > count || (count_ && count != count_) ||
        !chunks_[static_cast<std::size_t>(sequence)].empty()) {
      broken_ = true;
      return;
    }
    count_ = count;
    const ByteView data = r.Rest();
    if (data.empty()) {
      broken_ = true;
      return;
    }
    chunks_[static_cast<std::size_t>(sequence)].assign(data.begin(), data.end());
  }

  void HandTo(PictureFacts& facts) const {
    if (broken_ || count_ == 0) return;
    std::vector<std::uint8_t> whole;
    for (int i = 1; i <= count_; ++i) {
      const std::vector<std::uint8_t>& chunk = chunks_[static_cast<std::size_t>(i)];
      if (chunk.empty() || whole.size() + chunk.size() > kMaxProfileBytes) return;
      whole.insert(whole.end(), chunk.begin(), chunk.end());
    }
    SetIccProfile(facts, whole);
  }

 private:
  std::array<std::vector<std::uint8_t>, 256> chunks_;
  int count_ = 0;
  bool broken_ = false;
};

}  // namespace

void ReadJpegFacts(ByteView file, PictureFacts& facts) {
  ByteReader r(file);
  if (r.U8() != 0xFF || r.U8() != 0xD8) return;
  ProfileChunks profile;
  while (!r.Truncated() && !r.AtEnd()) {
    if (r.U8() != 0xFF) break;  // not at a marker: stop looking
    std::uint8_t marker = r.U8();
    while (marker == 0xFF && !r.Truncated()) marker = r.U8();  // fill bytes
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xDA || marker == 0xD9) break;  // the scan: no more metadata before it
    const std::uint16_t length = r.U16be();
    if (length < 2) break;
    const ByteView payload = r.Bytes(length - 2u);
    if (r.Truncated()) break;
    if (marker == 0xE1 && facts.exif.empty() && StartsWith(payload, kExifSignature)) {
      const ByteView exif = payload.subspan(kExifSignature.size());
      facts.exif.assign(exif.begin(), exif.end());
    } else if (marker == 0xE1 && facts.xmp.empty() && StartsWith(payload, kXmpSignature)) {
      const ByteView xmp = payload.subspan(kXmpSignature.size());
      facts.xmp.assign(xmp.begin(), xmp.end());
    } else if (marker == 0xE2 && StartsWith(payload, kIccSignature)) {
      profile.Add(payload);
    }
  }
  profile.HandTo(facts);
  if (!facts.exif.empty()) facts.orientation = ExifOrientation(facts.exif);
}

}  // namespace rastello
