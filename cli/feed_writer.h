#pragma once
// The station's output to a line system, written on a thread of its own: a
// run or the station's loop only queues a line, so a reader that falls behind
// or stops reading never holds a run, its history entry or a signal. The
// queue is bounded; a line that finds it full is dropped, and once there is
// room again one line says how many were (every line offered has a sequence
// number, so the reader sees the gap too).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/feed_output.h"

namespace cli {

class TFeedWriter {
 public:
  // The line (with its newline) that stands for `count` lines dropped just before it.
  using TLostLine = std::function<std::string(uint64_t count, uint64_t seq)>;
  TFeedWriter(std::FILE* out, size_t limitBytes, TLostLine lost);
  ~TFeedWriter();  // Close(0, 0) if not closed
  TFeedWriter(const TFeedWriter&) = delete;
  TFeedWriter& operator=(const TFeedWriter&) = delete;

  // Queues the line `make` returns for the next sequence number (1, 2, ...),
  // or drops it when the queue is full. Never waits for the reader.
  void Push(const std::function<std::string(uint64_t seq)>& make);

  // Writes what is queued while the reader takes it, giving up once it has
  // taken nothing for `idle`, and after `limit` at most (a reader that takes
  // a byte now and then must not hold a stop); then ends the thread. The
  // lines not delivered.
  uint64_t Close(std::chrono::milliseconds idle, std::chrono::milliseconds limit);

 private:
  void Run();
  bool Fits(size_t size) const;
  void QueueLost();  // with the lock held

  engine::TFeedOutput output_;
  const size_t limit_;
  const TLostLine lostLine_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;  // the front is being written
  size_t bytes_ = 0;               // in the queue
  size_t offset_ = 0;              // of the front, written already
  uint64_t seq_ = 0;
  uint64_t lost_ = 0;  // dropped since the last lost line
  bool gone_ = false;  // the reader closed its end
  bool closing_ = false;
  std::chrono::milliseconds idle_{0};
  std::chrono::steady_clock::time_point lastWrite_, closeBy_;
  std::thread thread_;  // last: starts once the rest is set
};

}  // namespace cli
