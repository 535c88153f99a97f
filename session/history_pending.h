#pragma once
// The station's side of the shared history: which entries of its history
// file the database has taken. A byte offset per database, kept in a small
// file next to the history ("history.jsonl.shared") and replaced whole, so
// a program killed at any moment leaves either the old or the new offset;
// the old one only sends rows again that the database then leaves alone.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace session {

struct TPendingEntry {
  std::string runId;    // the entry's own run id, else one derived from its line
  nlohmann::json entry;  // as read, with NUL characters replaced (the database takes none)
  uint64_t end = 0;      // the offset just after its line
  uint64_t start = 0;    // the offset of its line's first byte
  uint64_t tooLarge = 0;  // the line's length when over kMaxHistoryLineBytes (then unread: no id, no entry)
};

// An entry before the recorded offset that the database did not take as
// sent (dropped by a trigger, its run id there with other content, too
// large): it stays pending and is offered again with every send.
struct THeldEntry {
  uint64_t start = 0, end = 0;  // its line in the file
  std::string runId;            // empty for a line too large to read
  std::string reason;
};

struct TSentState {
  uint64_t offset = 0;            // every entry before it was taken, but those held
  std::vector<THeldEntry> held;
};

// Where sending to `target` has got to in the history at `historyPath`:
// nothing when nothing is recorded, the file was replaced, is shorter now,
// or no longer has the bytes it had before that offset (emptied and written again).
TSentState SentState(const std::string& historyPath, const std::string& target);
inline uint64_t SentOffset(const std::string& historyPath, const std::string& target) {
  return SentState(historyPath, target).offset;
}

// Records `offset` and `held` for `target`; empty, else a warning text.
std::string RecordSentOffset(const std::string& historyPath, const std::string& target, uint64_t offset,
                             const std::vector<THeldEntry>& held = {});

// The entry whose line is [start, end) of the file; nullopt when it is no
// entry (any more). A line over kMaxHistoryLineBytes comes back unread, tooLarge set.
std::optional<TPendingEntry> PendingEntryAt(const std::string& historyPath, uint64_t start, uint64_t end);

struct TPendingScan {
  size_t entries = 0;  // entries from the offset to the last complete line, those too large to read included
  std::string error;
};

// Calls `onEntry` for each entry after `offset`, oldest first, until it
// returns false. Only complete lines count: one still being written waits.
// A line over kMaxHistoryLineBytes that starts as an entry is passed on
// unread (tooLarge set), so that it is never silently left behind.
TPendingScan ScanPending(const std::string& historyPath, uint64_t offset,
                         const std::function<bool(TPendingEntry&&)>& onEntry);

// Holds the station's send lock (a file next to the history) so two programs
// of one station do not send at once; waits until `deadline` for it, or
// until `stop` (when given) is true.
class TSendLock {
 public:
  TSendLock(const std::string& historyPath, std::chrono::steady_clock::time_point deadline,
            const std::atomic<bool>* stop = nullptr);
  ~TSendLock();
  TSendLock(const TSendLock&) = delete;
  TSendLock& operator=(const TSendLock&) = delete;
  bool Held() const { return fd_ >= 0; }
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace session
