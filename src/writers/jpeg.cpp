#include "writers/jpeg.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <new>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "core/failure.h"
#include "core/image.h"
#include "writers/packed_rows.h"

namespace rastello {
namespace {

constexpr std::size_t kDestinationBuffer = 64 * 1024;

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Compressed bytes go through a small buffer into the output file or
// memory.
struct JpegDestination {
  jpeg_destination_mgr pub;
  ByteSink* sink;
  JOCTET buffer[kDestinationBuffer];

  bool Put(std::size_t size) { return sink->Write(buffer, size); }
};

void RecordJpegError(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX] = {};
  (*cinfo->err->format_message)(cinfo, message);
  SetFailure(FailureKind::Io, std::string("JPEG: ") + message);
}

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  RecordJpegError(cinfo);
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

void OnJpegMessage(j_common_ptr) {}

void StartDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kDestinationBuffer;
}

boolean EmptyDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
  if (!d->Put(kDestinationBuffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kDestinationBuffer;
  return TRUE;
}

void FinishDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
  if (!d->Put(kDestinationBuffer - d->pub.free_in_buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct JpegJob {
  const PixelView* pixels;
  int quality;
  bool optimiseTables;  // smaller files: Huffman tables made for this picture
  bool progressive;
  ChromaSubsampling subsampling;  // Library, S444, S422 or S420
  // Ready-made APP1 payloads (signature included) and the profile; may be empty.
  ByteView exif, xmp, profile;
};

// A marker segment holds at most this many bytes after its length.
constexpr std::size_t kMaxMarkerPayload = 65533;

constexpr std::string_view kExifSignature("Exif\0\0", 6);
constexpr std::string_view kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);

bool FitsSegment(std::string_view signature, const std::vector<std::uint8_t>& block) {
  return signature.size() + block.size() <= kMaxMarkerPayload;
}

// An APP1 payload: signature then block; empty when it cannot fit one
// segment. The standard's extended XMP would need the main packet
// rewritten to name its digest; such blocks are left out, with a warning.
std::vector<std::uint8_t> App1Payload(std::string_view signature, const std::vector<std::uint8_t>& block) {
  if (block.empty() || !FitsSegment(signature, block)) return {};
  std::vector<std::uint8_t> payload(signature.begin(), signature.end());
  payload.insert(payload.end(), block.begin(), block.end());
  return payload;
}

// The libjpeg session. No object with a destructor may live here: errors
// come back through longjmp.
bool WriteJpegStream(const JpegJob& job, JpegDestination* destination) {
  jpeg_compress_struct cinfo{};
  JpegErrors errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnJpegError;
  errors.pub.output_message = OnJpegMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  destination->pub.init_destination = StartDestination;
  destination->pub.empty_output_buffer = EmptyDestination;
  destination->pub.term_destination = FinishDestination;
  cinfo.dest = &destination->pub;
  const PixelView& pixels = *job.pixels;
  cinfo.image_width = static_cast<JDIMENSION>(pixels.width);
  cinfo.image_height = static_cast<JDIMENSION>(pixels.height);
  cinfo.input_components = 3;
  // The library reads blue, green, red rows as they are.
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job.quality, FALSE);
  cinfo.optimize_coding = job.optimiseTables ? TRUE : FALSE;
  // Component 0 is Y: its factors against the chroma's 1 x 1 set the ratio.
  if (job.subsampling != ChromaSubsampling::Library) {
    cinfo.comp_info[0].h_samp_factor = job.subsampling == ChromaSubsampling::S444 ? 1 : 2;
    cinfo.comp_info[0].v_samp_factor = job.subsampling == ChromaSubsampling::S420 ? 2 : 1;
  }
  if (job.progressive) jpeg_simple_progression(&cinfo);
  // EXIF belongs right after the start of the file, in place of JFIF's APP0.
  if (!job.exif.empty()) cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  if (!job.exif.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, job.exif.data(), static_cast<unsigned>(job.exif.size()));
  if (!job.xmp.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, job.xmp.data(), static_cast<unsigned>(job.xmp.size()));
  if (!job.profile.empty())
    jpeg_write_icc_profile(&cinfo, job.profile.data(), static_cast<unsigned>(job.profile.size()));
  for (int i = 0; i < pixels.height; ++i) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.TopRow(i));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::string JpegMetadataLeftOut(const PictureFacts& facts) {
  std::string left;
  for (const auto& [name, signature, block] : {std::tuple{"EXIF", kExifSignature, &facts.exif},
                                               std::tuple{"XMP", kXmpSignature, &facts.xmp}})
    if (!FitsSegment(signature, *block)) {
      if (!left.empty()) left += "; ";
      left += std::string(name) + " of " + std::to_string(block->size()) + " bytes left out (a JPEG segment holds " +
              std::to_string(kMaxMarkerPayload - signature.size()) + ")";
    }
  return left;
}

namespace {

void PutSegment(std::vector<std::uint8_t>& out, std::uint8_t marker, ByteView head, ByteView payload) {
  const std::size_t length = 2 + head.size() + payload.size();
  out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace

std::vector<std::uint8_t> JpegMetadataSegments(const PictureFacts& facts) {
  std::vector<std::uint8_t> out;
  for (const std::vector<std::uint8_t>& payload : {App1Payload(kExifSignature, facts.exif), App1Payload(kXmpSignature, facts.xmp)})
    if (!payload.empty()) PutSegment(out, JPEG_APP0 + 1, {}, payload);
  // Chunked as the library's own jpeg_write_icc_profile does.
  constexpr std::size_t kIccChunk = kMaxMarkerPayload - 14;
  const std::vector<std::uint8_t>& profile = facts.iccProfile;
  const std::size_t chunks = (profile.size() + kIccChunk - 1) / kIccChunk;
  if (chunks > 255) return out;
  for (std::size_t i = 0; i < chunks; ++i) {
    std::uint8_t head[14] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0,
                             static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(chunks)};
    const std::size_t from = i * kIccChunk, size = std::min(kIccChunk, profile.size() - from);
    PutSegment(out, JPEG_APP0 + 2, ByteView(head, sizeof head), ByteView(profile.data() + from, size));
  }
  return out;
}

int JpegLibraryQuality(int quality) { return std::clamp(quality, 0, 10) * 10; }

double FineChromaShare(const PixelView& pixels) {
  const int blocksAcross = pixels.width / 2, blocksDown = pixels.height / 2;
  if (blocksAcross < 1 || blocksDown < 1 || !pixels.data) return 0;
  const int bpp = pixels.bytesPerPixel;
  std::int64_t strong = 0;
  for (int by = 0; by < blocksDown; ++by) {
    const std::uint8_t* rows[2] = {pixels.MemoryRow(2 * by), pixels.MemoryRow(2 * by + 1)};
    for (int bx = 0; bx < blocksAcross; ++bx) {
      int lowCb = 255, highCb = 0, lowCr = 255, highCr = 0;
      for (const std::uint8_t* row : rows)
        for (int dx = 0; dx < 2; ++dx) {
          const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(2 * bx + dx) * bpp;
          const int b = p[0], g = p[1], r = p[2];
          // Cb and Cr as the library computes them, in whole numbers.
          const int cb = (-43 * r - 85 * g + 128 * b + 32768) >> 8;
          const int cr = (128 * r - 107 * g - 21 * b + 32768) >> 8;
          lowCb = std::min(lowCb, cb);
          highCb = std::max(highCb, cb);
          lowCr = std::min(lowCr, cr);
          highCr = std::max(highCr, cr);
        }
      if (highCb - lowCb >= kStrongChromaStep || highCr - lowCr >= kStrongChromaStep) ++strong;
    }
  }
  return static_cast<double>(strong) / (static_cast<double>(blocksAcross) * blocksDown);
}

ChromaSubsampling JpegSubsamplingFor(const PixelView& pixels, int libraryQuality, ChromaSubsampling asked) {
  if (asked != ChromaSubsampling::Auto) return asked;
  if (libraryQuality >= kFullChromaQuality || FineChromaShare(pixels) >= kFineChromaShare)
    return ChromaSubsampling::S444;
  return ChromaSubsampling::S420;
}

namespace {

// One JPEG file into the sink, with the markers of the picture's facts.
bool EncodeJpeg(ByteSink& sink, const PixelView& pixels, const PictureFacts* facts, int libraryQuality,
                bool optimiseTables, bool progressive, ChromaSubsampling subsampling) {
  std::unique_ptr<JpegDestination> destination(new (std::nothrow) JpegDestination{});
  if (!destination) {
    SetFailure(FailureKind::OutOfMemory, "JPEG output buffer");
    return false;
  }
  destination->sink = &sink;
  std::vector<std::uint8_t> exif, xmp;
  ByteView profile;
  if (facts) {
    exif = App1Payload(kExifSignature, facts->exif);
    xmp = App1Payload(kXmpSignature, facts->xmp);
    profile = facts->iccProfile;
  }
  const JpegJob job{&pixels, libraryQuality, optimiseTables, progressive, subsampling, exif, xmp, profile};
  return WriteJpegStream(job, destination.get());
}

}  // namespace

int JpegEncode24(const EncodeRequest& request) {
  if (!WritableRows("JPEG", request.pixels, 3)) return 0;
  const EncodeSettings& settings = request.settings;
  // A target-size trial's quality is the library's own, 1-100.
  const int quality =
      settings.libraryQuality ? std::clamp(*settings.libraryQuality, kJpegQualityScale.lowest, kJpegQualityScale.highest) : JpegLibraryQuality(settings.quality);
  const ChromaSubsampling subsampling = JpegSubsamplingFor(request.pixels, quality, settings.subsampling);
  return request.sink.Start() && EncodeJpeg(request.sink, request.pixels, request.facts, quality, settings.smallerFiles,
                                            settings.progressive || settings.smallerFiles, subsampling)
             ? 1
             : 0;
}

void RegisterJpegWriter() {
  static bool registered = false;
  RegisterEncoderOnce(registered, ImageEncoder{kIdJpeg, JpegEncode24, nullptr});
}

}  // namespace rastello
