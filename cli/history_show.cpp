/*
 * Prints recorded runs from a history file or from a shared database, as an aligned table or as
 * JSON. In both functions an entry ends up either written at once as JSON or collected as a table
 * row, because column widths are known only when all rows are there. A `first` flag carries the
 * JSON array's punctuation from the callback to the closing bracket. Errors and notes go to their
 * own stream, and the return value is the exit status.
 */
#include "cli/history_show.h"

#include <deque>
#include <vector>

#include "cli/session_names.h"
#include "cli/history_table.h"
#include "cli/options.h"
#include "firmware/visible_text.h"
#include "session/history_runs.h"

namespace cli {

int PrintHistory(const std::string& path, size_t last, bool json, std::ostream& out, std::ostream& err,
                 const session::THistoryFilter& filter, bool lines) {
  const bool filtered = !filter.tags.empty() || !filter.station.empty() || filter.since || filter.until;
  std::vector<THistoryRow> rows;
  bool first = true;
  auto show = [&](const nlohmann::json& e) {
    if (!json) {
      rows.push_back(HistoryRow(e));
      return;
    }
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default one would throw in
    // the middle of the output.
    if (lines)
      out << e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    else
      out << (first ? "[" : ",") << e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    first = false;
  };
  // With a filter the last N are the last N that pass it: the whole file is
  // read, and only those N are kept (all of them are shown as they come).
  std::deque<nlohmann::json> kept;
  // Each run once: a begun line only where its run's end never came.
  session::TRunsOnce runs([&](nlohmann::json&& e) {
    if (!filtered) return show(e);
    if (!session::Passes(e, filter)) return;
    if (last == 0) return show(e);
    kept.push_back(std::move(e));
    // With `last` 3 the fourth match pushes out the oldest, so at most three entries stay in
    // memory.
    if (last != 0 && kept.size() > last) kept.pop_front();
  });
  // A filter needs the whole file (0), since the last N lines need not hold N matches.
  THistoryScan scan = ScanHistory(path, filtered ? 0 : last, [&](nlohmann::json&& e) { runs(std::move(e)); });
  // Must come before the loop over `kept`: what it still hands on passes through the same callback
  // and may land there.
  runs.Flush();
  for (const nlohmann::json& e : kept) show(e);
  const std::string shown = firmware::VisibleText(path);
  if (!scan.error.empty()) {
    err << "sdcard-update: " << firmware::VisibleText(scan.error) << "\n";
    return kHistoryExitStatus;
  }
  // `first` still set means no entry was written, so the whole array is due; otherwise only its
  // end.
  if (json && !lines)
    out << (first ? "[]" : "]") << "\n";
  else if (!json)
    PrintHistoryRows(rows, out);
  out.flush();
  if (scan.skipped) err << "sdcard-update: " << scan.skipped << " unreadable line(s) in \"" << shown << "\" left out\n";
  if (scan.tooLong)
    err << "sdcard-update: " << scan.tooLong << " line(s) of more than " << (kMaxHistoryLineBytes >> 20)
        << " MiB in \"" << shown << "\" skipped\n";
  return 0;
}

}  // namespace cli

namespace cli {

int PrintSharedHistory(const std::string& url, size_t last, bool json, std::ostream& out, std::ostream& err,
                       const session::THistoryFilter& filter, bool lines) {
  std::vector<THistoryRow> rows;
  bool first = true;
  const std::string error = session::ReadSharedHistory(url, last, filter, [&](nlohmann::json&& e) {
    if (!json) {
      rows.push_back(HistoryRow(e));
      return;
    }
    if (lines)
      out << e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    else
      out << (first ? "[" : ",") << e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    first = false;
  });
  // Table rows gathered so far are dropped; JSON already written is flushed so that it comes out
  // before the message.
  if (!error.empty()) {
    out.flush();
    err << "sdcard-update: shared history " << session::SharedHistoryTarget(url) << ": "
        << firmware::VisibleText(error) << "\n";
    return kHistoryExitStatus;
  }
  if (json && !lines)
    out << (first ? "[]" : "]") << "\n";
  else if (!json)
    PrintHistoryRows(rows, out, true, true);
  out.flush();
  return 0;
}

}  // namespace cli
