#pragma once
// A clock that records every pause instead of sleeping; its time moves only
// by those pauses and by the fake port's waits (reads, drains), so a test
// sees the spacing that would go out on the wire.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/clock.h"

namespace enginetest {

class TFakeClock final : public engine::IClock {
 public:
  // Runs on the sleeping thread, e.g. to press Cancel during a pause.
  std::function<void(uint32_t ms)> onSleep;

  void Sleep(uint32_t ms) override {
    if (onSleep) onSleep(ms);
    std::lock_guard lock(mutex_);
    pauses_.push_back(ms);
    now_ += std::chrono::milliseconds(ms);
  }

  TTime Now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // Time passing in a port wait; not a pause of the procedure.
  void Advance(std::chrono::steady_clock::duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }

  // Milliseconds since the clock was made.
  double Ms(TTime t) const { return std::chrono::duration<double, std::milli>(t - TTime{}).count(); }

  std::vector<uint32_t> Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<uint32_t> pauses_;
  TTime now_{};
};

}  // namespace enginetest
