#include "engine/line_drain.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "engine/frame.h"

namespace engine {
namespace {

// One frame takes 8.3 ms at 9600 baud: a gap that long means no frame is
// half-way through, and a frame begun before a pause ended is in by then.
constexpr auto kFrameTime = std::chrono::milliseconds(9);

// Counts whole replies in `bytes` from `counted` on; false once something
// else turns up (the count then stays where it is).
bool CountReplies(const std::vector<uint8_t>& bytes, size_t& counted) {
  for (size_t at = counted * kFrameSize; at + kFrameSize <= bytes.size(); at += kFrameSize) {
    if (Crc8(bytes.data() + at, 7) != bytes[at + 7]) return false;
    ++counted;
  }
  return true;
}

}  // namespace

bool DrainUntil(ISerialPort& port, IClock& clock, IClock::TTime end, TDrainedReplies* replies) {
  bool input = false;
  IClock::TTime lastInput{};
  std::vector<uint8_t> seen;  // while they can still be whole replies
  bool counting = replies != nullptr;
  for (;;) {
    IClock::TTime until = end;
    if (input) until = std::max(end, std::min(lastInput + kFrameTime, end + kFrameTime));
    const IClock::TTime now = clock.Now();
    if (now >= until) return true;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    size_t discarded = 0;
    if (!port.Drain(static_cast<uint32_t>(ms), discarded)) return false;
    // Nothing came: the port waited the whole time.
    if (discarded == 0) return true;
    input = true;
    lastInput = clock.Now();
    if (counting) {
      const std::vector<uint8_t> bytes = port.Discarded();
      counting = bytes.size() == discarded;
      seen.insert(seen.end(), bytes.begin(), bytes.end());
      counting = counting && CountReplies(seen, replies->seen);
      if (replies->enough > 0 && replies->seen >= replies->enough) return true;
    }
  }
}

}  // namespace engine
