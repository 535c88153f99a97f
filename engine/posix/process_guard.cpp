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

// Write end of the self-pipe; set once, before its handler is installed.
int g_signalPipe = -1;

extern "C" void OnCancelSignalToPipe(int) {
  const int saved = errno;
  const char byte = 1;
  // Non-blocking: a full pipe is already readable, the byte is not needed.
  [[maybe_unused]] const ssize_t written = write(g_signalPipe, &byte, 1);
  errno = saved;
}

void IgnoreIncidentalSignals() {
  // A closed pipe makes write() fail with EPIPE instead of ending the
  // process; a lost terminal (SSH session dropped) changes nothing.
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGHUP, &ignore, nullptr);
  // Output to a terminal from the background must not stop a run either.
  sigaction(SIGTTOU, &ignore, nullptr);
  // A station's summary request (SIGUSR1) sent to the wrong process, or to
  // every process of the tool, must not end a write: its default action
  // would. A station installs its own handler after this.
  sigaction(SIGUSR1, &ignore, nullptr);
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
  IgnoreIncidentalSignals();
}

int InstallCancelSignalDescriptor() {
  IgnoreIncidentalSignals();
  if (g_signalPipe >= 0) return -1;  // once per process
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  g_signalPipe = ends[1];
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnCancelSignalToPipe;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  return ends[0];
}

bool TakeCancelSignals(int descriptor) {
  bool any = false;
  char buffer[64];
  for (;;) {
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got > 0) {
      any = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return any;  // empty (EAGAIN), or an error: nothing more to take
  }
}

namespace {

std::atomic<bool>* g_summary = nullptr;

extern "C" void OnSummarySignal(int) {
  const int saved = errno;
  if (g_summary != nullptr) g_summary->store(true);
  errno = saved;
}

}  // namespace

void InstallSummarySignal(std::atomic<bool>& requested) {
  g_summary = &requested;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnSummarySignal;
  sigaction(SIGUSR1, &sa, nullptr);
}

}  // namespace engine
