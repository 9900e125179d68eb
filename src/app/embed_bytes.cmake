# cmake -DINPUT=<file> -DOUTPUT=<source> -P embed_bytes.cmake: writes the
# file's bytes as the array behind LogoPng().
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated at build time from the drawn logo.\n#include <cstddef>\n#include <cstdint>\n\n"
  "namespace rastello {\nextern const std::uint8_t kLogoPngBytes[];\nextern const std::size_t kLogoPngSize;\n"
  "const std::uint8_t kLogoPngBytes[] = {\n${bytes}\n};\nconst std::size_t kLogoPngSize = ${size};\n}  // namespace rastello\n")
