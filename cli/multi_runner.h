#pragma once
// Runs of several loggers at once: each port gets its own context, catalogue
// selection, runner and worker on its own thread, so a fault, an unplug or a
// cancel on one port never touches another. Every finished run is appended
// to the history before its outcome is reported.
#include <atomic>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/run_result.h"
#include "cli/update_runner.h"
#include "engine/clock.h"
#include "engine/comm_thread.h"
#include "firmware/header.h"

namespace cli {

// A firmware file read once and given to every port's catalogue.
struct TLoadedFile {
  std::string path;
  firmware::TBl3FileHeader header{};
  std::vector<std::string> lines;
};

// Reads `path`; 0, or 2 (refused) or 20 (cancelled) with the reason on `err`.
int LoadFirmware(const std::string& path, TLoadedFile& file, std::ostream& err,
                 const std::atomic<bool>* interrupted = nullptr);

struct TPortRunOptions {
  bool noClassCheck = false;
  int maxRestarts = 10;
  bool identifyOnly = false;       // identify only; such runs are not recorded
  const TLoadedFile* file = nullptr;  // nullptr: the built-in images
  engine::TWorkerClass workerClass;   // empty: the update worker
  engine::IClock* clock = nullptr;    // nullptr: the real clock
  std::string historyPath;            // empty: no history
};

// One port's whole session on the calling thread. `warn` gets a history
// warning, if any, before `finished` gets the result.
TRunResult RunPort(const std::string& port, const TPortRunOptions& options, const std::atomic<bool>& interrupted,
                   IRunnerOutput& out, const std::function<void(const std::string&)>& warn);

// The exit status of several runs: 0 when every run succeeded (and when there
// was none); the common exit status when every failed run ended with the same
// one; otherwise kMixedFailures.
inline constexpr int kMixedFailures = 3;
int CombinedExitStatus(const std::vector<TRunResult>& results);

}  // namespace cli
