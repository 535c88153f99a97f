/*
 * Sleeps in real time and hands out one shared clock, built on first use.
 */
#include "engine/clock.h"

#include <chrono>
#include <thread>

namespace engine {

void TRealClock::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

IClock& RealClock() {
  static TRealClock clock;
  return clock;
}

}  // namespace engine
