#pragma once
// The USB adapter behind a serial port, as udev knows it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/run_result.h"

namespace cli {

// Vendor and product id, names and serial of the USB device that `port` (a
// path, a link to a tty, or a name under /dev) hangs off; nullopt for a port
// that is no USB device, such as a simulator's pseudo-terminal.
std::optional<TUsbIdentity> UsbIdentityOf(const std::string& port);

// "VID:PID" (hex, case-insensitive) as --match takes it; nullopt when malformed.
std::optional<std::pair<std::string, std::string>> ParseVidPid(const std::string& text);

// True when `usb` is one of `matches`; an empty list matches every port.
bool MatchesUsb(const std::optional<TUsbIdentity>& usb,
                const std::vector<std::pair<std::string, std::string>>& matches);

}  // namespace cli
