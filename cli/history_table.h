#pragma once
// History entries (and run results) as a table for a person: every cell is
// text from a file or a device, shown with control characters made visible
// and cut to a bounded width, so no entry can act on the terminal or pad
// the table out to its own length.
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cli {

// Widest cell; longer ones end in "...".
constexpr size_t kMaxHistoryCell = 60;

using THistoryRow = std::array<std::string, 9>;

// End time, station, port, logger, controller version before, image written, result,
// duration and the tags (KEY=VALUE, by key), each shown and capped.
THistoryRow HistoryRow(const nlohmann::json& entry);

// The rows under their heading, columns aligned; the end time only with
// `withEnd`, the station only with `withStation` (a history of several
// stations), the tags only when a row has some.
void PrintHistoryRows(const std::vector<THistoryRow>& rows, std::ostream& out, bool withEnd = true,
                      bool withStation = false);

// The entries as a table in their order.
void PrintHistoryTable(const std::vector<nlohmann::json>& entries, std::ostream& out, bool withEnd = true,
                       bool withStation = false);

}  // namespace cli
