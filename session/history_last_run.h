#pragma once
// What the history says about a logger's last run, for decisions a run
// cannot make from the controller's answers alone.
#include <map>
#include <optional>
#include <string>

#include "session/run_result.h"

namespace session {

// The line of a run that --skip-current did not skip for that reason.
inline constexpr const char* kPreviousRunIncompleteText =
    "not skipped: the last run of this logger left its firmware incomplete";
// The line of any other run of such a logger.
inline constexpr const char* kLoggerIncompleteText = "the last run of this logger left its firmware incomplete";

// True when the last run in the history at `path` of the logger known as
// `loggerKey` (session/logger_key.h) left its firmware incomplete: it ended
// so, or its programming began and its end was never written. Entries
// written before loggers had keys are told by their adapter's serial (with
// its vendor and product ids), else by the port. A version read from such a
// controller says nothing about what its flash holds. A missing history
// says false.
bool LastRunLeftIncomplete(const std::string& path, const std::string& loggerKey, const std::string& port,
                           const std::optional<TUsbIdentity>& usb);

// The logger behind `port` as a run starts: its key (session/logger_key.h)
// and whether the history at `path` knows it as incomplete.
struct TLoggerOnRecord {
  std::string key;
  bool incomplete = false;
};
TLoggerOnRecord LoggerOnRecord(const std::string& path, const std::string& port,
                               const std::optional<TUsbIdentity>& usb, const std::map<std::string, std::string>& tags);

}  // namespace session
