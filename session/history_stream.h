#pragma once
// Reads the history without loading it: the last N lines are found from the
// end of the file, and every entry is handed on as it is read, so a history
// of any size (or one absurdly long line) costs little memory.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace session {

// Longer lines are skipped unread: an entry is well under 4 KiB.
constexpr size_t kMaxHistoryLineBytes = 1 << 20;

struct THistoryScan {
  size_t skipped = 0;  // lines that are no JSON object
  size_t tooLong = 0;  // lines longer than kMaxHistoryLineBytes
  std::string error;   // the file could not be read (a missing file is no error)
};

// Calls `onEntry` with each of the last `last` entries (0: all), oldest
// first. Only a regular file is read, and not through a symbolic link.
// `wanted`, when given, sees each line first: a line it turns down is not
// parsed (a look for one logger in a long history).
THistoryScan ScanHistory(const std::string& path, size_t last,
                         const std::function<void(nlohmann::json&&)>& onEntry,
                         const std::function<bool(std::string_view)>& wanted = nullptr);

}  // namespace session
