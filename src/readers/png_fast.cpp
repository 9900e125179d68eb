#include "readers/png_fast.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "readers/png_chunks.h"
#include "readers/png_deflate_check.h"
#include "readers/png_unfilter.h"
#include "core/image.h"
#include "core/red_blue.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RASTELLO_PNG_VECTOR 1
#endif

namespace rastello {
namespace {

constexpr std::uint32_t kIhdr = PngChunkType("IHDR");
constexpr std::uint32_t kPlte = PngChunkType("PLTE");
constexpr std::uint32_t kTrns = PngChunkType("tRNS");
constexpr std::uint32_t kIdat = PngChunkType("IDAT");
constexpr std::uint32_t kIend = PngChunkType("IEND");

constexpr std::uint32_t Bgra(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return b | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(r) << 16 |
         static_cast<std::uint32_t>(a) << 24;
}

bool LettersOnly(std::uint32_t type) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>(type >> shift & 0xFF);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

int PixelBytesOf(int colourType) {
  switch (colourType) {
    case 0: case 3: return 1;
    case 4: return 2;
    case 2: return 3;
    case 6: return 4;
    default: return 0;
  }
}

// What the header says, when it is a variant this path reads.
bool ReadHeader(const PngChunk& chunk, PngFastPlan& plan) {
  if (chunk.type != kIhdr || chunk.data.size() != 13 || !PngChunkCrcMatches(chunk)) return false;
  ByteReader r(chunk.data);
  const std::uint32_t width = r.U32be(), height = r.U32be();
  const int bitDepth = r.U8(), colourType = r.U8(), compression = r.U8(), filter = r.U8(), interlace = r.U8();
  if (width < 1 || height < 1 || width > static_cast<std::uint32_t>(kMaxImageSide) ||
      height > static_cast<std::uint32_t>(kMaxImageSide))
    return false;
  if (bitDepth != 8 || PixelBytesOf(colourType) == 0 || compression != 0 || filter != 0 || interlace != 0) return false;
  plan.width = static_cast<int>(width);
  plan.height = static_cast<int>(height);
  plan.colourType = colourType;
  plan.pixelBytes = PixelBytesOf(colourType);
  return true;
}

// The chunks libpng reads before the picture data. Anything it might treat
// otherwise than plainly (a misplaced, repeated or malformed PLTE or tRNS,
// an unknown critical chunk, a bad checksum) is left to libpng.
bool ReadChunkBeforeData(const PngChunk& chunk, PngFastPlan& plan, int& paletteCount, bool& seenTrns) {
  if (!LettersOnly(chunk.type) || !PngChunkCrcMatches(chunk)) return false;
  const std::size_t n = chunk.data.size();
  if (chunk.type == kPlte) {
    if (paletteCount > 0 || seenTrns || plan.colourType == 0 || plan.colourType == 4) return false;
    if (n == 0 || n % 3 != 0 || n > 3 * 256) return false;
    paletteCount = static_cast<int>(n / 3);
    for (int i = 0; i < paletteCount; ++i) {
      const std::uint8_t* p = chunk.data.data() + 3 * i;
      plan.palette[static_cast<std::size_t>(i)] = Bgra(p[0], p[1], p[2], 255);
    }
    return true;
  }
  if (chunk.type == kTrns) {
    if (seenTrns) return false;
    seenTrns = true;
    plan.hasTrns = true;
    if (plan.colourType == 3) {
      if (paletteCount == 0 || n < 1 || n > static_cast<std::size_t>(paletteCount)) return false;
      for (std::size_t i = 0; i < n; ++i)
        plan.palette[i] = (plan.palette[i] & 0x00FFFFFFu) | static_cast<std::uint32_t>(chunk.data[i]) << 24;
      return true;
    }
    // 16-bit samples; a key beyond 8 bits is left to libpng.
    if (plan.colourType == 0 && n == 2 && chunk.data[0] == 0) {
      plan.key[0] = chunk.data[1];
      return true;
    }
    if (plan.colourType == 2 && n == 6 && chunk.data[0] == 0 && chunk.data[2] == 0 && chunk.data[4] == 0) {
      plan.key = {chunk.data[1], chunk.data[3], chunk.data[5]};
      return true;
    }
    return false;
  }
  // Other critical chunks (a second IHDR, IEND before the data, unknown
  // ones) are errors to libpng; ancillary ones it passes over.
  return chunk.Ancillary();
}

// ---- rows into pixel memory ----------------------------------------------

using ConvertFunction = void (*)(const PngFastPlan& plan, const std::uint8_t* in, std::uint8_t* out);

void GreyToBgr(const PngFastPlan& plan, const std::uint8_t* in, std::uint8_t* out) {
  for (int x = 0; x < plan.width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
}
void GreyKeyToBgra(const PngFastPlan& plan, const std::uint8_t* in, std::uint8_t* out) {
  for (int x = 0; x < plan.width; ++x, out += 4) {
    out[0] = out[1] = out[2] = in[x];
    out[3] = in[x] == plan.key[0] ? 0 : 255;
  }
}
void GreyAlphaToBgra(const PngFastPlan& plan, const std::uint8_t* in, std::uint8_t* out) {
  for (int x = 0; x < plan.width; ++x, in += 2, out += 4) {
    out[0] = out[1] = out[2] = in[0];
    out[3] = in[1];
  }
}
void PaletteToBgr(const PngFastPlan& plan, const std::uint8_t* in, std::uint8_t* out) {
  for (int x = 0; x < plan.width; ++x, out += 3) {
    const std::uint32_t c = plan.palette[in[x]];
    out[0] = static_cast<std::uint8_t>(c);
    out[1] = static_cast<std::uint8_t>(c >> 8);
    out[2] = static_cast<std::uint8_t>(c >> 16);
  }
}
void PaletteToBgra(const PngFastPlan& plan, const std::uint8_t* in, std::uint8_t* out) {
  for (int x = 0; x < plan.width; ++x, out += 4) std::memcpy(out, &plan.palette[in[x]], 4);
}
void RgbKeyToBgra(const PngFastPlan& plan, const std::uint8_t* in, std::uint8_t* out) {
  for (int x = 0; x < plan.width; ++x, in += 3, out += 4) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = in[0] == plan.key[0] && in[1] == plan.key[1] && in[2] == plan.key[2] ? 0 : 255;
  }
}

void RgbToBgr(const PngFastPlan& plan, const std::uint8_t* in, std::uint8_t* out) {
  SwapRedBlue24(in, out, static_cast<std::size_t>(plan.width));
}
void RgbaToBgra(const PngFastPlan& plan, const std::uint8_t* in, std::uint8_t* out) {
  SwapRedBlue32(in, out, static_cast<std::size_t>(plan.width));
}

#ifdef RASTELLO_PNG_VECTOR
// Sixteen grey bytes to sixteen BGR pixels a step.
__attribute__((target("ssse3"))) void GreyToBgrVector(const PngFastPlan& plan, const std::uint8_t* in,
                                                      std::uint8_t* out) {
  const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i third = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  int x = 0;
  for (; x + 16 <= plan.width; x += 16, out += 48) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(v, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_shuffle_epi8(v, third));
  }
  for (; x < plan.width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
}
#endif

ConvertFunction ConverterFor(const PngFastPlan& plan) {
  switch (plan.colourType) {
    case 3: return plan.hasTrns ? PaletteToBgra : PaletteToBgr;
    case 4: return GreyAlphaToBgra;
    case 2: return plan.hasTrns ? RgbKeyToBgra : RgbToBgr;
    case 6: return RgbaToBgra;
    case 0:
      if (plan.hasTrns) return GreyKeyToBgra;
#ifdef RASTELLO_PNG_VECTOR
      if (PngUnfilterIsVector()) return GreyToBgrVector;  // the same processor test
#endif
      return GreyToBgr;
  }
  return nullptr;
}

// libpng takes the picture data from the file in slices of at most this
// many bytes, never across a chunk's end. The fast path feeds zlib the
// same slices: where a stream's damage lies past the rows, whether libpng
// calls it an error depends on which call to zlib meets it.
constexpr std::size_t kLibraryReadSize = 8192;

// The picture data as libpng reads it: slice by slice, chunk by chunk.
class IdatSlices {
 public:
  explicit IdatSlices(const std::vector<ByteView>& chunks) : chunks_(chunks) {}
  // The next slice, or an empty one when the picture data is used up.
  ByteView Next() {
    while (chunk_ < chunks_.size() && at_ == chunks_[chunk_].size()) ++chunk_, at_ = 0;
    if (chunk_ == chunks_.size()) return {};
    const std::size_t n = std::min(kLibraryReadSize, chunks_[chunk_].size() - at_);
    const ByteView slice = chunks_[chunk_].subspan(at_, n);
    at_ += n;
    return slice;
  }

