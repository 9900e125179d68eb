#include "readers/raw.h"

#include <libraw/libraw.h>
#ifdef RASTELLO_LIBRAW_OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/deep_picture.h"
#include "core/exif.h"
#include "core/failure.h"
#include "core/file_io.h"
#include "readers/load_picture.h"
#include "readers/tiff.h"

namespace rastello {
namespace {

// Set while a file named as a raw file loads: TIFFs without a raw mark of
// their own (NEF, ARW, PEF, SRW) are offered to LibRaw then.
thread_local bool namedRaw = false;

struct NamedRawScope {
  bool saved = namedRaw;
  NamedRawScope() { namedRaw = true; }
  ~NamedRawScope() { namedRaw = saved; }
};

// LibRaw's raw buffers for a picture are far smaller than this; a file that
// claims more is refused before anything is allocated.
constexpr unsigned kMaxRawMemoryMb = 2048;

// The file's bytes for LibRaw, counting what it asks for beyond their end:
// a file cut short reads as zeros there, which only this count tells.
class CountingStream final : public LibRaw_buffer_datastream {
 public:
  explicit CountingStream(ByteView bytes)
      : LibRaw_buffer_datastream(const_cast<std::uint8_t*>(bytes.data()), bytes.size()), size_(bytes.size()) {}
  int read(void* ptr, size_t sz, size_t nmemb) override {
    const INT64 at = tell();
    const int got = LibRaw_buffer_datastream::read(ptr, sz, nmemb);
    const std::uint64_t wanted = std::uint64_t{sz} * nmemb;
    if (got >= 0 && static_cast<std::uint64_t>(got) * sz < wanted && at >= 0) {
      const std::uint64_t end = static_cast<std::uint64_t>(at) + wanted;
      if (end > size_) missing_ = std::max(missing_, end - size_);
    }
    return got;
  }
  std::uint64_t Missing() const { return missing_; }
  void ForgetMissing() { missing_ = 0; }

