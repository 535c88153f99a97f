#include "session/exit_status.h"

#include "engine/failures.h"

namespace session {

int ExitStatusForFailure(int32_t failureCode) { return engine::FailureRow(failureCode).exitStatus; }

std::string GiveUpText(int exitStatus, int restarts) {
  const std::string after = " after " + std::to_string(restarts) + " automatic restart" + (restarts == 1 ? "" : "s");
  if (exitStatus == engine::FailureRow(engine::Code(engine::TFailure::NoAnswer)).exitStatus) return "Aborted because the TARVO did not answer" + after + "!";
  return "Aborted because programming failed" + after + "!";
}

int CombinedExitStatus(const std::vector<TRunResult>& results) {
  int common = 0;
  for (const TRunResult& r : results) {
    if (r.exitStatus == 0) continue;
    if (common == 0) common = r.exitStatus;
    else if (common != r.exitStatus) return kMixedFailures;
  }
  return common;
}

}  // namespace session
