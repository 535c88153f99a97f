#include "session/exit_status.h"

namespace session {

int ExitStatusForFailure(int32_t failureCode) {
  switch (failureCode) {
    case 10: case 11: case 20: case 30: case 40: case 41: case 42: case 43: case 44: case 47:
    case 48:
      return failureCode;
    default:
      return 1;  // code 0 (an unexpected error) and codes without a meaning
  }
}

std::string GiveUpText(int exitStatus, int restarts) {
  const std::string after = " after " + std::to_string(restarts) + " automatic restart" + (restarts == 1 ? "" : "s");
  if (exitStatus == 30) return "Aborted because the TARVO did not answer" + after + "!";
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
