#pragma once
// Which USB adapters the station and --all serve (--match VID:PID,
// --match-serial PATTERN): a station PC carries other USB serial adapters
// (scanners, PLC links) that must never get a frame.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/session_names.h"

namespace cli {

// "VID:PID" (hex, case-insensitive) as --match takes it; nullopt when malformed.
std::optional<std::pair<std::string, std::string>> ParseVidPid(const std::string& text);

// `text` fits `pattern`: '*' any run of characters, '?' any one, the rest itself.
bool WildcardMatch(const std::string& pattern, const std::string& text);

// True when `usb` is one of `matches` and its serial fits one of
// `serialPatterns` (wildcards * and ?); an empty list does not limit.
// A port without USB identity fits no rule.
bool MatchesUsb(const std::optional<TUsbIdentity>& usb,
                const std::vector<std::pair<std::string, std::string>>& matches,
                const std::vector<std::string>& serialPatterns = {});

}  // namespace cli
