#pragma once
// What a failed run's own text leaves out: the system's reason and what to
// check or do, as lines below the outcome (the window's failure box and
// report, the command line's standard error). The words come from the
// failure table (engine/failures.h).
#include <string>
#include <vector>

#include "engine/failures.h"
#include "engine/port_diagnostics.h"
#include "firmware/catalogue.h"
#include "session/run_result.h"

namespace session {

// The lines for `result`; none for a success or a failure whose text says
// it all. `findings` are the port's (used for a port that did not open),
// problems come first.
std::vector<std::string> FailureDetails(const TRunResult& result, const firmware::TFirmwareCatalogue& catalogue,
                                        std::vector<engine::TPortFinding> findings, engine::TFace face);

}  // namespace session
