#include "engine/line_drain.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace engine {
namespace {

// One frame takes 8.3 ms at 9600 baud: a gap that long means no frame is
// half-way through, and a frame begun before a pause ended is in by then.
constexpr auto kFrameTime = std::chrono::milliseconds(9);

}  // namespace

bool DrainUntil(ISerialPort& port, IClock& clock, IClock::TTime end) {
  bool input = false;
  IClock::TTime lastInput{};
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
  }
}

}  // namespace engine
