#pragma once
// One port's whole session on the calling thread, with its own context,
// catalogue selection, runner and worker, so that several loggers can run at
// once (TScheduler) without a fault, an unplug or a cancel on one touching
// another. The finished run is appended to the history before its outcome is
// reported.
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "session/run_result.h"
#include "session/update_runner.h"
#include "engine/clock.h"
#include "engine/comm_thread.h"
#include "session/firmware_load.h"
#include "session/port_check.h"

namespace session {

struct TPortRunOptions {
  bool noClassCheck = false;
  int maxRestarts = 10;
  bool identifyOnly = false;       // identify only; such runs are not recorded
  const TLoadedFile* file = nullptr;  // nullptr: the built-in images
  engine::TWorkerClass workerClass;   // empty: the update worker
  engine::IClock* clock = nullptr;    // nullptr: the real clock
  std::string historyPath;            // empty: no history
  // The run must be recorded (no --no-history): an update run whose entry
  // cannot be written, or that has no history to write it to, is refused
  // before any frame.
  bool requireHistory = false;
  std::string historyDb;              // the shared history's connection string; empty: none (RunPort
                                      // does not send: its caller does, once the outcome is out)
  bool skipCurrent = false;           // leave a controller at the image's version alone
  // Traceability: empty station and operator names are the host's and the user's.
  std::string station, operatorName;
  std::map<std::string, std::string> tags;  // the line's identifiers of every unit
  std::string tagCommand;  // run before each session; its KEY=VALUE lines add to `tags`
  int tagTimeoutMs = 30000;
  bool tagCommandsAtOnce = false;  // loggers' tag commands may run side by side
  std::vector<std::string> requiredTags;  // keys a run must have, else it is refused before any frame
};

// One port's whole session on the calling thread. `warn` gets a history
// warning, if any, before `finished` gets the result.
// `runId`, when given, is the run's id (a face that names the run before it
// starts); otherwise the run gets a new one.
TRunResult RunPort(const std::string& port, const TPortRunOptions& options, const std::atomic<bool>& interrupted,
                   IRunnerOutput& out, const std::function<void(const std::string&)>& warn,
                   const std::string& runId = "");

// RunPort of a port a face checked when it appeared (`checked`): the port is
// opened and locked first and must be the device and adapter checked; the
// tag command runs while it is held, and every later open of the run (an
// automatic restart) must find the same device. A port that is no longer
// what was checked is left alone: not a frame is sent, nothing is recorded,
// and `leftAlone` gets the line that says why (empty when the run was served).
TRunResult RunCheckedPort(const std::string& port, const TPortCheck& checked, const TPortRunOptions& options,
                          const std::atomic<bool>& interrupted, IRunnerOutput& out,
                          const std::function<void(const std::string&)>& warn, std::string& leftAlone,
                          const std::string& runId = "");

}  // namespace session
