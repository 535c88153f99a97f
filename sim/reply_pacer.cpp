/*
 * Works out when bytes arrive on a serial line, counting each run from its start and merging reply
 * bytes that share a deadline.
 */
#include "sim/reply_pacer.h"

namespace sim {

int64_t ByteTimesNs(uint64_t bytes, uint32_t baud) {
  if (baud == 0) return 0;
  // Multiplying before dividing keeps the rounding under 1 ns for a whole run: 3 bytes at 9600
  // baud give 3125000.
  return static_cast<int64_t>(bytes * 10'000'000'000ULL / baud);
}

int64_t TInboundLine::Carry(int64_t nowNs) {
  if (nowNs >= freeNs_) {
    // The line is idle: a new run starts with this byte.
    runStartNs_ = nowNs;
    runBytes_ = 0;
  }
  ++runBytes_;
  freeNs_ = runStartNs_ + ByteTimesNs(runBytes_, baud_);
  return freeNs_;
}

std::vector<TDelivery> ScheduleReply(const std::vector<uint8_t>& bytes, int64_t startNs, const TLineTiming& timing) {
  std::vector<TDelivery> out;
  const int64_t tick = static_cast<int64_t>(timing.UsbLatencyMs) * 1'000'000;
  for (size_t k = 0; k < bytes.size(); ++k) {
    int64_t due = startNs + ByteTimesNs(k + 1, timing.Baud);
    // Rounds up to a tick: with 16 ms, 17 becomes 32 and 16 stays.
    if (tick) due = (due + tick - 1) / tick * tick;
    if (out.empty() || out.back().DeadlineNs != due) out.push_back({due, {}});
    out.back().Bytes.push_back(bytes[k]);
  }
  return out;
}

}  // namespace sim
