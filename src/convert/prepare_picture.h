#pragma once
// The one place between loading a source and writing its output where the
// working image is changed: turned upright, converted to sRGB, its metadata
// made to fit the output. Every front end reaches it through WriteOutput.
#include <memory>
#include <string>

#include "convert/job_options.h"
#include "core/image.h"

namespace rastello {

// Prepares image number 1 for an output of options.format, in this order:
// 1. orientation (options.autoOrient), 2. colour: to sRGB unless the
// profile is kept in an output that carries it, 3. crop, trim and the
// ratio's crop (options.edits), 4. size (options.resize), 5. pad, 6. rotate
// and flip, 7. flattening onto options.background where the output keeps
// no alpha (without one, the writers flatten onto white). What is left in
// the image's facts is what the writer embeds. False, with a reason, when
// the picture cannot be prepared (memory runs out, a crop outside it).
// `notes` gets what the report should say of the edits (a crop clipped).
// Call it once per load, before the output is named: the size tag names
// the prepared picture.
bool PrepareWorkingImage(ImageTable& table, const JobOptions& options, const std::string& source,
                         std::string* reason, std::string* notes = nullptr);

// Whether loads for this output may give deep pictures: the output keeps
// more than 8 bits a channel, 8 bits are not asked for, and no palette depth.
bool KeepsDeepSamples(const JobOptions& options);

// What the row's report says of the depth once the output is written:
// "16-bit kept" (or 10-, 12-bit…), "reduced to 8 bits", "widened to 16
// bits"; empty for an 8-bit source written at 8 bits. `outputBits` is the
// most the output keeps: a deeper source is "reduced to 12 bits", say.
std::string DepthNote(const ImageTable& table, int outputBits = 16);

// Whether the written file keeps the picture's alpha (depth 32 in a
// format whose writer takes it).
bool OutputKeepsAlpha(const JobOptions& options);

// Whether the output writes every frame of an animated source: its writer
// animates and the animation is kept.
bool OutputAnimates(const JobOptions& options);

// The working image's frames as its output takes them, each turned,
// converted to sRGB, resized and flattened as the first frame was (after
// PrepareWorkingImage); null when the image keeps no animation or the
// output does not animate.
std::unique_ptr<FrameFeed> PreparedFrames(const Image& image, const JobOptions& options);

// After a written output: gives it the source's modification time when
// the facts hold one (metadata kept).
void FinishOutputFile(const ImageTable& table, const std::string& outputPath);

}  // namespace rastello
