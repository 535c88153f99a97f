#pragma once
// What a failed open of a COM port means, for the run's reason and for the
// port diagnostics. With share mode 0 a port that another program has open
// is refused with ERROR_ACCESS_DENIED.
#include <windows.h>

#include <string>

#include "engine/port_diagnostics.h"

namespace engine {

// Where the ports present are listed, for the fixes that name a port.
inline constexpr const char* kListHint =
    "sdcard-update --list-ports, or the Device Manager under \"Ports (COM & LPT)\"";

// "cannot open COM5: in use by another program (Access is denied. (error 5))"
std::string OpenFailureText(const std::string& name, DWORD error);

// The same as a finding of the diagnostics, with its fix.
TPortFinding OpenFailureFinding(const std::string& name, DWORD error);

}  // namespace engine