 private:
  std::uint64_t size_;
  std::uint64_t missing_ = 0;
};

// Data errors LibRaw met while unpacking: the first offset, and whether the
// file ended.
struct DataErrors {
  int count = 0;
  bool ended = false;
  int firstOffset = 0;
};

void OnDataError(void* data, const char*, const int offset) {
  auto* errors = static_cast<DataErrors*>(data);
  if (errors->count++ == 0) errors->firstOffset = offset;
  if (offset < 0) errors->ended = true;
}

// The stream outlives the processor, which reads through it.
struct RawState final : ReaderState {
  explicit RawState(ByteView bytes) : stream(bytes) {}
  CountingStream stream;
  DataErrors errors;
  std::unique_ptr<LibRaw> processor;
  int width = 0, height = 0, colours = 3, bits = 8;
};

FailureKind KindOf(int code) {
  switch (code) {
    case LIBRAW_FILE_UNSUPPORTED: return FailureKind::Unsupported;
    case LIBRAW_TOO_BIG: return FailureKind::TooLarge;
    case LIBRAW_UNSUFFICIENT_MEMORY: return FailureKind::OutOfMemory;
    case LIBRAW_IO_ERROR: return FailureKind::Truncated;
    default: return FailureKind::Corrupt;
  }
}

std::string Reason(const char* step, int code) {
  return std::string("camera raw ") + step + ": " + LibRaw::strerror(code);
}

// LibRaw's flip (bit 2 transposes, bit 1 mirrors rows, bit 0 columns) as an
// EXIF orientation.
int OrientationOfFlip(int flip) {
  static constexpr int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return kOrientation[flip & 7];
}

void AppendLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void AddText(std::vector<ExifField>& fields, std::uint16_t tag, const char* text, std::size_t capacity) {
  const std::size_t length = strnlen(text, capacity);
  std::size_t end = length;
  while (end > 0 && text[end - 1] == ' ') --end;
  if (end == 0) return;
  ExifField field{tag, 2, static_cast<std::uint32_t>(end + 1), {}};
  field.value.assign(text, text + end);
  field.value.push_back(0);
  fields.push_back(std::move(field));
}

void AddRational(std::vector<ExifField>& fields, std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
  ExifField field{tag, 5, 1, {}};
  AppendLe(field.value, numerator, 4);
  AppendLe(field.value, denominator, 4);
  fields.push_back(std::move(field));
}

// A positive value in tenths, or a fraction of a second as 1/n.
void AddMeasure(std::vector<ExifField>& fields, std::uint16_t tag, float value, bool exposure) {
  if (!(value > 0) || value > 1e6f) return;
  if (exposure && value < 1) {
    AddRational(fields, tag, 1, static_cast<std::uint32_t>(std::lround(1.0 / value)));
  } else {
    AddRational(fields, tag, static_cast<std::uint32_t>(std::lround(value * 10.0)), 10);
  }
}

// The date LibRaw read, in the camera's own (local) time as EXIF writes it.
std::string DateText(std::time_t stamp) {
  if (stamp <= 0) return {};
  std::tm parts{};
#ifdef _WIN32
  if (localtime_s(&parts, &stamp) != 0) return {};
#else
  if (!localtime_r(&stamp, &parts)) return {};
#endif
  char text[32];
  if (std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &parts) != 19) return {};
  return text;
}

// Camera, lens, date and exposure as an EXIF block, with the orientation
// the picture is reported in.
std::vector<std::uint8_t> ExifOf(const libraw_data_t& data, int orientation) {
  std::vector<ExifField> first, exif;
  AddText(first, 0x010F, data.idata.make, sizeof data.idata.make);
  AddText(first, 0x0110, data.idata.model, sizeof data.idata.model);
  ExifField turn{0x0112, 3, 1, {}};
  AppendLe(turn.value, static_cast<std::uint32_t>(orientation), 2);
  first.push_back(std::move(turn));
  AddText(first, 0x013B, data.other.artist, sizeof data.other.artist);
  const std::string date = DateText(data.other.timestamp);
  if (!date.empty()) {
    AddText(first, 0x0132, date.c_str(), date.size() + 1);
    AddText(exif, 0x9003, date.c_str(), date.size() + 1);
  }
  AddMeasure(exif, 0x829A, data.other.shutter, true);
  AddMeasure(exif, 0x829D, data.other.aperture, false);
  if (data.other.iso_speed >= 1 && data.other.iso_speed <= 65535) {
    ExifField iso{0x8827, 3, 1, {}};
    AppendLe(iso.value, static_cast<std::uint32_t>(std::lround(data.other.iso_speed)), 2);
    exif.push_back(std::move(iso));
  }
  AddMeasure(exif, 0x920A, data.other.focal_len, false);
  AddText(exif, 0xA433, data.lens.LensMake, sizeof data.lens.LensMake);
  AddText(exif, 0xA434, data.lens.Lens, sizeof data.lens.Lens);
  if (exif.empty()) return {};
  return BuildExif(first, exif);
}

std::uint32_t U32At(ByteView b, std::size_t at, bool little) {
  if (at > b.size() || b.size() - at < 4) return 0;
  return little ? (b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24)
                : (std::uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
}

// The first directory of a classic TIFF names a DNG version (tag 50706).
bool IsDng(ByteView b) {
  if (!HasTiffSignature(b) || b[2] == 43 || b[3] == 43) return false;
  const bool little = b[0] == 'I';
  const std::uint32_t at = U32At(b, 4, little);
  if (at < 8 || at > b.size() || b.size() - at < 2) return false;
  const unsigned entries = little ? b[at] | b[at + 1] << 8 : b[at] << 8 | b[at + 1];
  for (unsigned i = 0; i < entries; ++i) {
    const std::size_t entry = at + 2 + std::size_t{i} * 12;
    if (entry + 2 > b.size()) return false;
    const unsigned tag = little ? b[entry] | b[entry + 1] << 8 : b[entry] << 8 | b[entry + 1];
    if (tag == 50706) return true;
    if (tag > 50706) return false;  // entries are in tag order
  }
  return false;
}

bool Starts(ByteView b, const char* magic, std::size_t length) {
  return b.size() >= length && std::memcmp(b.data(), magic, length) == 0;
}

// Refuses a file that is a raw file but cannot be developed: the reason
// stands, no later reader takes the file (TIFF's would deliver its
// thumbnail as if it were the picture), and the load stops at the size
// check, which keeps the first reason recorded.
int Refuse(DecoderContext& context, FailureKind kind, const std::string& reason) {
  SetFailure(kind, reason);
  HoldRefusal();
  context.state.reset();
  context.width = context.height = 0;
  return 1;
}

// Opens the bytes with LibRaw; 0 on success, else LibRaw's code.
int Open(RawState& state) {
  state.processor.reset(new (std::nothrow) LibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK));
  if (!state.processor) return LIBRAW_UNSUFFICIENT_MEMORY;
  state.processor->set_dataerror_handler(OnDataError, &state.errors);
  libraw_output_params_t& params = state.processor->imgdata.params;
  params.max_raw_memory_mb = kMaxRawMemoryMb;
  return state.processor->open_datastream(&state.stream);
}

// The picture's side lengths upright, as a resize sees them.
std::pair<int, int> UprightSize(int width, int height, int orientation) {
  return orientation >= 5 ? std::pair{height, width} : std::pair{width, height};
}

int Check(DecoderContext& context) {
  const ByteView source = context.Source();
  const bool marked = IsCameraRawContent(source);
  if (!marked && !(namedRaw && HasTiffSignature(source))) return 0;
  std::unique_ptr<RawState> state(new (std::nothrow) RawState(source));
  if (!state) return 0;
  if (const int code = Open(*state); code != LIBRAW_SUCCESS) {
    // A plain TIFF by a raw name is the TIFF reader's.
    if (code == LIBRAW_FILE_UNSUPPORTED && !marked) return 0;
    return Refuse(context, state->stream.Missing() ? FailureKind::Truncated : KindOf(code), Reason("header", code));
  }
  LibRaw& raw = *state->processor;
  const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
  // Before LibRaw allocates for the sensor.
  if (!PictureAllowed(sizes.raw_width, sizes.raw_height) || !PictureAllowed(sizes.width, sizes.height))
    return Refuse(context, FailureKind::TooLarge, "");
  context.facts.orientation = OrientationOfFlip(sizes.flip);
  SetMetadata(context.facts.exif, ExifOf(raw.imgdata, context.facts.orientation));
  if (raw.imgdata.idata.xmpdata && raw.imgdata.idata.xmplen > 0)
    SetMetadata(context.facts.xmp, ByteView(reinterpret_cast<const std::uint8_t*>(raw.imgdata.idata.xmpdata),
                                            raw.imgdata.idata.xmplen));
  libraw_output_params_t& params = raw.imgdata.params;
  params.use_camera_wb = 1;
  params.output_color = 1;  // sRGB
  params.gamm[0] = 1 / 2.4;
  params.gamm[1] = 12.92;
  params.user_flip = 0;     // reported, and turned with everyone else's
  params.output_bps = context.deepWanted ? 16 : 8;
  state->stream.ForgetMissing();
#ifdef RASTELLO_LIBRAW_OPENMP
  omp_set_num_threads(std::max(1, context.codecThreads));
#endif
  int code = raw.unpack();
  if (code == LIBRAW_SUCCESS && state->stream.Missing() == 0) code = raw.dcraw_process();
  if (state->stream.Missing() > 0 || state->errors.ended)
    return Refuse(context, FailureKind::Truncated, "camera raw data ends early");
  if (code != LIBRAW_SUCCESS) return Refuse(context, KindOf(code), Reason("data", code));
  if (state->errors.count > 0)
    context.facts.loadWarning = "camera raw data damaged at byte " + std::to_string(state->errors.firstOffset);
  int width = 0, height = 0, colours = 0, bits = 0;
  raw.get_mem_image_format(&width, &height, &colours, &bits);
  if ((colours != 1 && colours != 3) || (bits != 8 && bits != 16) || !PictureAllowed(width, height))
    return Refuse(context, FailureKind::Unsupported, "camera raw of " + std::to_string(colours) + " colours");
  state->width = width;
  state->height = height;
  state->colours = colours;
  state->bits = bits;
  context.width = width;
  context.height = height;
  context.depth = 24;
  context.originalDepth = 24;
  context.facts.sourceBits = 16;
  if (context.deepWanted && bits == 16) {
    context.deepChannels = colours;
    context.deepBits = 16;
  }
  context.state = std::move(state);
  return 1;
}

int Decode(DecoderContext& context, std::uint8_t* pixels, int pitch, int) {
  auto* state = context.State<RawState>();
  if (!state || state->bits != 8 || state->width != context.width || state->height != context.height) return 0;
  const int width = state->width, height = state->height;
  if (state->colours == 3) {
    // Top row first into bottom-up memory: from the last row, a pitch back each row.
    std::uint8_t* last = pixels + static_cast<std::ptrdiff_t>(height - 1) * pitch;
    return state->processor->copy_mem_image(last, -pitch, 1) == LIBRAW_SUCCESS;
  }
  const PixelBytes grey = AllocatePixelBytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  if (!grey || state->processor->copy_mem_image(grey.get(), width, 0) != LIBRAW_SUCCESS) return 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = grey.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    std::uint8_t* out = pixels + static_cast<std::ptrdiff_t>(height - 1 - y) * pitch;
    for (int x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
  }
  return 1;
}

int DecodeDeep(DecoderContext& context, DeepPicture& picture) {
  auto* state = context.State<RawState>();
  if (!state || state->bits != 16 || picture.width != state->width || picture.height != state->height ||
      picture.channels != state->colours)
    return 0;
  const std::int64_t stride = picture.RowSamples() * 2;
  if (stride > INT32_MAX) return 0;
  return state->processor->copy_mem_image(picture.Row(0), static_cast<int>(stride), 0) == LIBRAW_SUCCESS;
}

// The side lengths of a JPEG stream from its frame header.
bool JpegSize(ByteView jpeg, int& width, int& height) {
  ByteReader r(jpeg);
  if (r.U8() != 0xFF || r.U8() != 0xD8) return false;
  while (!r.Truncated()) {
    if (r.U8() != 0xFF) return false;
    std::uint8_t marker = r.U8();
    while (marker == 0xFF && !r.Truncated()) marker = r.U8();
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    const std::uint16_t length = r.U16be();
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      r.Skip(1);
      height = r.U16be();
      width = r.U16be();
      return !r.Truncated() && width > 0 && height > 0;
    }
    if (length < 2 || marker == 0xDA || marker == 0xD9) return false;
    r.Skip(length - 2u);
  }
  return false;
}

