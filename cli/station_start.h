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
// (after a line on `err`, with the exit status in `refused`) when a fixed
// unit tag is given, --require-match is given without a match rule (both the
// usage status), or another station holds the lock or it cannot be taken
// (engine::kExitStationLocked).
std::unique_ptr<engine::TStationLock> PrepareStation(const TCommandOptions& o, std::ostream& err, int& refused);

// Why a tag given for every run cannot be a station's (a unit's identifier
// the same for every logger); empty when it can.
std::string StationTagProblem(const std::string& tag);

// --check-port's word on the station's match rules: whether a station here
// would serve `port`, and a warning when there is no rule at all.
void PrintMatchFinding(const TCommandOptions& o, const std::string& port, std::ostream& out);

}  // namespace cli
