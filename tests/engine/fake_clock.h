#pragma once
// A clock that records every pause instead of sleeping.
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
  }

  std::vector<uint32_t> Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<uint32_t> pauses_;
};

}  // namespace enginetest
