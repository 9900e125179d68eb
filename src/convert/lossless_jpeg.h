#pragma once
// JPEG to JPEG with nothing but turning, flipping and cropping: the
// source's DCT blocks are moved as they are, never decoded and encoded
// again. Where the blocks cannot move whole (a side that is not a whole
// number of blocks where a turn moves it, a crop off the block grid) the
// row is re-encoded, or fails under --lossless-only.
#include <cstdint>
#include <string>
#include <vector>

#include "convert/job_options.h"
#include "core/picture_facts.h"

namespace rastello {

// What the options ask of a JPEG output that only the pixels could give:
// another edit, a target size (empty: turning, flipping, cropping and a
// resize at most). Another output format answers its own reason.
std::string OptionsNeedingPixels(const JobOptions& options);

struct LosslessJpeg {
  enum class Route {
    NotJpeg,    // the source or the output is no JPEG: the usual conversion
    ReEncoded,  // a JPEG re-encoded; `reason` says why where it was asked for turning or cropping only
    Lossless,   // `file` is the output
    Fails,      // the row fails with `reason` (a crop outside the picture, --lossless-only)
  };
  Route route = Route::NotJpeg;
  std::string reason;
  std::vector<std::uint8_t> file;
  int width = 0;  // of the output
  int height = 0;
  PictureFacts facts;               // the source's, as read (for the name's date)
  std::vector<std::string> notes;   // what the edits did not do quite as asked (a crop clipped)
  std::string warning;              // metadata that did not fit
};

// The route of one row's source for these options; the file is read only
// where the options leave the blocks a chance.
LosslessJpeg PlanLosslessJpeg(const std::string& source, const JobOptions& options);

}  // namespace rastello
