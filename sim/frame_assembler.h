#pragma once
// Cuts the received byte stream into 8-byte frames. The line has no frame
// markers, so the only way back into step after a lost or stray byte is
// silence: the tool pauses between attempts, and a partial frame older than
// the gap is dropped.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

using TFrame = std::array<uint8_t, 8>;

class TFrameAssembler {
 public:
  static constexpr int64_t kGapNs = 50'000'000;

  // Bytes that arrived at `nowNs` (monotonic); returns the frames they complete.
  std::vector<TFrame> Feed(const uint8_t* data, size_t n, int64_t nowNs);
  // Drops a partial frame when the line has been silent for the gap.
  void Expire(int64_t nowNs);
  // When Expire would drop the partial frame; -1 when nothing is pending.
  int64_t ExpiryNs() const { return fill_ ? lastByteNs_ + kGapNs : -1; }
  size_t Pending() const { return fill_; }
  uint64_t DroppedPartials() const { return droppedPartials_; }

 private:
  TFrame partial_{};
  size_t fill_ = 0;
  int64_t lastByteNs_ = 0;
  uint64_t droppedPartials_ = 0;
};

}  // namespace sim
