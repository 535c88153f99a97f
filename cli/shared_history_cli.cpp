/*
 * Connects the command line to the session library's shared history. The options are registered
 * first and checked together after parsing, since some rules span several of them. Sending and the
 * port finding then both start from the same history file and connection string, and turn the
 * library's result into text, JSON or an exit status. The library's error and notice texts have
 * the password removed before they are printed. Masking the process arguments is a separate step
 * that needs the connection string exactly as it was typed.
 */
#include "cli/shared_history_cli.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cli/options.h"
#include "cli/session_names.h"
#include "engine/failures.h"
#include "engine/port_diagnostics.h"
#include "engine/terminal.h"
#include "firmware/visible_text.h"
#include "session/shared_history.h"

namespace cli {
namespace {

// CLI11 takes an empty string as accepted and anything else as the error to show. The text is only
// checked here; the option keeps what the user wrote.
CLI::Validator TimeValidator() {
  return CLI::Validator(
      [](std::string& v) -> std::string {
        return session::ParseHistoryTime(v) ? ""
                                            : "expected a date or time from 1900 to 2199: 2026-12-17, "
                                              "2026-12-17T08:30, 2026-12-17T08:30:00Z, today or yesterday";
      },
      "", "");
}

// Sending, counting and the port finding go through here, so they agree on which history file is
// meant.
std::string Path(const TCommandOptions& o) { return o.historyFile.empty() ? DefaultHistoryPath() : o.historyFile; }

}  // namespace

void AddSharedHistoryOptions(CLI::App& app, TCommandOptions& o, CLI::Option* show) {
  app.add_option("--history-db", o.historyDb,
                 "also send every run to the shared history in this PostgreSQL\ndatabase (a libpq connection string "
                 "or URI; default $SDCARD_HISTORY_DB);\nwith --history show the runs of every station from it")
      ->type_name("URL");
  // The pointer is kept because --dry-run depends on this flag and the flag itself excludes
  // --history below.
  auto* sync = app.add_flag("--history-sync", o.historySync,
                            "send the runs of the history file that the shared history has not\ntaken yet, oldest "
                            "first, 500 a step, each step within 4 s; with --json as one\nJSON object");
  app.add_flag("--dry-run", o.dryRun,
               "with --history-sync: only say how many runs are pending (exit status 1\nwhen some are)")
      ->needs(sync);
  app.add_option("--since", o.since, "with --history: only runs that ended at WHEN or later (2026-12-17,\n"
                                     "2026-12-17T08:30, ...Z or +01:00, today, yesterday; local time)")
      ->type_name("WHEN")
      ->check(TimeValidator())
      ->needs(show);
  app.add_option("--until", o.until, "with --history: only runs that ended at WHEN or earlier")
      ->type_name("WHEN")
      ->check(TimeValidator())
      ->needs(show);
  app.add_flag("--json-lines", o.jsonLines,
               "with --history: one JSON object a line (JSON Lines), written as\nthe runs are read, instead of an array")
      ->needs(show);
  // As --since, --until and --json-lines need --history, this also keeps them from being combined
  // with --history-sync.
  sync->excludes(show);
}

// The first check that fails fills `error` and ends the function; on success `error` is left
// alone. With neither a database nor --history-sync, no check applies.
bool CheckSharedHistoryOptions(const TCommandOptions& o, std::string& error) {
  if ((o.historySync || !o.historyDb.empty()) && !session::SharedHistoryBuilt() &&
      (o.historySync || o.historyShowGiven || !o.historyDb.empty())) {
    error = "this build keeps the local history only (no shared history database)";
    return false;
  }
  // Said once at start, not as a warning after every run of a station.
  if (!o.historyDb.empty() && !session::SharedHistoryUrlReadable(o.historyDb)) {
    error = "the shared history's connection string (--history-db, " + std::string(kHistoryDbVariable) +
            " or history-db in station.conf) is neither key=value words nor a postgresql:// URI that the "
            "database client reads (docs/station.md)";
    return false;
  }
  if (o.historySync && o.historyDb.empty()) {
    error = std::string("--history-sync needs --history-db or ") + kHistoryDbVariable;
    return false;
  }
  if (o.historySync && o.noHistory) {
    error = "--history-sync excludes --no-history";
    return false;
  }
  return true;
}

int HistorySync(const TCommandOptions& o, std::ostream& out, std::ostream& err,
                const std::atomic<bool>* interrupted) {
  const std::string path = Path(o);
  const std::string target = session::SharedHistoryTarget(o.historyDb);
  session::TSyncControl control;
  control.deadlinePerStep = true;
  control.stop = interrupted;
  // A backlog of more than one transaction shows how far it got (on stderr:
  // stdout carries the outcome alone); on a terminal one line, redrawn.
  const bool terminal = engine::IsTerminal(stderr);
  bool drawn = false;
  // Stays silent while everything fits into one batch. On a terminal the carriage return redraws
  // the same line, and `drawn` records that it still lacks its line feed, which is written after
  // the sync so that later messages start on a fresh line.
  control.progress = [&](size_t done, size_t total) {
    if (total <= session::kSharedHistoryBatch) return;
    err << (terminal ? "\r" : "") << "sdcard-update: shared history " << target << ": " << done << " of " << total
        << " run(s) sent" << (terminal ? "" : "\n");
    err.flush();
    drawn = terminal;
  };
  // A dry run only counts: it gets no control, so neither the progress callback nor the stop flag
  // takes part in it.
  const session::TSharedHistorySync r = o.dryRun ? session::PendingSharedHistory(path, o.historyDb)
                                                 : session::SyncSharedHistory(path, o.historyDb,
                                                                              session::kSharedHistoryDeadline, control);
  if (drawn) err << "\n";
  // Both the flag and the library's own cancel error are required. An interrupt that arrives once
  // the work is complete therefore leaves the ordinary exit status.
  const bool cancelled = interrupted && interrupted->load() && r.error == session::kSharedHistoryCancelled;
  // The password is taken out of the raw text first, before VisibleText can change any characters
  // of it.
  const std::string error = firmware::VisibleText(session::WithoutPassword(r.error, o.historyDb));
  const std::string notice = firmware::VisibleText(session::WithoutPassword(r.notice, o.historyDb));
  if (o.json) {
    nlohmann::json held = nlohmann::json::array();
    for (const session::TSharedHistoryHeld& h : r.held)
      held.push_back({{"runId", h.runId.empty() ? nlohmann::json() : nlohmann::json(h.runId)}, {"reason", h.reason}});
    nlohmann::json j{{"schema", session::kJsonSchema}, {"database", target},       {"historyFile", path},
                     {"dryRun", o.dryRun},             {"sent", r.sent},           {"pending", r.pending},
                     {"held", std::move(held)},                  {"purged", r.purged},
                     {"error", r.error.empty() ? nlohmann::json() : nlohmann::json(error)},
                     {"notice", r.notice.empty() ? nlohmann::json() : nlohmann::json(notice)}};
    // The replace handler puts U+FFFD in place of invalid UTF-8. The default handler would throw,
    // and the outcome of a sync already done would be lost.
    out << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else if (o.dryRun) {
    out << r.pending << " run(s) pending for " << target << "\n";
  } else {
    out << "sent " << r.sent << " run(s) to " << target << "; " << r.pending << " pending";
    if (r.purged) out << "; " << r.purged << " older than the database's purge horizon left out";
    out << "\n";
  }
  // Flushed before the notes go to `err`, so the outcome comes first when both streams end up in
  // the same place.
  out.flush();
  if (!r.notice.empty()) err << "sdcard-update: warning: shared history " << target << ": " << notice << "\n";
  if (!r.error.empty()) err << "sdcard-update: shared history " << target << ": " << error << "\n";
  if (cancelled) return engine::FailureRow(engine::Code(engine::TFailure::Cancelled)).exitStatus;
  // Success needs both no error and nothing left: 500 sent with 3 still pending is not success,
  // and neither is a dry run that counts 3.
  return r.error.empty() && r.pending == 0 ? engine::kExitSuccess : kHistoryExitStatus;
}

// Counts without sending, as a dry run does. An error with 0 pending still gives a warning, but
// without the suggested command, which appears only when there are runs to send.
void PrintSharedHistoryFinding(const TCommandOptions& o, std::ostream& out) {
  if (o.historyDb.empty() || !session::SharedHistoryBuilt()) return;
  const session::TSharedHistorySync r = session::PendingSharedHistory(Path(o), o.historyDb);
  engine::TPortFinding f;
  f.severity = r.pending || !r.error.empty() ? engine::TFindingSeverity::Warning : engine::TFindingSeverity::Ok;
  f.text = "shared history " + session::SharedHistoryTarget(o.historyDb) + ": " + std::to_string(r.pending) +
           " run(s) pending" + (r.error.empty() ? "" : " (" + session::WithoutPassword(r.error, o.historyDb) + ")");
  if (r.pending) f.fix = "sdcard-update --history-sync";
  for (const auto& line : engine::FindingLines({f})) out << firmware::VisibleText(line) << "\n";
}

void HidePasswordInArguments(int argc, char** argv, const std::string& url) {
  // Needed for the loop below as well: an empty search text matches at every position and would
  // never advance.
  if (url.empty()) return;
  // Byte for byte in place: the process list reads the arguments' own bytes,
  // and nothing but the password may change (nor shift the next argument).
  const std::string masked = session::PasswordMasked(url);
  for (int i = 1; i < argc; ++i) {
    const size_t n = std::strlen(argv[i]);
    // Finds the string anywhere in an argument, so "--history-db=URL" is masked from offset 13 on.
    // The masked text must be exactly as long as `url`, because it is copied over it and the
    // search resumes url.size() bytes further.
    for (size_t at = std::string_view(argv[i], n).find(url); at != std::string_view::npos;
         at = std::string_view(argv[i], n).find(url, at + url.size()))
      std::memcpy(argv[i] + at, masked.data(), masked.size());
  }
}

}  // namespace cli
