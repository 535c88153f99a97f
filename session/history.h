#pragma once
// The history of update runs: one JSON object a line, appended by every run
// of the window and the command line, so that it can later be said which
// logger got which firmware when.
//
// Several writers at once (ports of one command line, a window, another
// command line) are safe: each line is written whole under an exclusive lock
// and synced to disk before the call returns. A history that
// cannot be written is only a warning; it never stops or fails an update.
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace session {

// The system's default place (see engine/history_file.h); empty when unknown.
std::string DefaultHistoryPath();

// Appends `entry` as one line, creating the folder (0700) and the file (0600)
// when missing. Waits at most 5 s for the lock. Empty on success, else a
// warning text saying what failed.
std::string AppendHistory(const std::string& path, const nlohmann::json& entry);

// Why a run could not be recorded at `path` now (empty `path`: the system's
// default could not be found), before anything is sent; empty when it could.
std::string CheckRecordable(const std::string& path);

struct THistoryRead {
  std::vector<nlohmann::json> entries;  // oldest first
  size_t skipped = 0;                   // lines that are no JSON object
  std::string error;                    // the file could not be read (a missing file is no error)
};

// The last `last` entries (0: all).
THistoryRead ReadHistory(const std::string& path, size_t last);

}  // namespace session
