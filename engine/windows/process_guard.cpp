// Process guard on Windows: a console control handler turns Ctrl-C,
// Ctrl-Break and the closing of the console into a clean cancel.
#include "engine/process_guard.h"

#include <io.h>
#include <windows.h>

#include <cstdio>

namespace engine {
namespace {

std::atomic<std::atomic<bool>*> g_cancel{nullptr};

// Runs on a thread of its own that the system creates for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  std::atomic<bool>* cancel = g_cancel.load();
  if (!cancel) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      cancel->store(true);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns: wait here while
      // the run stops at its next attempt and the program exits with 20 (the
      // system allows a few seconds, far more than one attempt takes).
      cancel->store(true);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

// A standard stream without a usable handle (started detached, or with the
// handle closed) is pointed at NUL, so that writing to it is harmless.
void GuardStream(std::FILE* stream, const char* mode) {
  const int fd = _fileno(stream);
  if (fd >= 0 && _get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2) return;
  std::FILE* reopened = nullptr;
  freopen_s(&reopened, "NUL", mode, stream);
}

}  // namespace

void GuardStandardDescriptors() {
  GuardStream(stdin, "r");
  GuardStream(stdout, "w");
  GuardStream(stderr, "w");
}

void InstallCancelHandlers(std::atomic<bool>& cancel) {
  g_cancel.store(&cancel);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// A window program on this platform gets no console events to turn into a
// descriptor; its close request comes through the window system instead.
void LetCancelInterruptCalls() {}

int InstallCancelSignalDescriptor() { return -1; }

bool TakeCancelSignals(int) { return false; }

void InstallSummarySignal(std::atomic<bool>&) {}

}  // namespace engine
