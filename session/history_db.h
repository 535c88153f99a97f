#pragma once
// One connection to the shared history's database, through libpqxx, bounded
// by a deadline: connecting by libpq's connect_timeout, everything after it
// by a watchdog that shuts the socket when time is up, so a server that has
// stopped answering cannot hold a run.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/history_pending.h"
#include "session/shared_history.h"

namespace session {

// A failure of the database, in words that never carry the password.
class THistoryDbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class THistoryDb {
 public:
  // Connects to `conninfo` (already bounded: see pg_conninfo.h). Throws THistoryDbError.
  THistoryDb(const std::string& conninfo, std::chrono::steady_clock::time_point deadline);
  ~THistoryDb();
  THistoryDb(const THistoryDb&) = delete;
  THistoryDb& operator=(const THistoryDb&) = delete;

  // Creates the table and its indexes when missing.
  void EnsureTable();
  // One transaction: every row whose run id is not there yet, in this order.
  void Insert(const std::vector<TPendingEntry>& entries);
  // The last `last` (0: all) runs passing `filter`, oldest first; none while there is no table.
  std::vector<nlohmann::json> Read(size_t last, const THistoryFilter& filter);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// The table's columns as sent for one entry (what the insert reads back with jsonb_to_recordset).
nlohmann::json RowOf(const TPendingEntry& entry);

}  // namespace session
