#include "cli/history_show.h"

#include <deque>
#include <vector>

#include "cli/session_names.h"
#include "cli/history_table.h"
#include "firmware/visible_text.h"

namespace cli {

namespace {

bool Carries(const nlohmann::json& entry, const std::map<std::string, std::string>& tags) {
  const auto found = entry.find("tags");
  if (found == entry.end() || !found->is_object()) return false;
  for (const auto& [key, value] : tags) {
    const auto v = found->find(key);
    if (v == found->end() || !v->is_string() || v->get<std::string>() != value) return false;
  }
  return true;
}

}  // namespace

int PrintHistory(const std::string& path, size_t last, bool json, std::ostream& out, std::ostream& err,
                 const std::map<std::string, std::string>& tags) {
  std::vector<THistoryRow> rows;
  bool first = true;
  auto show = [&](const nlohmann::json& e) {
    if (!json) {
      rows.push_back(HistoryRow(e));
      return;
    }
    out << (first ? "[" : ",") << e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    first = false;
  };
  // With a filter the last N are the last N that carry the tags: the whole file is read.
  std::deque<nlohmann::json> kept;
  THistoryScan scan = ScanHistory(path, tags.empty() ? last : 0, [&](nlohmann::json&& e) {
    if (tags.empty()) return show(e);
    if (!Carries(e, tags)) return;
    kept.push_back(std::move(e));
    if (last != 0 && kept.size() > last) kept.pop_front();
  });
  for (const nlohmann::json& e : kept) show(e);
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
