#pragma once
// The timing of the line between the tool and the device. Deadlines are
// absolute (monotonic nanoseconds) and computed from the start of a run of
// bytes, so a long run accumulates no drift.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

struct TLineTiming {
  uint32_t Baud = 0;          // 0: the line takes no time
  uint32_t UsbLatencyMs = 0;  // 0: no adapter latency timer
};

// Time of `bytes` bytes of 10 bits each at `baud` (0 at baud 0).
int64_t ByteTimesNs(uint64_t bytes, uint32_t baud);

// The tool-to-device direction. The pty hands the tool's bytes over at once;
// on a real line byte k of a burst arrives (k + 1) byte times after the
// burst began, and a byte written while earlier ones are still on the wire
// queues behind them.
class TInboundLine {
 public:
  explicit TInboundLine(uint32_t baud) : baud_(baud) {}
  // One byte handed to the line at `nowNs`; returns when it has arrived.
  int64_t Carry(int64_t nowNs);

 private:
  uint32_t baud_;
  int64_t runStartNs_ = 0;
  uint64_t runBytes_ = 0;
  int64_t freeNs_ = INT64_MIN;  // the last byte of the current run has arrived
};

struct TDelivery {
  int64_t DeadlineNs;
  std::vector<uint8_t> Bytes;
};

// The device-to-tool direction: byte k of a reply is on the line at
// start + (k + 1) byte times; an adapter with a latency timer hands bytes
// over only at its next tick, a multiple of the timer period. Bytes due at
// the same moment form one delivery.
std::vector<TDelivery> ScheduleReply(const std::vector<uint8_t>& bytes, int64_t startNs, const TLineTiming& timing);

}  // namespace sim