 private:
  const std::vector<ByteView>& chunks_;
  std::size_t chunk_ = 0;
  std::size_t at_ = 0;
};

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

struct Inflater {
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (open) inflateEnd(&z);
  }
  bool Open() { return open = inflateInit(&z) == Z_OK; }
  z_stream z{};
  bool open = false;
};

// Rows are inflated into a window of about this many bytes (at least one
// row), unfiltered there and converted into pixel memory.
constexpr std::size_t kWindowBytes = std::size_t{256} << 10;
// The most memory (rows and joined stream) inflated at once by libdeflate.
constexpr std::size_t kWholeStreamMemory = std::size_t{64} << 20;
// Source bytes given back to the system once this many more are done with.
constexpr std::size_t kGiveBackStep = std::size_t{1} << 20;

thread_local std::size_t testPiece = 0;
thread_local bool testOwnVerdicts = false;

}  // namespace

void SetPngFastPiecesForTesting(std::size_t outputPiece, bool ownVerdicts) {
  testPiece = outputPiece;
  testOwnVerdicts = ownVerdicts;
}

std::optional<PngFastPlan> PlanPngFastPath(ByteView file) {
  if (!HasPngSignature(file)) return std::nullopt;
  PngFastPlan plan;
  // Indices past the palette give opaque black, as libpng expands them.
  plan.palette.fill(Bgra(0, 0, 0, 255));
  bool usable = true, first = true, inData = false;
  int paletteCount = 0;
  bool seenTrns = false;
  PngCut cut;
  const bool whole = WalkPngChunks(file, [&](const PngChunk& chunk) {
    if (first) {
      first = false;
      return usable = ReadHeader(chunk, plan);
    }
    if (chunk.type == kIdat) {
      // libpng checks the checksum of each chunk of picture data it reads.
      if (!PngChunkCrcMatches(chunk)) return usable = false;
      inData = true;
      plan.idat.push_back(chunk.data);
      plan.idatBytes += chunk.data.size();
      return true;
    }
    if (inData) return false;  // the picture data has ended; libpng reads no further
    if (chunk.type == kIend) return usable = false;
    return usable = ReadChunkBeforeData(chunk, plan, paletteCount, seenTrns);
  }, &cut);
  // A chunk cut off after the picture data is past where libpng stops
  // reading; a cut IDAT is picture data missing.
  if (!whole && !(inData && cut.type != kIdat)) return std::nullopt;
  if (!usable || plan.idat.empty()) return std::nullopt;
  if (plan.colourType == 3 && paletteCount == 0) return std::nullopt;  // libpng: missing PLTE
  // RGB, grey and palette pictures without tRNS come out as BGR, the rest as BGRA.
  plan.depth = (plan.colourType == 0 || plan.colourType == 2 || plan.colourType == 3) && !plan.hasTrns ? 24 : 32;
  return plan;
}

