#pragma once
// Whether a link in the simulators' folder still stands for a simulated
// logger. A simulator killed with SIGKILL leaves its link behind, and the
// kernel hands its pty number to the next terminal: following such a link
// would write frames into somebody's shell.
#include <string>

namespace engine {

// The pid in a link name the simulator makes: "tarvo-sim-<pid>" with an
// optional "-<n>" (or any other suffix after a '-'); 0 for any other name.
int SimulatorPidOf(const std::string& linkName);

// True when process `pid` is a running tarvo-sim that holds the master side
// of the pseudo-terminal `slavePath` (/dev/pts/N, links followed).
bool SimulatorHoldsPty(int pid, const std::string& slavePath);

// Both: the link named `linkName` was made by a simulator that still serves
// the pty it points at.
bool SimulatorServes(const std::string& linkName, const std::string& slavePath);

}  // namespace engine
