#pragma once
// An animation's frames read one at a time, for the writers that take them
// so: the source's bytes and the reader that took them, composing each
// frame on the full canvas in turn. Only the frame being handed over is in
// memory besides the reader's own canvas.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/byte_reader.h"
#include "core/codec.h"
#include "core/image.h"

namespace rastello {

// Loads on this thread within the scope keep their animations' frames
// readable (Image::animation) instead of only counting them: set by the
// conversion for outputs that write every frame.
bool AnimationWanted();
class AnimationScope {
 public:
  explicit AnimationScope(bool wanted);
  ~AnimationScope();
  AnimationScope(const AnimationScope&) = delete;
  AnimationScope& operator=(const AnimationScope&) = delete;

 private:
  bool saved_;
};

class FrameSource {
 public:
  // A copy of the bytes, read again by `reader`; null when the copy cannot
  // be had.
  static std::shared_ptr<FrameSource> Make(ByteView bytes, const ImageDecoder& reader, int width, int height, int depth,
                                           int frameCount, int loopCount);
  // What every frame is prepared by: the source's orientation and profile
  // as loaded, before anything settled them for the first frame.
  void KeepFacts(const PictureFacts& facts);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  int FrameCount() const { return frameCount_; }
  int LoopCount() const { return loopCount_; }  // 0: for ever
  int Width() const { return width_; }
  int Height() const { return height_; }
  const PictureFacts& Facts() const { return facts_; }

  // From the first frame again. False, with the reason recorded, when the
  // reader no longer takes the bytes as it did.
  bool Rewind();
  // The next frame on the full canvas (depth as loaded) and its delay in
  // milliseconds; null past the last frame or when it cannot be decoded
  // (the reason recorded).
  std::unique_ptr<Bitmap> Next(std::int32_t& delay);

 private:
  FrameSource() = default;
  void Close();

  std::vector<std::uint8_t> bytes_;
  const ImageDecoder* reader_ = nullptr;
  DecoderContext context_;
  bool open_ = false;
  int width_ = 0, height_ = 0, depth_ = 24, frameCount_ = 0, loopCount_ = 0;
  int next_ = 0;
  PictureFacts facts_;
};

}  // namespace rastello
