#include "core/exif.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "core/picture_facts.h"

namespace rastello {
namespace {

constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

struct ExifDataDeleter {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

bool StartsLikeTiff(ByteView b) {
  return b.size() >= 8 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

// The first directory's entry table lies inside the block. libexif reads
// what it can of a cut table; such a block counts as broken here.
bool FirstDirectoryFits(ByteView b) {
  ByteReader r(b);
  const bool little = r.U8() == 'I';
  r.Seek(4);
  const std::uint32_t offset = little ? r.U32le() : r.U32be();
  r.Seek(offset);
  const std::uint16_t count = little ? r.U16le() : r.U16be();
  r.Skip(std::size_t{count} * 12 + 4);
  return !r.Truncated() && count > 0;
}

// Loads the block as it stands: no tags added or dropped on the way.
ExifPtr Load(ByteView exif) {
  if (!StartsLikeTiff(exif) || !FirstDirectoryFits(exif) || exif.size() > std::numeric_limits<unsigned>::max() - sizeof kExifHeader)
    return nullptr;
  ExifPtr data(exif_data_new());
  if (!data) return nullptr;
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  // libexif wants the APP1 header in front of the TIFF header.
  std::vector<std::uint8_t> withHeader(std::begin(kExifHeader), std::end(kExifHeader));
  withHeader.insert(withHeader.end(), exif.begin(), exif.end());
  exif_data_load_data(data.get(), withHeader.data(), static_cast<unsigned>(withHeader.size()));
  if (!data->ifd[EXIF_IFD_0] || data->ifd[EXIF_IFD_0]->count == 0) return nullptr;
  return data;
}

// Sets a SHORT or LONG entry that holds one number; others stay.
void SetNumber(ExifEntry* entry, ExifByteOrder order, std::uint32_t value) {
  if (!entry || !entry->data || entry->components < 1) return;
  if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2 && value <= 0xFFFF)
    exif_set_short(entry->data, order, static_cast<ExifShort>(value));
  else if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4)
    exif_set_long(entry->data, order, value);
}

std::vector<std::uint8_t> Saved(ExifData* data) {
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &saved, &size);
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(saved, &std::free);
  if (!saved || size <= sizeof kExifHeader || std::memcmp(saved, kExifHeader, sizeof kExifHeader) != 0) return {};
  return std::vector<std::uint8_t>(saved + sizeof kExifHeader, saved + size);
}

}  // namespace

ByteView ExifFromTiffHeader(ByteView block) {
  if (block.size() >= sizeof kExifHeader && std::memcmp(block.data(), kExifHeader, sizeof kExifHeader) == 0)
    return block.subspan(sizeof kExifHeader);
  return block;
}

int ExifOrientation(ByteView exif) {
  ExifPtr data = Load(exif);
  if (!data) return 1;
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data || entry->size < 2)
    return 1;
  return SaneOrientation(exif_get_short(entry->data, exif_data_get_byte_order(data.get())));
}

std::string ExifDateTaken(ByteView exif) {
  ExifPtr data = Load(exif);
  if (!data || !data->ifd[EXIF_IFD_EXIF]) return {};
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
  if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data || entry->size == 0) return {};
  std::string text(reinterpret_cast<const char*>(entry->data), entry->size);
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

std::vector<std::uint8_t> ExifForOutput(ByteView exif, int orientation, int width, int height) {
  ExifPtr data = Load(exif);
  if (!data) return {};
  const ExifByteOrder order = exif_data_get_byte_order(data.get());
  SetNumber(exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION), order,
            static_cast<std::uint32_t>(orientation));
  SetNumber(exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_IMAGE_WIDTH), order,
            static_cast<std::uint32_t>(width));
  SetNumber(exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_IMAGE_LENGTH), order,
            static_cast<std::uint32_t>(height));
  SetNumber(exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_PIXEL_X_DIMENSION), order,
            static_cast<std::uint32_t>(width));
  SetNumber(exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_PIXEL_Y_DIMENSION), order,
            static_cast<std::uint32_t>(height));
  if (ExifContent* thumbnail = data->ifd[EXIF_IFD_1]) {
    while (thumbnail->count > 0) exif_content_remove_entry(thumbnail, thumbnail->entries[0]);
  }
  if (data->data) {
    std::free(data->data);  // libexif's default allocator is malloc
    data->data = nullptr;
    data->size = 0;
  }
  return Saved(data.get());
}

std::vector<std::uint8_t> ExifThumbnail(ByteView exif) {
  ExifPtr data = Load(exif);
  if (!data || !data->data || data->size < 4 || data->data[0] != 0xFF || data->data[1] != 0xD8) return {};
  return std::vector<std::uint8_t>(data->data, data->data + data->size);
}

bool ExifHasGps(ByteView exif) {
  ExifPtr data = Load(exif);
  return data && data->ifd[EXIF_IFD_GPS] && data->ifd[EXIF_IFD_GPS]->count > 0;
}

std::vector<std::uint8_t> BuildExif(const std::vector<ExifField>& first, const std::vector<ExifField>& exif) {
  ExifPtr data(exif_data_new());
  if (!data) return {};
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
  auto add = [](ExifContent* content, const ExifField& field) {
    const unsigned size = exif_format_get_size(static_cast<ExifFormat>(field.type));
    if (!content || size == 0 || field.count == 0 || field.value.size() != std::size_t{size} * field.count) return;
    ExifEntry* entry = exif_entry_new();
    if (!entry) return;
    // libexif's default allocator is malloc: the entry frees its data so.
    entry->data = static_cast<unsigned char*>(std::malloc(field.value.size()));
    if (entry->data) {
      std::memcpy(entry->data, field.value.data(), field.value.size());
      entry->size = static_cast<unsigned>(field.value.size());
      entry->tag = static_cast<ExifTag>(field.tag);
      entry->format = static_cast<ExifFormat>(field.type);
      entry->components = field.count;
      exif_content_add_entry(content, entry);
    }
    exif_entry_unref(entry);
  };
  for (const ExifField& field : first) add(data->ifd[EXIF_IFD_0], field);
  for (const ExifField& field : exif) add(data->ifd[EXIF_IFD_EXIF], field);
  return Saved(data.get());
}

}  // namespace rastello
