#pragma once
// A notification sink that keeps every pair in order, for tests.
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "engine/notifications.h"

namespace enginetest {

struct TNote {
  int32_t code;
  int32_t value;
  friend bool operator==(const TNote&, const TNote&) = default;
  friend std::ostream& operator<<(std::ostream& os, const TNote& n) {
    return os << "{" << n.code << "," << n.value << "}";
  }
};

class TQueueSink final : public engine::INotificationSink {
 public:
  // Runs on the posting thread before the pair is stored (e.g. to look at the port's state).
  std::function<void(int32_t code, int32_t value)> onPost;

  void Post(int32_t code, int32_t value) override {
    if (onPost) onPost(code, value);
    std::lock_guard lock(mutex_);
    notes_.push_back({code, value});
  }

  std::vector<TNote> Notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TNote> notes_;
};

}  // namespace enginetest
