/*
 * Turns JSON entries into rows of nine text cells and prints them as an aligned table. HistoryRow
 * looks up the fields, joins related ones and sends each cell through escaping and cutting;
 * PrintHistoryRows measures all rows before it prints the first, so it needs the complete set. The
 * column order is shared by HistoryRow, the heading and the fixed indexes 0, 1 and 8 (end,
 * station, tags), so these must change together.
 */
#include "cli/history_table.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "firmware/visible_text.h"

namespace cli {
namespace {

// A value from the first of `pointers` that the entry has, as text.
std::string Field(const nlohmann::json& e, std::initializer_list<const char*> pointers) {
  for (const char* p : pointers) {
    const nlohmann::json::json_pointer ptr(p);
    if (!e.contains(ptr)) continue;
    const auto& v = e.at(ptr);
    if (v.is_string()) return v.get<std::string>();
    // A null counts as absent, so a later pointer can still supply the value; numbers and other
    // types become their JSON text.
    if (v.is_null()) continue;
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return "";
}

// One byte beyond the limit is kept so that an overlong value is still noticed: 200 characters
// that need no escaping are cut to 61, then to 57 plus "...", which makes 60. The size is tested
// after escaping because that may lengthen the text.
std::string Cell(const std::string& text) {
  // Cut before escaping, so a huge value is not escaped whole to be thrown away.
  std::string shown = firmware::VisibleText(std::string_view(text).substr(0, kMaxHistoryCell + 1));
  if (shown.size() > kMaxHistoryCell) shown = shown.substr(0, kMaxHistoryCell - 3) + "...";
  return shown;
}

}  // namespace

// Missing fields leave their part out, and a space is added only between parts that exist: version
// 1.2 with file /a/b.hex gives "V1.2 b.hex", the file alone "b.hex".
THistoryRow HistoryRow(const nlohmann::json& e) {
  std::string image = Field(e, {"/image/version"});
  if (!image.empty()) image = "V" + image;
  const std::string file = Field(e, {"/image/file"});
  if (!file.empty()) image += (image.empty() ? "" : " ") + std::filesystem::path(file).filename().string();
  std::string logger = Field(e, {"/logger/name"});
  const std::string serial = Field(e, {"/usb/serial"});
  if (!serial.empty()) logger += (logger.empty() ? "" : " ") + std::string("#") + serial;
  std::string controller = Field(e, {"/controller/version"});
  if (!controller.empty()) controller = "V" + controller;
  std::string duration;
  // The type is tested first, so a duration that is no number leaves the cell empty instead of
  // throwing; 12.34 shows as "12.3 s".
  if (const auto ptr = nlohmann::json::json_pointer("/durationSeconds"); e.contains(ptr) && e.at(ptr).is_number()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", e.at(ptr).get<double>());
    duration = buf;
  }
  std::string tags;
  if (const auto found = e.find("tags"); found != e.end() && found->is_object())
    for (const auto& [key, value] : found->items())
      tags += (tags.empty() ? "" : " ") + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
  return {Cell(Field(e, {"/end"})), Cell(Field(e, {"/station"})), Cell(Field(e, {"/port"})),
          Cell(logger),             Cell(controller),                Cell(image),
          Cell(Field(e, {"/resultText"})), Cell(duration),          Cell(tags)};
}

void PrintHistoryRows(const std::vector<THistoryRow>& rows, std::ostream& out, bool withEnd, bool withStation) {
  const THistoryRow heading{"End", "Station", "Port", "Logger", "Controller", "Image", "Result", "Duration", "Tags"};
  const bool tagged = std::any_of(rows.begin(), rows.end(), [](const THistoryRow& r) { return !r[8].empty(); });
  // Tags are the last column, so a count one lower drops them.
  const size_t columns = tagged ? heading.size() : heading.size() - 1;
  std::array<size_t, 9> width{};
  // Starting from the heading and only growing keeps each width at least as large as any cell, so
  // the unsigned subtraction in the padding cannot wrap.
  for (size_t c = 0; c < heading.size(); ++c) width[c] = heading[c].size();
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  auto print = [&](const THistoryRow& row) {
    std::string line;
    for (size_t c = withEnd ? 0 : 1; c < columns; ++c) {
      if (c == 1 && !withStation) continue;
      line += row[c];
      // Two spaces separate columns: a cell of 4 in a width of 9 is followed by 7.
      if (c + 1 < columns) line.append(width[c] - row[c].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  };
  print(heading);
  for (const auto& row : rows) print(row);
}

void PrintHistoryTable(const std::vector<nlohmann::json>& entries, std::ostream& out, bool withEnd,
                       bool withStation) {
  std::vector<THistoryRow> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) rows.push_back(HistoryRow(e));
  PrintHistoryRows(rows, out, withEnd, withStation);
}

}  // namespace cli
