#pragma once
// The history shared by every station of a line: each run's entry also goes
// to a PostgreSQL database (one row per run, the run id decides), after it
// has been appended to the station's own file. The file stays the first
// record: what has not reached the database yet is pending there and goes
// with the next run or with an explicit sync, oldest first.
//
// Nothing here may change or hold up a run for long: every call is bounded
// by a deadline and reports failures as a text, never by throwing. No text
// returned here carries the password of the connection string.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace session {

// False where the program was built without the database client (Windows):
// then every call below only says so.
bool SharedHistoryBuilt();

// What every output shows of a connection string: "user@host:port/dbname"
// of what it names, never its password; control characters made visible.
std::string SharedHistoryTarget(const std::string& url);

// Every occurrence of the connection string's secrets (password, TLS key
// passphrase) in `text` replaced.
std::string WithoutPassword(const std::string& text, const std::string& url);

// False when the database client cannot read `url` (neither key=value words
// nor a postgresql:// URI); true where the program has no such client.
bool SharedHistoryUrlReadable(const std::string& url);

// `url` as the process's arguments may show it: the same length, every byte
// of each secret as written (the password, the TLS key's passphrase: what
// libpq marks as secret) replaced by '*'; all '*' when a secret cannot be
// told apart (an unreadable string).
std::string PasswordMasked(const std::string& url);

// The default bound of one sync or read: connecting, creating the table
// when missing and every statement together.
constexpr std::chrono::milliseconds kSharedHistoryDeadline{4000};

// An entry the database did not take: it stays pending, and is offered again.
struct TSharedHistoryHeld {
  std::string runId;   // empty for a line too large to read
  std::string reason;
};

struct TSharedHistorySync {
  size_t sent = 0;     // entries this call found in the table afterwards as sent (one there already counts)
  size_t pending = 0;  // entries of the file still waiting afterwards, those held included
  std::vector<TSharedHistoryHeld> held;  // pending entries the database did not take, and why
  size_t purged = 0;   // entries that ended before the database's purge horizon: not sent again
  std::string error;   // empty when the database took everything; else why not (no password)
  // What the send did to the table, or could not do, that its DBA should
  // know (a schema left as it was, rows that break a check); no failure.
  std::string notice;
};

// Runs a sync sends in one transaction: a long backlog goes in steps, each
// recorded, so a deadline or a stop in the middle keeps what got through.
constexpr size_t kSharedHistoryBatch = 500;

// What a read or a sync stopped by its flag says, as its error.
constexpr const char* kSharedHistoryCancelled = "cancelled";

// How a sync someone waits for (--history-sync) is bounded and followed; a
// run's own send takes the defaults.
struct TSyncControl {
  // Each step (waiting for the send lock, connecting with the table, each
  // transaction of up to 500 runs) gets the deadline of its own, so a long
  // backlog goes through while the database answers; else one deadline
  // bounds the whole send.
  bool deadlinePerStep = false;
  // Once true (Ctrl-C, termination) the send ends within a tenth of a
  // second, keeping what got through; its error is then "cancelled".
  const std::atomic<bool>* stop = nullptr;
  // After each transaction: entries dealt with so far, of how many.
  std::function<void(size_t done, size_t total)> progress;
};

// Sends every entry of the history file at `historyPath` that this station
// has not yet sent to the database at `url`, oldest first, and records how
// far it got next to the file. Safe to repeat and to run from several
// programs at once: a row whose run id is already there is left alone.
TSharedHistorySync SyncSharedHistory(const std::string& historyPath, const std::string& url,
                                     std::chrono::milliseconds deadline = kSharedHistoryDeadline,
                                     const TSyncControl& control = {});

// "shared history TARGET: WHY; N run(s) pending (sdcard-update --history-sync sends them)".
std::string SharedHistoryWarning(const std::string& url, const TSharedHistorySync& failed);

// "shared history TARGET: NOTICE".
std::string SharedHistoryNotice(const std::string& url, const TSharedHistorySync& sent);

// How many entries wait for the database at `url`, without connecting.
TSharedHistorySync PendingSharedHistory(const std::string& historyPath, const std::string& url);

// Which entries a history read shows; an empty field does not filter.
struct THistoryFilter {
  std::map<std::string, std::string> tags;  // every one of these tags, with this value
  std::string station;
  std::optional<std::chrono::system_clock::time_point> since, until;  // the run's end, inclusive
};

// True when `entry` (a history line) passes `filter`.
bool Passes(const nlohmann::json& entry, const THistoryFilter& filter);

// "2026-12-17", "2026-12-17T08:30", "2026-12-17 08:30:15", each in local
// time unless it ends in "Z" or an offset ("+01:00"); "today" and
// "yesterday" are local midnights. Empty when `text` is none of these, or
// its year is not from 1900 to 2199.
std::optional<std::chrono::system_clock::time_point> ParseHistoryTime(const std::string& text);

// The bound of a read of the shared history: connecting and its first page
// within it, and each further page within it of the one before, so a long
// read goes on while rows come and a server that stops answering ends it.
constexpr std::chrono::milliseconds kSharedHistoryReadDeadline{10000};

// Calls `onEntry` with the last `last` runs (0: all) of every station that
// pass `filter`, by their end, oldest first, as they arrive, until it
// returns false. Empty, else why the read failed or stopped (no password).
// Once `stop` is true the read ends within a tenth of a second, even while
// the database keeps it waiting ("cancelled").
std::string ReadSharedHistory(const std::string& url, size_t last, const THistoryFilter& filter,
                              const std::function<bool(nlohmann::json&&)>& onEntry,
                              std::chrono::milliseconds deadline = kSharedHistoryReadDeadline,
                              const std::atomic<bool>* stop = nullptr);

}  // namespace session
