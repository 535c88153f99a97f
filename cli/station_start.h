#pragma once
// What a station checks before it serves a port: that it is the only station
// on this computer, and which adapters it serves.
#include <memory>
#include <ostream>
#include <string>

#include "cli/commands.h"
#include "engine/station_lock.h"

namespace cli {

// Takes the one-station lock and says what the station will serve. Null
// (after a line on `err`) when another station holds the lock, the lock
// cannot be taken, or --require-match is given without a match rule; the
// caller then ends with the usage exit status.
std::unique_ptr<engine::TStationLock> PrepareStation(const TCommandOptions& o, std::ostream& err);

// --check-port's word on the station's match rules: whether a station here
// would serve `port`, and a warning when there is no rule at all.
void PrintMatchFinding(const TCommandOptions& o, const std::string& port, std::ostream& out);

}  // namespace cli
