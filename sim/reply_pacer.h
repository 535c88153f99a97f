#pragma once
// When each byte of a reply reaches the tool. Deadlines are absolute
// (monotonic nanoseconds) and computed from the reply's start, so a long
// run of replies accumulates no drift.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

struct TLineTiming {
  uint32_t Baud = 0;          // 0: the whole reply at once
  uint32_t UsbLatencyMs = 0;  // 0: no adapter latency timer
};

struct TDelivery {
  int64_t DeadlineNs;
  std::vector<uint8_t> Bytes;
};

// Byte k is on the line at start + (k + 1) byte times (10 bits each); an
// adapter with a latency timer hands bytes over only at its next tick, a
// multiple of the timer period. Bytes due at the same moment form one delivery.
std::vector<TDelivery> ScheduleReply(const std::vector<uint8_t>& bytes, int64_t startNs, const TLineTiming& timing);

}  // namespace sim
