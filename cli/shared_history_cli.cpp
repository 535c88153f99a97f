#include "cli/shared_history_cli.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <cstring>

#include "cli/options.h"
#include "cli/session_names.h"
#include "engine/port_diagnostics.h"
#include "firmware/visible_text.h"
#include "session/shared_history.h"

namespace cli {
namespace {

CLI::Validator TimeValidator() {
  return CLI::Validator(
      [](std::string& v) -> std::string {
        return session::ParseHistoryTime(v) ? ""
                                            : "expected a date or time from 1900 to 2199: 2026-12-17, "
                                              "2026-12-17T08:30, 2026-12-17T08:30:00Z, today or yesterday";
      },
      "", "");
}

std::string Path(const TCommandOptions& o) { return o.historyFile.empty() ? DefaultHistoryPath() : o.historyFile; }

}  // namespace

void AddSharedHistoryOptions(CLI::App& app, TCommandOptions& o, CLI::Option* show) {
  app.add_option("--history-db", o.historyDb,
                 "also send every run to the shared history in this PostgreSQL\ndatabase (a libpq connection string "
                 "or URI; default $SDCARD_HISTORY_DB);\nwith --history show the runs of every station from it")
      ->type_name("URL");
  auto* sync = app.add_flag("--history-sync", o.historySync,
                            "send the runs of the history file that the shared history has not\ntaken yet, oldest "
                            "first; with --json as one JSON object");
  app.add_flag("--dry-run", o.dryRun, "with --history-sync: only say how many runs are pending")->needs(sync);
  app.add_option("--since", o.since, "with --history: only runs that ended at WHEN or later (2026-12-17,\n"
                                     "2026-12-17T08:30, ...Z or +01:00, today, yesterday; local time)")
      ->type_name("WHEN")
      ->check(TimeValidator())
      ->needs(show);
  app.add_option("--until", o.until, "with --history: only runs that ended at WHEN or earlier")
      ->type_name("WHEN")
      ->check(TimeValidator())
      ->needs(show);
  sync->excludes(show);
}

bool CheckSharedHistoryOptions(const TCommandOptions& o, std::string& error) {
  if ((o.historySync || !o.historyDb.empty()) && !session::SharedHistoryBuilt() &&
      (o.historySync || o.historyShowGiven || !o.historyDb.empty())) {
    error = "this build keeps the local history only (no shared history database)";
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

int HistorySync(const TCommandOptions& o, std::ostream& out, std::ostream& err) {
  const std::string path = Path(o);
  const std::string target = session::SharedHistoryTarget(o.historyDb);
  const session::TSharedHistorySync r =
      o.dryRun ? session::PendingSharedHistory(path, o.historyDb) : session::SyncSharedHistory(path, o.historyDb);
  const std::string error = firmware::VisibleText(session::WithoutPassword(r.error, o.historyDb));
  if (o.json) {
    nlohmann::json j{{"schema", session::kJsonSchema}, {"database", target},       {"historyFile", path},
                     {"dryRun", o.dryRun},             {"sent", r.sent},           {"pending", r.pending},
                     {"error", r.error.empty() ? nlohmann::json() : nlohmann::json(error)}};
    out << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else if (o.dryRun) {
    out << r.pending << " run(s) pending for " << target << "\n";
  } else {
    out << "sent " << r.sent << " run(s) to " << target << "; " << r.pending << " pending\n";
  }
  out.flush();
  if (!r.error.empty()) err << "sdcard-update: shared history " << target << ": " << error << "\n";
  return r.error.empty() && (o.dryRun || r.pending == 0) ? engine::kExitSuccess : kHistoryExitStatus;
}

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
  if (url.empty()) return;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.find(url) == std::string::npos) continue;
    const std::string hidden = session::WithoutPassword(arg, url);
    if (hidden == arg) continue;
    // The argument's own bytes are what the process list reads.
    const size_t n = std::strlen(argv[i]);
    for (size_t k = 0; k < n; ++k) argv[i][k] = k < hidden.size() ? hidden[k] : ' ';
  }
}

}  // namespace cli