// The embedded JPEG preview as the picture, when it is large enough for
// the size asked for; 0 (nothing recorded) otherwise.
std::int64_t ReadPreview(ImageTable& table, const std::string& path, const PreviewScope::Target& target) {
  std::optional<SourceFile> file = SourceFile::Read(path);
  if (!file) return 0;
  const ByteView bytes(file->data(), file->size());
  if (!IsCameraRawContent(bytes) && !HasTiffSignature(bytes)) return 0;
  std::unique_ptr<RawState> state(new (std::nothrow) RawState(bytes));
  if (!state || Open(*state) != LIBRAW_SUCCESS) return 0;
  LibRaw& raw = *state->processor;
  const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
  const int orientation = OrientationOfFlip(sizes.flip);
  const auto [uprightWidth, uprightHeight] = UprightSize(sizes.width, sizes.height, orientation);
  const std::pair<int, int> wanted = target(uprightWidth, uprightHeight);
  const int wantedWidth = wanted.first, wantedHeight = wanted.second;  // named, for the lambda to take
  const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
  const auto large = [&](int w, int h) {
    const auto [upW, upH] = UprightSize(w, h, orientation);
    return upW >= wantedWidth && upH >= wantedHeight;
  };
  if (thumb.twidth > 0 && thumb.theight > 0 && !large(thumb.twidth, thumb.theight)) return 0;
  // The header tells the preview's size; its kind is known once it is unpacked.
  if (raw.unpack_thumb() != LIBRAW_SUCCESS || thumb.tformat != LIBRAW_THUMBNAIL_JPEG || !thumb.thumb ||
      thumb.tlength == 0 || state->stream.Missing())
    return 0;
  const ByteView jpeg(reinterpret_cast<const std::uint8_t*>(thumb.thumb), thumb.tlength);
  int width = 0, height = 0;
  if (!JpegSize(jpeg, width, height) || !large(width, height)) return 0;
  const std::int64_t loaded = table.DecodeImageMemory(kWorkingImage, jpeg);
  if (!loaded) return 0;
  if (const std::shared_ptr<Image> image = table.Edit(kWorkingImage)) {
    // The preview is stored as the sensor is; the raw file's orientation applies.
    if (image->facts.orientation == 1) image->facts.orientation = orientation;
    if (image->facts.exif.empty()) SetMetadata(image->facts.exif, ExifOf(raw.imgdata, image->facts.orientation));
  }
  return loaded;
}

}  // namespace

bool IsCameraRawContent(ByteView b) {
  if (IsDng(b)) return true;
  if (b.size() >= 12 && Starts(b, "II*\0", 4) && b[8] == 'C' && b[9] == 'R' && b[10] == 2) return true;  // CR2
  if (b.size() >= 12 && std::memcmp(b.data() + 4, "ftypcrx ", 8) == 0) return true;               // CR3
  if (Starts(b, "FUJIFILMCCD-RAW", 15)) return true;                                              // RAF
  if (Starts(b, "IIRO", 4) || Starts(b, "IIRS", 4) || Starts(b, "MMOR", 4)) return true;           // ORF
  return Starts(b, "IIU\0", 4);                                                                   // RW2
}

void RegisterRawReader() {
  static bool registered = false;
  RegisterDecoderOnce(registered, {Check, Decode, ReleaseReaderState, kIdRaw, DecodeDeep});
}

std::int64_t ReadCameraRaw(ImageTable& table, const std::string& path) {
  if (const PreviewScope::Target* target = PreviewTarget())
    if (const std::int64_t loaded = ReadPreview(table, path, *target)) return loaded;
  const NamedRawScope named;
  return table.LoadImageFile(kWorkingImage, path);
}

}  // namespace rastello
