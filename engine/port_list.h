#pragma once
// The serial ports a logger can be on, as this system names them (a device
// path on Linux, COM5 on Windows). Each platform folder gives SystemPorts.
#include <string>
#include <vector>

namespace engine {

std::vector<std::string> SystemPorts();

}  // namespace engine
