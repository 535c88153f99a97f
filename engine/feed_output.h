#pragma once
// An output whose reader may stop reading (a pipe or FIFO to a line system):
// writing to it never waits longer than asked, so the thread that writes can
// always be taken back. One implementation per platform.
#include <cstddef>
#include <cstdio>

namespace engine {

class TFeedOutput {
 public:
  // Writes go to the descriptor of `stream` (flushed first), no longer through it.
  explicit TFeedOutput(std::FILE* stream);
  ~TFeedOutput();  // leaves the descriptor as it found it
  TFeedOutput(const TFeedOutput&) = delete;
  TFeedOutput& operator=(const TFeedOutput&) = delete;

  // Writes the start of `data` once the reader can take it, waiting at most
  // `waitMs`: the bytes written, 0 when the reader took none in that time,
  // -1 when there is no reader any more (nothing more can be written).
  long WriteSome(const char* data, std::size_t size, int waitMs);

 private:
  std::FILE* stream_;
  int fd_ = -1;
  int flags_ = -1;  // the descriptor's flags before, when they were changed
};

}  // namespace engine
