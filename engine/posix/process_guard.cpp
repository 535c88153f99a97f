// Standard descriptors and signals on POSIX systems.
#include "engine/process_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace engine {
namespace {

// The handler may only touch a lock-free atomic; the pointer is written once,
// before the handlers are installed.
std::atomic<bool>* g_cancel = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnCancelSignal(int) {
  const int saved = errno;
  if (g_cancel != nullptr) g_cancel->store(true);
  errno = saved;
}

}  // namespace

void GuardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free number, which is fd itself while the
    // lower ones are taken (they are: this loop filled them in order).
    const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

void InstallCancelHandlers(std::atomic<bool>& cancel) {
  g_cancel = &cancel;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  // SA_RESTART: a blocking read or write of the front end goes on after the
  // flag is set; the run notices the flag before its next command.
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnCancelSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // A closed pipe makes write() fail with EPIPE instead of ending the
  // process; a lost terminal (SSH session dropped) changes nothing.
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGHUP, &ignore, nullptr);
  // Output to a terminal from the background must not stop a run either.
  sigaction(SIGTTOU, &ignore, nullptr);
}

}  // namespace engine
