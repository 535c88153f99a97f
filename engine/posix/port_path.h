#pragma once
#include <string>

namespace engine {

// The device path behind a port name: a name containing '/' is already a
// path; a bare name such as ttyUSB0 lives under /dev. Empty stays empty.
std::string PortPath(const std::string& name);

// strerror text for an errno value, safe to call from any thread.
std::string ErrnoText(int err);

}  // namespace engine
