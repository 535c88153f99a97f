// Built without the database client (Windows): runs are kept in the local
// history only, and every call says so.
#include "session/shared_history.h"

#include "session/conninfo_mask.h"

namespace session {
namespace {

// Returned as the error of a sync, a pending count and a read alike; it holds nothing of the
// connection string, so it needs no masking.
constexpr const char* kNotBuilt = "this build keeps the local history only (no shared history database)";

}  // namespace

bool SharedHistoryBuilt() { return false; }

std::string SharedHistoryTarget(const std::string&) { return "(not in this build)"; }

std::string WithoutPassword(const std::string& text, const std::string&) { return text; }

bool SharedHistoryUrlReadable(const std::string&) { return true; }

std::string PasswordMasked(const std::string& url) { return MaskSecretsText(url, KnownSecretKeys()); }

TSharedHistorySync SyncSharedHistory(const std::string&, const std::string&, std::chrono::milliseconds,
                                     const TSyncControl&) {
  TSharedHistorySync r;
  r.error = kNotBuilt;
  return r;
}

// The history file is not opened here: `pending` stays 0 because nothing was counted, not because
// nothing waits, so a caller has to look at `error` first.
TSharedHistorySync PendingSharedHistory(const std::string&, const std::string&) {
  TSharedHistorySync r;
  r.error = kNotBuilt;
  return r;
}

// `onEntry` is not called even once; the non-empty text is what tells this from a read that found
// no runs.
std::string ReadSharedHistory(const std::string&, size_t, const THistoryFilter&,
                              const std::function<bool(nlohmann::json&&)>&, std::chrono::milliseconds,
                              const std::atomic<bool>*) {
  return kNotBuilt;
}

}  // namespace session
