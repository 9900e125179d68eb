#pragma once
// Other programs as independent encoders and decoders of test fixtures
// (ImageMagick, Netpbm). Commands and paths are the tests' own.
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace rastello::testing {

// A Windows build runs Windows programs only: the Linux tools are out of its reach.
#ifdef _WIN32
#define SKIP_WHERE_THE_TOOLS_CANNOT_RUN() \
  GTEST_SKIP() << "ImageMagick and Netpbm are Linux programs, out of a Windows program's reach"
#else
#define SKIP_WHERE_THE_TOOLS_CANNOT_RUN() static_cast<void>(0)
#endif

inline bool RunTool(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// What `command` prints on standard output; empty when it fails.
inline std::string ToolOutput(const std::string& command, const TempDir& dir) {
  const std::string out = dir.File("tool.txt");
  if (!RunTool(command + " >" + Quoted(out))) return {};
  const Bytes text = ReadBytes(out);
  return std::string(text.begin(), text.end());
}

inline bool HaveMagick() { return RunTool("convert -version >/dev/null"); }

// ImageMagick's reading of `path` as 8-bit RGBA, top row first; empty when
// it cannot read it.
inline Bytes MagickRgba(const std::string& path, const TempDir& dir) {
  const std::string out = dir.File("magick.rgba");
  if (!RunTool("convert " + Quoted(path) + "[0] -depth 8 rgba:" + Quoted(out))) return {};
  return ReadBytes(out);
}

}  // namespace rastello::testing
