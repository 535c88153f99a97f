#pragma once
// A notification sink for front ends without an event loop of their own
// (the command line, tests, benchmarks): the worker posts, the front end's
// thread waits for the next pair.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/notifications.h"

namespace engine {

struct TNotification {
  int32_t code;
  int32_t value;
};

class TNotificationQueue final : public INotificationSink {
 public:
  void Post(int32_t code, int32_t value) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({code, value});
    }
    ready_.notify_one();
  }

  // The next pair, or nothing when none arrived within `timeout`.
  std::optional<TNotification> WaitNext(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return std::nullopt;
    TNotification n = queue_.front();
    queue_.pop_front();
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<TNotification> queue_;
};

}  // namespace engine