namespace {

// The whole stream in one libdeflate call (joined first when the file
// splits it over several chunks), into the whole picture's rows;
// then walked once more by zlib's rules, since libdeflate takes streams
// that zlib refuses. False, having recorded nothing, for anything that is
// not exactly what the plan expects.
bool DecodeWholeStream(const PngFastPlan& plan, std::uint8_t* pixels, int pitch) {
  const std::size_t rowBytes = static_cast<std::size_t>(plan.width) * static_cast<std::size_t>(plan.pixelBytes);
  const std::size_t stride = rowBytes + 1;  // each row starts with its filter type
  const std::size_t expected = stride * static_cast<std::size_t>(plan.height);

  // One contiguous stream for the one inflate call.
  ByteView stream = plan.idat.front();
  PixelBytes joined;
  if (plan.idat.size() > 1) {
    joined.reset(static_cast<std::uint8_t*>(std::malloc(plan.idatBytes)));  // every byte copied over
    if (!joined) return false;
    std::size_t at = 0;
    for (const ByteView part : plan.idat) {
      if (!part.empty()) std::memcpy(joined.get() + at, part.data(), part.size());
      at += part.size();
    }
    stream = ByteView(joined.get(), plan.idatBytes);
  }
  // zlib's window must be the full 32 KiB: libpng holds a stream to the
  // window its header declares, which libdeflate does not.
  if (stream.size() < 2 || (stream[0] & 0x0F) != 8 || (stream[0] >> 4) != 7) return false;

  // Inflating writes every byte of the rows, so they need no zero-filling
  // (which calloc does for a block the heap reuses); the unfiltering may
  // read a little past the last row and the zero row.
  PixelBytes rows(static_cast<std::uint8_t*>(std::malloc(expected + kPngUnfilterSlack)));
  PixelBytes zeroRow = AllocatePixelBytes(rowBytes + kPngUnfilterSlack);
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> inflater(libdeflate_alloc_decompressor());
  if (!rows || !zeroRow || !inflater) return false;
  std::memset(rows.get() + expected, 0, kPngUnfilterSlack);
  std::size_t usedIn = 0, madeOut = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(inflater.get(), stream.data(), stream.size(),
                                                                 rows.get(), expected, &usedIn, &madeOut);
  // Exactly the rows the header promises, from exactly the data there is.
  if (result != LIBDEFLATE_SUCCESS || madeOut != expected || usedIn != stream.size() || stream.size() < 6) return false;
  // And only what zlib would inflate too: libdeflate is laxer.
  if (!InflatesAsZlibDoes(stream.subspan(2, stream.size() - 6), expected)) return false;

  const UnfilterFunction unfilter = PngUnfilter();
  const PaethPairFunction paethPair = PngUnfilterPaethPair();
  const ConvertFunction convert = ConverterFor(plan);
  if (!convert) return false;
  // The first picture row is the last memory row.
  const auto out = [&](int y) { return pixels + static_cast<std::ptrdiff_t>(plan.height - 1 - y) * pitch; };
  const std::uint8_t* previous = zeroRow.get();
  for (int y = 0; y < plan.height; ++y) {
    std::uint8_t* row = rows.get() + static_cast<std::size_t>(y) * stride;
    if (row[0] == 4 && y + 1 < plan.height && row[stride] == 4) {
      paethPair(row + 1, row + stride + 1, previous, rowBytes, plan.pixelBytes);
      convert(plan, row + 1, out(y));
      ++y;
      row += stride;
    } else if (!unfilter(row[0], row + 1, previous, rowBytes, plan.pixelBytes)) {
      return false;
    }
    convert(plan, row + 1, out(y));
    previous = row + 1;
  }
  return true;
}

}  // namespace

