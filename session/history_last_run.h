#pragma once
// What the history says about a logger's last run, for decisions a run
// cannot make from the controller's answers alone.
#include <optional>
#include <string>

#include "session/run_result.h"

namespace session {

// The line of a run that --skip-current did not skip for that reason.
inline constexpr const char* kPreviousRunIncompleteText =
    "not skipped: the last run of this logger left its firmware incomplete";

// True when the last run in the history at `path` of the logger on `port`
// left its firmware incomplete. A logger is told by its adapter's serial
// (with its vendor and product ids); without a serial, by the port. A
// version read from such a controller says nothing about what its flash
// holds. An unreadable or missing history says false.
bool LastRunLeftIncomplete(const std::string& path, const std::string& port, const std::optional<TUsbIdentity>& usb);

}  // namespace session
