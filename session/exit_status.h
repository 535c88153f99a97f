#pragma once
// The exit status of a session and of several sessions, the same for every
// face: scripts read it.
#include <cstdint>
#include <string>
#include <vector>

#include "session/run_result.h"

namespace session {

// Exit status for a failure code, from the failure table (engine/failures.h);
// a code without a row gets the status of an unexpected error.
int ExitStatusForFailure(int32_t failureCode);

// The outcome when restarts ran out: exit status 30 (no answer) or 44 (programming).
std::string GiveUpText(int exitStatus, int restarts);

// The exit status of several runs: 0 when every run succeeded (and when there
// was none); the common exit status when every failed run ended with the same
// one; otherwise kMixedFailures.
inline constexpr int kMixedFailures = 3;
int CombinedExitStatus(const std::vector<TRunResult>& results);

}  // namespace session
