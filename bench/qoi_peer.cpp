// The reference codec as a whole process, for bench/qoi_process.sh: reads a
// binary PPM and writes QOI, or reads QOI and writes a binary PPM, as
// `rastello-convert -j 1 -f qoi|ppm` does. Not a benchmark of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define QOI_IMPLEMENTATION
#include <qoi.h>

namespace {

std::vector<unsigned char> ReadAll(const char* path) {
  std::vector<unsigned char> bytes;
  if (std::FILE* f = std::fopen(path, "rb")) {
    unsigned char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

// "P6 <w> <h> 255" with single whitespace separators, as the program writes them.
int EncodePpm(const char* in, const char* out) {
  const std::vector<unsigned char> file = ReadAll(in);
  unsigned width = 0, height = 0, maxval = 0;
  int used = 0;
  if (file.size() < 3 || std::sscanf(reinterpret_cast<const char*>(file.data()), "P6 %u %u %u%n", &width, &height,
                                     &maxval, &used) != 3)
    return 1;
  const unsigned char* pixels = file.data() + used + 1;
  const qoi_desc desc{width, height, 3, QOI_SRGB};
  return qoi_write(out, pixels, &desc) > 0 ? 0 : 1;
}

int DecodeToPpm(const char* in, const char* out) {
  qoi_desc desc;
  void* pixels = qoi_read(in, &desc, 3);
  if (!pixels) return 1;
  std::FILE* f = std::fopen(out, "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%u\n%u\n255\n", desc.width, desc.height);
  const std::size_t size = static_cast<std::size_t>(desc.width) * desc.height * 3;
  const bool ok = std::fwrite(pixels, 1, size, f) == size;
  std::free(pixels);
  return std::fclose(f) == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "encode") == 0) return EncodePpm(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return DecodeToPpm(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s encode in.ppm out.qoi | decode in.qoi out.ppm\n", argv[0]);
  return 2;
}
