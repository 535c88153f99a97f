#include "session/shared_history.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "firmware/visible_text.h"
#include "session/conninfo_mask.h"
#include "session/history_db.h"
#include "session/history_pending.h"
#include "session/history_stream.h"
#include "session/pg_conninfo.h"

namespace session {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kBatch = kSharedHistoryBatch;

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

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t comma = list.find(',', from);
    parts.push_back(list.substr(from, comma - from));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

// One connection string per host of `host=a,b,c` (with its hostaddr and
// port), in their order; libpq would give each host a whole timeout of its own.
std::vector<TConnInfo> EachHost(const TConnInfo& info) {
  const auto list = [&](const char* key) {
    const auto v = info.find(key);
    return v == info.end() ? std::vector<std::string>{} : Split(v->second);
  };
  const std::vector<std::string> hosts = list("host"), addrs = list("hostaddr"), ports = list("port");
  const size_t n = std::max(hosts.size(), addrs.size());
  if (n <= 1) return {info};
  std::vector<TConnInfo> each;
  for (size_t i = 0; i < n; ++i) {
    TConnInfo one = info;
    const auto pick = [&](const char* key, const std::vector<std::string>& values) {
      if (values.empty()) return;
      // One value serves every host; else the i-th.
      const std::string& v = values.size() == 1 ? values[0] : i < values.size() ? values[i] : std::string();
      if (v.empty())
        one.erase(key);
      else
        one[key] = v;
    };
    pick("host", hosts);
    pick("hostaddr", addrs);
    pick("port", ports);
    each.push_back(std::move(one));
  }
  return each;
}

// Connected to the first host that answers, all hosts together within
// `until`: each gets an equal part of what is left, so one that hangs
// leaves the next its turn.
std::unique_ptr<THistoryDb> Connect(const TConnInfo& info, SteadyClock::time_point until,
                                    const std::atomic<bool>* stop) {
  const std::vector<TConnInfo> hosts = EachHost(info);
  std::string failures;
  for (size_t i = 0; i < hosts.size(); ++i) {
    const auto now = SteadyClock::now();
    const auto share = until > now ? (until - now) / static_cast<long>(hosts.size() - i) : SteadyClock::duration{};
    try {
      return std::make_unique<THistoryDb>(BoundedConnInfo(hosts[i], until), now + share, until, stop);
    } catch (const THistoryDbError& e) {
      if (stop && stop->load()) throw THistoryDbError(kSharedHistoryCancelled);
      if (i + 1 == hosts.size() && failures.empty()) throw;
      failures += std::string(failures.empty() ? "" : "; ") + ConnInfoTarget(hosts[i]) + ": " + e.what();
    }
  }
  throw THistoryDbError(failures);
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
  if (!info) return text;
  std::string out = text;
  for (const std::string& key : SecretConnInfoKeys()) {
    const auto secret = info->find(key);
    if (secret == info->end() || secret->second.empty()) continue;
    for (size_t at = 0; (at = out.find(secret->second, at)) != std::string::npos;) {
      out.replace(at, secret->second.size(), "********");
      at += 8;
    }
  }
  return out;
}

bool SharedHistoryUrlReadable(const std::string& url) { return ParseConnInfo(url).has_value(); }

std::string PasswordMasked(const std::string& url) {
  const std::string masked = MaskSecretsText(url, SecretConnInfoKeys());
  const auto given = ParseConnInfo(url);
  const auto shown = ParseConnInfo(masked);
  // What libpq reads from the masked text must hold no byte of any secret.
  bool hidden = given && shown;
  for (const std::string& key : SecretConnInfoKeys())
    hidden = hidden && (!given->count(key) || !shown->count(key) ||
                        shown->at(key).find_first_not_of('*') == std::string::npos);
  return hidden ? masked : std::string(url.size(), '*');
}

namespace {

std::string TooLarge(uint64_t bytes) {
  return "an entry of " + std::to_string(bytes) + " bytes, more than a history line may hold (" +
         std::to_string(kMaxHistoryLineBytes >> 20) + " MiB)";
}

// The run's end, as the table's finished_at has it; none without a whole time.
std::optional<std::chrono::system_clock::time_point> EndOf(const nlohmann::json& entry) {
  const auto end = entry.find("end");
  if (end == entry.end() || !end->is_string() || end->get<std::string>().size() < 19) return std::nullopt;
  return ParseHistoryTime(end->get<std::string>());
}

// "N run(s) not taken; the first, RUNID: WHY".
std::string HeldError(const std::vector<TSharedHistoryHeld>& held) {
  if (held.empty()) return {};
  const TSharedHistoryHeld& first = held.front();
  return std::to_string(held.size()) + " run(s) not taken; " + (held.size() > 1 ? "the first, " : "") +
         (first.runId.empty() ? std::string("a line") : "run " + first.runId) + ": " + first.reason;
}

}  // namespace

TSharedHistorySync PendingSharedHistory(const std::string& historyPath, const std::string& url) {
  TSharedHistorySync r;
  const auto info = ParseConnInfo(url);
  const std::string key = info ? ConnInfoTarget(*info) : std::string();
  const TSentState state = info ? SentState(historyPath, key) : TSentState{};
  const TPendingScan scan = ScanPending(historyPath, state.offset, [](TPendingEntry&&) { return true; });
  for (const THeldEntry& h : state.held) r.held.push_back({h.runId, h.reason});
  r.pending = scan.entries + r.held.size();
  r.error = !info ? kUnreadable : scan.error;
  return r;
}

TSharedHistorySync SyncSharedHistory(const std::string& historyPath, const std::string& url,
                                     std::chrono::milliseconds deadline, const TSyncControl& control) {
  SteadyClock::time_point until = SteadyClock::now() + deadline;
  const auto stopped = [&control] { return control.stop && control.stop->load(); };
  // A step of a sync someone waits for gets a deadline of its own.
  const auto nextStep = [&] {
    if (control.deadlinePerStep) until = SteadyClock::now() + deadline;
  };
  TSharedHistorySync r;
  const auto info = ParseConnInfo(url);
  if (!info) {
    r = PendingSharedHistory(historyPath, url);
    return r;
  }
  const std::string key = ConnInfoTarget(*info);
  TSendLock lock(historyPath, until, control.stop);
  const TSentState state = SentState(historyPath, key);
  // Those held back last time first, then what came after the offset.
  std::vector<TPendingEntry> pending;
  std::vector<std::string> heldFor;  // why each of those was held back last time
  for (const THeldEntry& h : state.held) {
    if (auto e = PendingEntryAt(historyPath, h.start, h.end)) {
      pending.push_back(std::move(*e));
      heldFor.push_back(h.reason);
    }
  }
  const size_t retried = pending.size();
  const TPendingScan scan = ScanPending(historyPath, state.offset, [&](TPendingEntry&& e) {
    pending.push_back(std::move(e));
    return !stopped();
  });
  r.pending = pending.size();
  if (stopped()) {
    r.error = kSharedHistoryCancelled;
    return r;
  }
  if (!scan.error.empty()) {
    r.error = scan.error;
    return r;
  }
  if (!lock.Held()) {
    r.error = lock.Error();
    return r;
  }
  if (pending.empty()) return r;
  std::vector<THeldEntry> held;  // held back by this send
  uint64_t offset = state.offset;
  size_t done = 0;               // entries of `pending` dealt with
  // What is recorded: the offset, what this send held back and the old
  // held entries it has not got to yet.
  auto record = [&]() {
    std::vector<THeldEntry> all = held;
    for (size_t i = done; i < retried; ++i)
      all.push_back({pending[i].start, pending[i].end, pending[i].runId, heldFor[i]});
    // In the file's order: so they are offered again.
    std::sort(all.begin(), all.end(), [](const THeldEntry& a, const THeldEntry& b) { return a.start < b.start; });
    return RecordSentOffset(historyPath, key, offset, all);
  };
  auto hold = [&](const TPendingEntry& e, const std::string& reason) {
    held.push_back({e.start, e.end, e.runId, reason});
    r.held.push_back({e.runId, reason});
  };
  try {
    std::unique_ptr<THistoryDb> db;
    std::optional<std::chrono::system_clock::time_point> horizon;
    while (done < pending.size()) {
      if (stopped()) throw THistoryDbError(kSharedHistoryCancelled);
      const size_t to = std::min(pending.size(), done + kBatch);
      std::vector<TPendingEntry> rows;
      std::vector<size_t> places;
      nextStep();
      if (!db && std::any_of(pending.begin() + static_cast<std::ptrdiff_t>(done),
                             pending.begin() + static_cast<std::ptrdiff_t>(to),
                             [](const TPendingEntry& e) { return !e.tooLarge; })) {
        db = Connect(*info, until, control.stop);
        r.notice = db->EnsureTable();
        horizon = db->PurgedBefore();
        nextStep();
      }
      if (db && control.deadlinePerStep) db->MoveDeadline(until);
      size_t purged = 0;
      for (size_t i = done; i < to; ++i) {
        if (pending[i].tooLarge) continue;
        // Removed on purpose by the line: a station never brings it back.
        if (horizon && EndOf(pending[i].entry) && *EndOf(pending[i].entry) < *horizon) {
          ++purged;
          continue;
        }
        rows.push_back(pending[i]);
        places.push_back(i);
      }
      std::vector<TNotTaken> refused;
      if (!rows.empty()) refused = db->Insert(rows);
      r.purged += purged;
      // The batch is through: what it held back joins the record.
      for (size_t i = done; i < to; ++i)
        if (pending[i].tooLarge) hold(pending[i], TooLarge(pending[i].tooLarge));
      for (const TNotTaken& n : refused) hold(pending[places[n.index]], n.reason);
      r.sent += rows.size() - refused.size();
      for (size_t i = done; i < to; ++i) offset = std::max(offset, i >= retried ? pending[i].end : 0);
      done = to;
      // Rows in, record not yet written: the next send offers them again
      // and the database leaves them alone.
      const std::string warning = record();
      if (!warning.empty()) {
        r.error = warning;
        break;
      }
      if (control.progress) control.progress(done, pending.size());
    }
  } catch (const THistoryDbError& e) {
    r.error = Said(e.what(), url);
  } catch (const std::exception& e) {
    r.error = Said(e.what(), url);
  }
  if (stopped() && !r.error.empty()) r.error = kSharedHistoryCancelled;
  r.pending = pending.size() - done + held.size();
  if (r.error.empty()) r.error = HeldError(r.held);
  return r;
}

std::string ReadSharedHistory(const std::string& url, size_t last, const THistoryFilter& filter,
                              const std::function<bool(nlohmann::json&&)>& onEntry,
                              std::chrono::milliseconds deadline, const std::atomic<bool>* stop) {
  const SteadyClock::time_point until = SteadyClock::now() + deadline;
  const auto info = ParseConnInfo(url);
  if (!info) return kUnreadable;
  try {
    Connect(*info, until, stop)->Read(last, filter, deadline, onEntry);
  } catch (const std::exception& e) {
    if (stop && stop->load()) return kSharedHistoryCancelled;
    return Said(e.what(), url);
  }
  return {};
}

}  // namespace session
