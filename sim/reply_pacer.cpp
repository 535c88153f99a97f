#include "sim/reply_pacer.h"

namespace sim {

std::vector<TDelivery> ScheduleReply(const std::vector<uint8_t>& bytes, int64_t startNs, const TLineTiming& timing) {
  std::vector<TDelivery> out;
  const int64_t tick = static_cast<int64_t>(timing.UsbLatencyMs) * 1'000'000;
  for (size_t k = 0; k < bytes.size(); ++k) {
    int64_t due = startNs;
    if (timing.Baud) due += static_cast<int64_t>(k + 1) * 10'000'000'000 / timing.Baud;
    if (tick) due = (due + tick - 1) / tick * tick;
    if (out.empty() || out.back().DeadlineNs != due) out.push_back({due, {}});
    out.back().Bytes.push_back(bytes[k]);
  }
  return out;
}

}  // namespace sim
