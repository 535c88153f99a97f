#pragma once
// One connection to the shared history's database, through libpqxx, bounded
// by a deadline: connecting by polling libpq's own steps, everything after it
// by a watchdog that shuts the socket when time is up, so a server that has
// stopped answering cannot hold a run.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/history_pending.h"
#include "session/shared_history.h"

namespace session {

// How soon a stop flag is seen while the database keeps a call waiting.
constexpr std::chrono::milliseconds kStopPoll{50};

// A failure of the database, in words that never carry the password.
class THistoryDbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A row the table did not take as sent: its place among those offered, and why.
struct TNotTaken {
  size_t index = 0;
  std::string reason;
};

class THistoryDb {
 public:
  // Connects to `conninfo` by `connectBy` at the latest; every statement after
  // it ends by `deadline`. Once `stop` (when given) is true, connecting or the
  // statement under way ends within kStopPoll, as at a deadline. Throws
  // THistoryDbError.
  THistoryDb(const std::string& conninfo, std::chrono::steady_clock::time_point connectBy,
             std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* stop = nullptr);
  ~THistoryDb();
  THistoryDb(const THistoryDb&) = delete;
  THistoryDb& operator=(const THistoryDb&) = delete;

  // Every statement from now on ends by `deadline` instead (a long sync that
  // gives each of its steps a deadline of its own).
  void MoveDeadline(std::chrono::steady_clock::time_point deadline);

  // Creates the table and its indexes when missing, and brings a table of
  // schema 1 to the current one. What the caller should say (rows that break
  // a check, a table left at schema 1 and why), else empty; a newer schema
  // throws.
  std::string EnsureTable();
  // One transaction: every row whose run id is not there yet, in this order;
  // then each row is looked up. Those not there afterwards as sent come back.
  std::vector<TNotTaken> Insert(const std::vector<TPendingEntry>& entries);
  // The line's purge horizon: runs that ended before it were removed on
  // purpose and are not sent again. None when the table of horizons is
  // missing or empty.
  std::optional<std::chrono::system_clock::time_point> PurgedBefore();
  // Calls `onEntry` with the last `last` (0: all) runs passing `filter`,
  // oldest first, as they arrive a page at a time, until it returns false;
  // none while there is no table. Each page moves the deadline on by `page`.
  void Read(size_t last, const THistoryFilter& filter, std::chrono::milliseconds page,
            const std::function<bool(nlohmann::json&&)>& onEntry);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// The table's columns as sent for one entry (what the insert reads back with jsonb_to_recordset).
nlohmann::json RowOf(const TPendingEntry& entry);

}  // namespace session