PngFastResult DecodePngFastPath(const PngFastPlan& plan, std::uint8_t* pixels, int pitch,
                                const PngGiveBack& giveBack, std::string& message) {
  const std::size_t rowBytes = static_cast<std::size_t>(plan.width) * static_cast<std::size_t>(plan.pixelBytes);
  const std::size_t stride = rowBytes + 1;  // each row starts with its filter type
  const std::size_t expected = stride * static_cast<std::size_t>(plan.height);

  // zlib's window must be the full 32 KiB: libpng refuses a larger one and
  // holds a stream to a smaller one, which those files are left to it for.
  const ByteView* first = nullptr;
  for (const ByteView& chunk : plan.idat)
    if (!chunk.empty()) {
      first = &chunk;
      break;
    }
  if (!first || (first->front() & 0x0F) != 8 || (first->front() >> 4) != 7) return PngFastResult::LeftToLibrary;

  // A small picture inflates faster in one libdeflate call, where the rows
  // and the joined stream it needs at once stay small.
  const std::size_t wholeStreamMemory = expected + (plan.idat.size() > 1 ? plan.idatBytes : 0);
  if (!testPiece && !testOwnVerdicts && wholeStreamMemory <= kWholeStreamMemory &&
      DecodeWholeStream(plan, pixels, pitch))
    return PngFastResult::Done;

  const std::size_t capacity = std::max<std::size_t>(1, kWindowBytes / stride) * stride;
  // The unfiltering may read a little past a row; inflating writes every
  // byte it is given, so neither buffer needs zero-filling beyond that.
  PixelBytes window(static_cast<std::uint8_t*>(std::malloc(capacity + kPngUnfilterSlack)));
  PixelBytes previousRow = AllocatePixelBytes(rowBytes + kPngUnfilterSlack);  // zeros above the first row
  Inflater inflater;
  const ConvertFunction convert = ConverterFor(plan);
  if (!window || !previousRow || !convert || !inflater.Open()) return PngFastResult::LeftToLibrary;
  std::memset(window.get() + capacity, 0, kPngUnfilterSlack);

  const UnfilterFunction unfilter = PngUnfilter();
  const PaethPairFunction paethPair = PngUnfilterPaethPair();
  const std::size_t piece = testPiece ? testPiece : capacity;
  // Until the source is partly given back, libpng can still read the file
  // and give its own answer; after that the verdict is this path's, made
  // to be libpng's (see the tail below).
  bool keptWhole = !testOwnVerdicts;
  const std::uint8_t* given = nullptr;
  const auto fail = [&](const char* why) {
    if (keptWhole) return PngFastResult::LeftToLibrary;
    message = why;
    return PngFastResult::Failed;
  };
  const auto zlibFailure = [&](int result) {
    if (result == Z_MEM_ERROR) return fail("out of memory");
    return fail(inflater.z.msg ? inflater.z.msg : "damaged picture data");
  };

  z_stream& z = inflater.z;
  IdatSlices slices(plan.idat);
  const auto refill = [&]() {
    const ByteView slice = slices.Next();
    if (slice.empty()) return false;
    z.next_in = const_cast<Bytef*>(slice.data());
    z.avail_in = static_cast<uInt>(slice.size());
    if (giveBack && slice.data() - (given ? given : plan.idat.front().data()) >= static_cast<std::ptrdiff_t>(kGiveBackStep)) {
      giveBack(slice.data());
      given = slice.data();
      keptWhole = false;
    }
    return true;
  };

  // The first picture row is the last memory row.
  const auto out = [&](int y) { return pixels + static_cast<std::ptrdiff_t>(plan.height - 1 - y) * pitch; };
  const std::uint8_t* previous = previousRow.get();
  std::size_t filled = 0, produced = 0;
  int y = 0;
  bool ended = false;
  while (produced < expected) {
    if (z.avail_in == 0 && !refill()) return fail("not enough image data");
    const std::size_t room = std::min({capacity - filled, expected - produced, piece});
    z.next_out = window.get() + filled;
    z.avail_out = static_cast<uInt>(room);
    const int result = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = room - z.avail_out;
    filled += made;
    produced += made;
    if (result == Z_STREAM_END) {
      if (produced < expected) return fail("not enough image data");
      ended = true;
    } else if (result != Z_OK) {
      // Also in the call that makes the last row: libpng reads it as a row.
      return zlibFailure(result);
    }
    // Every whole row in the window, then the part row to the front.
    std::size_t at = 0;
    for (; filled - at >= stride; at += stride, ++y) {
      std::uint8_t* row = window.get() + at;
      if (row[0] == 4 && filled - at >= 2 * stride && row[stride] == 4) {
        paethPair(row + 1, row + stride + 1, previous, rowBytes, plan.pixelBytes);
        convert(plan, row + 1, out(y));
        previous = row + 1;
        at += stride, ++y;
        row += stride;
      } else if (!unfilter(row[0], row + 1, previous, rowBytes, plan.pixelBytes)) {
        return fail("bad adaptive filter value");
      }
      convert(plan, row + 1, out(y));
      previous = row + 1;
    }
    if (at > 0) {
      std::memcpy(previousRow.get(), previous, rowBytes);
      previous = previousRow.get();
      std::memmove(window.get(), window.get() + at, filled - at);
      filled -= at;
    }
  }
  if (ended) return PngFastResult::Done;

  // Past the rows, libpng looks for the stream's end once more: it takes
  // another slice when the last one is used up (no more picture data is
  // an error then), and once the stream has made a byte too many it goes
  // on to the end. Damage met there, or bytes too many, only warn; a
  // stream that stops short of its end without making more is taken.
  std::uint8_t scratch[1024];
  for (bool tooMany = false;;) {
    if (z.avail_in == 0 && !refill()) return fail("not enough image data");
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result != Z_OK) break;
    tooMany = tooMany || z.avail_out != sizeof scratch;
    if (!tooMany) break;
  }
  return PngFastResult::Done;
}

}  // namespace rastello
