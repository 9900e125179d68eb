#pragma once
// What the list tells of a file besides its name: read once with its
// thumbnail, off the window's thread, and said in the row's tool tip.
#include <QString>
#include <functional>

namespace rastello {

struct FileFacts {
  bool read = false;  // false: `failure` says why nothing below is known
  QString failure;    // in the engine's words; the window translates them
  QString format;   // the format's name, "JPEG"
  int jpegMode = 0;  // 1 baseline, 2 progressive JPEG; 0 for other formats
  bool cmyk = false;
  int width = 0;    // as stored (before turning upright)
  int height = 0;
  int bits = 0;      // a channel; for a palette, bits an index
  int channels = 0;  // 1 grey or palette index, 2 grey + alpha, 3 colour, 4 colour + alpha or CMYK
  bool palette = false;
  int frames = 1;
  int pages = 1;
  QString profile;  // the embedded colour profile's name; empty when none
  bool hasProfile = false;
  int orientation = 1;  // EXIF's 1..8
  bool exif = false;
  bool xmp = false;
  bool gps = false;
};

// The facts as the tool tip says them, one per line, with the output name
// the row gets under the window's current settings (empty: left out).
// `text` looks up the window's captions by key.
QString FactsText(const FileFacts& facts, const QString& outputName, const std::function<QString(const char*)>& text);

}  // namespace rastello
