/*
 * Groups received bytes into eight-byte frames, carrying an unfinished one from one call to the
 * next.
 */
#include "sim/frame_assembler.h"

namespace sim {

void TFrameAssembler::Expire(int64_t nowNs) {
  if (fill_ && nowNs - lastByteNs_ > kGapNs) {
    fill_ = 0;
    ++droppedPartials_;
  }
}

std::vector<TFrame> TFrameAssembler::Feed(const uint8_t* data, size_t n, int64_t nowNs) {
  std::vector<TFrame> frames;
  if (n == 0) return frames;
  // Must precede the update of lastByteNs_, so that bytes older than the gap don't join the new
  // ones.
  Expire(nowNs);
  for (size_t i = 0; i < n; ++i) {
    partial_[fill_++] = data[i];
    if (fill_ == partial_.size()) {
      frames.push_back(partial_);
      fill_ = 0;
    }
  }
  lastByteNs_ = nowNs;
  return frames;
}

}  // namespace sim
