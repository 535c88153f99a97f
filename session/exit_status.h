#pragma once
// The exit status of a session and of several sessions, the same for every
// face: scripts read it.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/failures.h"
#include "session/run_result.h"

namespace session {

// Exit status for a failure code, from the failure table (engine/failures.h);
// a code without a row gets the status of an unexpected error.
int ExitStatusForFailure(int32_t failureCode);

// The exit status of several runs: 0 when every run succeeded (and when there
// was none); kExitFirmwareIncomplete when any run left its logger so; the
// common exit status when every failed run ended with the same one;
// otherwise kMixedFailures.
inline constexpr int kMixedFailures = engine::kExitMixedFailures;
int CombinedExitStatus(const std::vector<TRunResult>& results);

}  // namespace session
