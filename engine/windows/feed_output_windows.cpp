#include "engine/feed_output.h"

namespace engine {

// Windows has no wait for room in an anonymous pipe: writes go through the
// stream and wait for the reader as they do without the station.
TFeedOutput::TFeedOutput(std::FILE* stream) : stream_(stream) {}

TFeedOutput::~TFeedOutput() { std::fflush(stream_); }

long TFeedOutput::WriteSome(const char* data, std::size_t size, int) {
  const std::size_t n = std::fwrite(data, 1, size, stream_);
  std::fflush(stream_);
  return n == 0 && size > 0 ? -1 : static_cast<long>(n);
}

}  // namespace engine
