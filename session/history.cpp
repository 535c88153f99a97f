/*
 * Turns run entries into history lines and back, leaving file access to the engine's history
 * functions and ScanHistory. Failures come back as text, with an empty string for success.
 */
#include "session/history.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <deque>
#include <filesystem>
#include <fstream>

#include "session/history_stream.h"
#include "engine/history_file.h"

namespace session {

std::string DefaultHistoryPath() { return engine::DefaultHistoryPath(); }

std::string AppendHistory(const std::string& path, const nlohmann::json& entry) {
  if (path.empty()) return std::string("no history file: ") + engine::HistoryPathNeeds();
  // An indent of -1 puts the whole object on one line, and line breaks inside strings are escaped,
  // so the newline added below is the entry's only one.
  std::string line;
  try {
    // Replace invalid UTF-8 (a port name is any bytes) rather than lose the entry.
    line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::string("cannot write history entry: ") + e.what();
  }
  line += '\n';

  return engine::AppendHistoryLine(path, std::move(line));
}

std::string CheckRecordable(const std::string& path) {
  if (path.empty()) return std::string("no history file: ") + engine::HistoryPathNeeds();
  return engine::CheckHistoryWritable(path);
}

THistoryRead ReadHistory(const std::string& path, size_t last) {
  THistoryRead r;
  const THistoryScan scan = ScanHistory(path, last, [&r](nlohmann::json&& e) { r.entries.push_back(std::move(e)); });
  // Overlong lines count as skipped too. Entries delivered before an error stay in the result
  // beside its text.
  r.skipped = scan.skipped + scan.tooLong;
  r.error = scan.error;
  return r;
}

}  // namespace session
