#include "engine/feed_output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace engine {

TFeedOutput::TFeedOutput(std::FILE* stream) : stream_(stream), fd_(::fileno(stream)) {
  std::fflush(stream);
  // A pipe's writes are made non-blocking: a write of at most PIPE_BUF after
  // POLLOUT takes no wait anyway, this makes sure. A terminal or a file is
  // left as it is: its description is shared with the shell, and neither
  // keeps a write waiting for a reader. So is a pipe that stderr writes to
  // too (2>&1): its lines would be dropped when the pipe is full.
  struct stat st {}, err {};
  const bool sharedWithStderr = ::fstat(STDERR_FILENO, &err) == 0 && ::fstat(fd_, &st) == 0 &&
                                err.st_dev == st.st_dev && err.st_ino == st.st_ino;
  if (!sharedWithStderr && ::fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK) && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0) flags_ = flags;
  }
}

TFeedOutput::~TFeedOutput() {
  if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_);
}

long TFeedOutput::WriteSome(const char* data, std::size_t size, int waitMs) {
  pollfd p{fd_, POLLOUT, 0};
  const int ready = ::poll(&p, 1, waitMs);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  if (p.revents & (POLLERR | POLLNVAL)) return -1;
  // POLLHUP without POLLOUT: the reader closed its end; the write says so (EPIPE).
  const ssize_t n = ::write(fd_, data, std::min<std::size_t>(size, PIPE_BUF));
  if (n >= 0) return static_cast<long>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

}  // namespace engine
