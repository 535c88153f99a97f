#pragma once
// The serial ports a logger can be on, as this system names them (a device
// path on Linux, COM5 on Windows). Each platform folder gives SystemPorts.
#include <string>
#include <vector>

namespace engine {

std::vector<std::string> SystemPorts();

// The ports among them that running simulators serve (tarvo-sim runs on
// Linux only: none on Windows).
std::vector<std::string> SimulatorPorts();

// How a port is named here, for help texts: "a path, or a name such as
// ttyUSB0 (/dev/ttyUSB0)" on Linux, "a name such as COM5" on Windows.
const char* PortNameHelp();

// The name a port is opened by, so that two spellings of one port compare
// equal: "ttyUSB0" is /dev/ttyUSB0 on Linux; Windows takes names as given.
std::string PortPath(const std::string& name);

// What tells two names of one port apart from two ports: on Linux the device
// number of what the name leads to (links, "dir/./X", "dir//X" and the
// resolved /dev/pts/N are one port), else its normalised path; on Windows
// the port name.
std::string PortIdentity(const std::string& name);

}  // namespace engine
