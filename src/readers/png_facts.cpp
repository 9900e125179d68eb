#include "readers/png_facts.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "readers/png_chunks.h"
#include "core/exif.h"

namespace rastello {
namespace {

constexpr std::string_view kXmpKeyword = "XML:com.adobe.xmp";

// Up to and without the NUL that ends a Latin-1 field; none when no NUL.
std::optional<std::string_view> Field(ByteReader& r) {
  const ByteView rest = r.Rest();
  const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  if (nul == rest.end()) return std::nullopt;
  const auto length = static_cast<std::size_t>(nul - rest.begin());
  const ByteView field = r.Bytes(length);
  r.Skip(1);
  return std::string_view(reinterpret_cast<const char*>(field.data()), field.size());
}

void ReadIccp(ByteView data, PictureFacts& facts) {
  ByteReader r(data);
  if (!Field(r) || r.U8() != 0 || r.Truncated()) return;  // method 0: zlib
  if (auto profile = InflateLimited(r.Rest(), kMaxProfileBytes)) SetIccProfile(facts, *profile);
}

void ReadItxt(ByteView data, PictureFacts& facts) {
  ByteReader r(data);
  const std::optional<std::string_view> keyword = Field(r);
  if (!keyword || *keyword != kXmpKeyword) return;
  const std::uint8_t compressed = r.U8(), method = r.U8();
  if (r.Truncated() || !Field(r) || !Field(r)) return;  // language tag, translated keyword
  if (compressed == 0) {
    facts.xmp.assign(r.Rest().begin(), r.Rest().end());
  } else if (compressed == 1 && method == 0) {
    if (auto text = InflateLimited(r.Rest(), kMaxMetadataBytes)) facts.xmp = std::move(*text);
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> InflateLimited(ByteView compressed, std::size_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[16384];
  stream.next_in = const_cast<Bytef*>(compressed.data());
  int status = Z_OK;
  std::size_t remaining = compressed.size();
  while (status == Z_OK) {
    if (stream.avail_in == 0) {
      const auto take = static_cast<uInt>(std::min<std::size_t>(remaining, 1u << 30));
      stream.avail_in = take;
      remaining -= take;
    }
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - stream.avail_out;
    if (out.size() + produced > limit) status = Z_MEM_ERROR;
    else out.insert(out.end(), buffer, buffer + produced);
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && remaining == 0) break;  // data ends early
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

void ReadPngFacts(ByteView file, PictureFacts& facts) {
  if (!HasPngSignature(file)) return;
  WalkPngChunks(file, [&](const PngChunk& chunk) {
    if (chunk.type == PngChunkType("iCCP") && facts.iccProfile.empty()) ReadIccp(chunk.data, facts);
    if (chunk.type == PngChunkType("eXIf") && facts.exif.empty()) facts.exif.assign(chunk.data.begin(), chunk.data.end());
    if (chunk.type == PngChunkType("iTXt") && facts.xmp.empty()) ReadItxt(chunk.data, facts);
    return true;
  });
  if (!facts.exif.empty()) facts.orientation = ExifOrientation(facts.exif);
}

}  // namespace rastello
