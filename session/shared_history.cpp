#include "session/shared_history.h"

#include <cmath>

#include "firmware/visible_text.h"
#include "session/conninfo_mask.h"
#include "session/history_db.h"
#include "session/history_pending.h"
#include "session/pg_conninfo.h"

namespace session {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Rows per transaction: a long backlog is taken in steps, each recorded, so
// a deadline in the middle keeps what got through.
constexpr size_t kBatch = 500;

constexpr const char* kUnreadable =
    "the connection string is neither key=value words nor a postgresql:// URI (docs/station.md)";

// The user's settings, bounded by what is left of `deadline`, and quiet.
std::string BoundedConnInfo(TConnInfo info, SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  // libpq counts whole seconds and takes nothing under 2.
  const long seconds = std::max<long>(2, static_cast<long>(std::ceil(static_cast<double>(left) / 1000.0)));
  const auto given = info.find("connect_timeout");
  long theirs = 0;
  if (given != info.end()) theirs = std::strtol(given->second.c_str(), nullptr, 10);
  if (theirs <= 0 || theirs > seconds) info["connect_timeout"] = std::to_string(seconds);
  info["options"] = (info.count("options") ? info["options"] + " " : std::string()) + "-c client_min_messages=warning";
  if (!info.count("application_name")) info["fallback_application_name"] = "sdcard-update";
  return ConnInfoText(info);
}

// One line, without the password.
std::string Said(std::string text, const std::string& url) {
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) {
    size_t end = at + 1;
    while (end < text.size() && (text[end] == '\t' || text[end] == ' ')) ++end;
    text.replace(at, end - at, end < text.size() ? " " : "");
  }
  return WithoutPassword(text, url);
}

}  // namespace

bool SharedHistoryBuilt() { return true; }

std::string SharedHistoryTarget(const std::string& url) {
  const auto info = ParseConnInfo(url);
  if (!info) return "(an unreadable connection string)";
  return firmware::VisibleText(ConnInfoTarget(*info));
}

std::string WithoutPassword(const std::string& text, const std::string& url) {
  const auto info = ParseConnInfo(url);
  if (!info || !info->count("password") || info->at("password").empty()) return text;
  const std::string& password = info->at("password");
  std::string out = text;
  for (size_t at = 0; (at = out.find(password, at)) != std::string::npos;) {
    out.replace(at, password.size(), "********");
    at += 8;
  }
  return out;
}

bool SharedHistoryUrlReadable(const std::string& url) { return ParseConnInfo(url).has_value(); }

std::string PasswordMasked(const std::string& url) {
  const std::string masked = MaskPasswordText(url);
  const auto given = ParseConnInfo(url);
  const auto shown = ParseConnInfo(masked);
  // What libpq reads from the masked text must hold no byte of the password.
  const bool hidden = given && shown &&
                      (!given->count("password") || !shown->count("password") ||
                       shown->at("password").find_first_not_of('*') == std::string::npos);
  return hidden ? masked : std::string(url.size(), '*');
}

TSharedHistorySync PendingSharedHistory(const std::string& historyPath, const std::string& url) {
  TSharedHistorySync r;
  const auto info = ParseConnInfo(url);
  const std::string key = info ? ConnInfoTarget(*info) : std::string();
  const TPendingScan scan = ScanPending(historyPath, info ? SentOffset(historyPath, key) : 0,
                                        [](TPendingEntry&&) { return true; });
  r.pending = scan.entries;
  r.error = !info ? kUnreadable : scan.error;
  return r;
}

TSharedHistorySync SyncSharedHistory(const std::string& historyPath, const std::string& url,
                                     std::chrono::milliseconds deadline) {
  const SteadyClock::time_point until = SteadyClock::now() + deadline;
  TSharedHistorySync r;
  const auto info = ParseConnInfo(url);
  if (!info) {
    r = PendingSharedHistory(historyPath, url);
    return r;
  }
  const std::string key = ConnInfoTarget(*info);
  TSendLock lock(historyPath, until);
  std::vector<TPendingEntry> pending;
  const TPendingScan scan = ScanPending(historyPath, SentOffset(historyPath, key), [&](TPendingEntry&& e) {
    pending.push_back(std::move(e));
    return true;
  });
  r.pending = pending.size();
  if (!scan.error.empty()) {
    r.error = scan.error;
    return r;
  }
  if (!lock.Held()) {
    r.error = lock.Error();
    return r;
  }
  if (pending.empty()) return r;
  try {
    THistoryDb db(BoundedConnInfo(*info, until), until);
    db.EnsureTable();
    for (size_t from = 0; from < pending.size(); from += kBatch) {
      const size_t to = std::min(pending.size(), from + kBatch);
      db.Insert(std::vector<TPendingEntry>(pending.begin() + static_cast<std::ptrdiff_t>(from),
                                           pending.begin() + static_cast<std::ptrdiff_t>(to)));
      r.sent += to - from;
      r.pending -= to - from;
      // Rows in, record not yet written: the next send offers them again
      // and the database leaves them alone.
      const std::string warning = RecordSentOffset(historyPath, key, pending[to - 1].end);
      if (!warning.empty()) {
        r.error = warning;
        break;
      }
    }
  } catch (const THistoryDbError& e) {
    r.error = Said(e.what(), url);
  } catch (const std::exception& e) {
    r.error = Said(e.what(), url);
  }
  return r;
}

TSharedHistoryRead ReadSharedHistory(const std::string& url, size_t last, const THistoryFilter& filter,
                                     std::chrono::milliseconds deadline) {
  const SteadyClock::time_point until = SteadyClock::now() + deadline;
  TSharedHistoryRead r;
  const auto info = ParseConnInfo(url);
  if (!info) {
    r.error = kUnreadable;
    return r;
  }
  try {
    THistoryDb db(BoundedConnInfo(*info, until), until);
    r.entries = db.Read(last, filter);
  } catch (const std::exception& e) {
    r.error = Said(e.what(), url);
  }
  return r;
}

}  // namespace session
