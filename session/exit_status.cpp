#include "session/exit_status.h"

#include "engine/failures.h"

namespace session {

int ExitStatusForFailure(int32_t failureCode) { return engine::FailureRow(failureCode).exitStatus; }

int CombinedExitStatus(const std::vector<TRunResult>& results) {
  // A logger left with an incomplete firmware is what a script must not
  // miss among other failures.
  for (const TRunResult& r : results)
    if (r.exitStatus == engine::kExitFirmwareIncomplete) return engine::kExitFirmwareIncomplete;
  int common = 0;
  for (const TRunResult& r : results) {
    if (r.exitStatus == 0) continue;
    if (common == 0) common = r.exitStatus;
    else if (common != r.exitStatus) return kMixedFailures;
  }
  return common;
}

}  // namespace session
