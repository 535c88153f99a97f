#pragma once
// Process-wide set-up that keeps incidental events from touching a run:
// standard descriptors, signals, console events. One implementation per
// platform (engine/posix/, engine/windows/).
#include <atomic>

namespace engine {

// Opens each of the standard descriptors 0, 1 and 2 that is closed on the null
// device, so that nothing opened later (a serial port) can take its number.
// Call first thing in main(), before anything is opened.
void GuardStandardDescriptors();

// Ctrl-C and a termination request set `cancel` (a clean cancel of the run);
// a hang-up of the terminal and writes to a closed pipe interrupt nothing
// (a failed write is an error of that write, never the end of the process).
// `cancel` must outlive the process's use of it.
void InstallCancelHandlers(std::atomic<bool>& cancel);

// After InstallCancelHandlers: a cancel signal also breaks off the blocking
// call under way (it fails with EINTR instead of going on), for a command
// whose every step may end early: a write to a pipe whose reader stalls
// would otherwise hold it past Ctrl-C. Nothing where there is no such call.
void LetCancelInterruptCalls();

// The same for a program with an event loop (the window), which may do
// nothing in a signal handler: Ctrl-C and a termination request each make the
// returned descriptor readable, for the loop to watch and then end the run
// cleanly; hang-up, closed pipe and background terminal output are ignored as
// above. -1 where the platform has no such descriptor or it cannot be made.
// Call once, early in main().
int InstallCancelSignalDescriptor();

// A request for a station's summary so far (SIGUSR1) sets `requested`; the
// program goes on. Nothing where the platform has no such signal.
void InstallSummarySignal(std::atomic<bool>& requested);

// Empties `descriptor` (from InstallCancelSignalDescriptor) without waiting;
// true when at least one cancel signal had come.
bool TakeCancelSignals(int descriptor);

}  // namespace engine
