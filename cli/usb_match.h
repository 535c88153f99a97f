#pragma once
// Which USB adapters a station serves (--match VID:PID).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/session_names.h"

namespace cli {

// "VID:PID" (hex, case-insensitive) as --match takes it; nullopt when malformed.
std::optional<std::pair<std::string, std::string>> ParseVidPid(const std::string& text);

// True when `usb` is one of `matches`; an empty list matches every port.
bool MatchesUsb(const std::optional<TUsbIdentity>& usb,
                const std::vector<std::pair<std::string, std::string>>& matches);

}  // namespace cli
