#include "core/frame_source.h"

#include <new>

#include "core/failure.h"

namespace rastello {
namespace {

thread_local bool animationWanted = false;

}  // namespace

bool AnimationWanted() { return animationWanted; }
AnimationScope::AnimationScope(bool wanted) : saved_(animationWanted) { animationWanted = wanted; }
AnimationScope::~AnimationScope() { animationWanted = saved_; }

std::shared_ptr<FrameSource> FrameSource::Make(ByteView bytes, const ImageDecoder& reader, int width, int height,
                                               int depth, int frameCount, int loopCount) {
  std::shared_ptr<FrameSource> source(new (std::nothrow) FrameSource);
  if (!source) return nullptr;
  try {
    source->bytes_.assign(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    SetFailure(FailureKind::OutOfMemory, "keeping the animation's " + std::to_string(bytes.size()) + " bytes");
    return nullptr;
  }
  source->reader_ = &reader;
  source->width_ = width;
  source->height_ = height;
  source->depth_ = depth == 32 ? 32 : 24;
  source->frameCount_ = frameCount;
  source->loopCount_ = loopCount;
  return source;
}

// Only what the frames are prepared by: the metadata goes with the file once.
void FrameSource::KeepFacts(const PictureFacts& facts) {
  facts_.orientation = facts.orientation;
  facts_.iccProfile = facts.iccProfile;
}

FrameSource::~FrameSource() { Close(); }

void FrameSource::Close() {
  if (open_ && reader_->cleanup) reader_->cleanup(context_);
  context_.state.reset();
  open_ = false;
}

bool FrameSource::Rewind() {
  Close();
  next_ = 0;
  context_ = DecoderContext{};
  context_.sourceBytes = bytes_.data();
  context_.sourceLength = static_cast<std::int32_t>(bytes_.size());
  context_.fromMemory = 1;
  context_.frameCount = 1;
  context_.animationWanted = true;
  // The second reading must find what the first found.
  if (!reader_->check || !reader_->check(context_)) {
    context_.state.reset();
    if (LastFailure().kind == FailureKind::None) SetFailure(FailureKind::Corrupt, "the animation reads differently");
    return false;
  }
  open_ = true;
  context_.decoder = reader_;
  if (context_.width != width_ || context_.height != height_ || (context_.depth == 32 ? 32 : 24) != depth_ ||
      context_.frameCount != frameCount_) {
    SetFailure(FailureKind::Corrupt, "the animation reads differently the second time");
    Close();
    return false;
  }
  return true;
}

std::unique_ptr<Bitmap> FrameSource::Next(std::int32_t& delay) {
  if (!open_ || next_ >= frameCount_) return nullptr;
  std::unique_ptr<Bitmap> frame = CreateBitmap(width_, height_, depth_);
  if (!frame) return nullptr;
  context_.frameDelay = 0;
  if (!reader_->decode || !reader_->decode(context_, frame->data.get(), frame->pitch, kRowsBottomUp)) {
    if (LastFailure().kind == FailureKind::None)
      SetFailure(FailureKind::Corrupt, "frame " + std::to_string(next_ + 1) + " cannot be decoded");
    return nullptr;
  }
  ++next_;
  delay = context_.frameDelay;
  return frame;
}

}  // namespace rastello
