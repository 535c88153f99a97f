#include "cli/history_show.h"

#include <vector>

#include "cli/session_names.h"
#include "cli/history_table.h"
#include "firmware/visible_text.h"

namespace cli {

int PrintHistory(const std::string& path, size_t last, bool json, std::ostream& out, std::ostream& err) {
  std::vector<THistoryRow> rows;
  bool first = true;
  THistoryScan scan = ScanHistory(path, last, [&](nlohmann::json&& e) {
    if (!json) {
      rows.push_back(HistoryRow(e));
      return;
    }
    out << (first ? "[" : ",") << e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    first = false;
  });
  const std::string shown = firmware::VisibleText(path);
  if (!scan.error.empty()) {
    err << "sdcard-update: " << firmware::VisibleText(scan.error) << "\n";
    return 1;
  }
  if (json)
    out << (first ? "[]" : "]") << "\n";
  else
    PrintHistoryRows(rows, out);
  out.flush();
  if (scan.skipped) err << "sdcard-update: " << scan.skipped << " unreadable line(s) in \"" << shown << "\" left out\n";
  if (scan.tooLong)
    err << "sdcard-update: " << scan.tooLong << " line(s) of more than " << (kMaxHistoryLineBytes >> 20)
        << " MiB in \"" << shown << "\" skipped\n";
  return 0;
}

}  // namespace cli
