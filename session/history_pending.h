#pragma once
// The station's side of the shared history: which entries of its history
// file the database has taken. A byte offset per database, kept in a small
// file next to the history ("history.jsonl.shared") and replaced whole, so
// a program killed at any moment leaves either the old or the new offset;
// the old one only sends rows again that the database then leaves alone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace session {

struct TPendingEntry {
  std::string runId;    // the entry's own run id, else one derived from its line
  nlohmann::json entry;  // as read, with NUL characters replaced (the database takes none)
  uint64_t end = 0;      // the offset just after its line
};

// Where sending to `target` has got to in the history at `historyPath`: 0
// when nothing is recorded, the file was replaced or is shorter now.
uint64_t SentOffset(const std::string& historyPath, const std::string& target);

// Records `offset` for `target`; empty, else a warning text.
std::string RecordSentOffset(const std::string& historyPath, const std::string& target, uint64_t offset);

struct TPendingScan {
  size_t entries = 0;  // entries from the offset to the last complete line
  std::string error;
};

// Calls `onEntry` for each entry after `offset`, oldest first, until it
// returns false. Only complete lines count: one still being written waits.
TPendingScan ScanPending(const std::string& historyPath, uint64_t offset,
                         const std::function<bool(TPendingEntry&&)>& onEntry);

// Holds the station's send lock (a file next to the history) so two programs
// of one station do not send at once; waits until `deadline` for it.
class TSendLock {
 public:
  TSendLock(const std::string& historyPath, std::chrono::steady_clock::time_point deadline);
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
