#pragma once
// What tells one logger from another across port names, restarts and
// processes, so that what one run left (an incomplete firmware) is known to
// every later run of the same logger: the adapter's USB serial with its
// vendor and product ids where it has one, else the line's unit tag, else
// the device the port name leads to (links followed).
#include <map>
#include <optional>
#include <string>

#include "session/run_result.h"

namespace session {

// "usb:0403:6001:A50285BI", "unit:Q1", "dev:34816", or "port:COM5" where the
// system has no device number.
std::string LoggerKey(const std::string& port, const std::optional<TUsbIdentity>& usb,
                      const std::map<std::string, std::string>& tags);

}  // namespace session
