/*
 * Declares the options for several loggers, the station and the history, and carries out the
 * command they select. AddMultiOptions binds the options to a TCommandOptions and refuses
 * malformed values during parsing, which the later steps rely on. RunMultiCommand then chooses in
 * a fixed order: showing the history, syncing it, the station, several ports, or -1 to leave a
 * single port to the caller. For several ports it settles the list first and hands it to RunPorts,
 * which starts a run for each and turns the outcomes into a summary and one exit status.
 */
#include "cli/multi_cli.h"


#include <CLI/CLI.hpp>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "cli/history_show.h"
#include "cli/shared_history_cli.h"
#include "cli/session_names.h"
#include "cli/console_output.h"
#include "cli/multi_output.h"
#include "cli/station.h"
#include "cli/station_start.h"
#include "cli/options.h"
#include "cli/usb_match.h"
#include "engine/failures.h"
#include "engine/history_file.h"
#include "engine/port_list.h"
#include "engine/process_guard.h"
#include "engine/terminal.h"
#include "firmware/visible_text.h"
#include "session/port_check.h"
#include "session/traceability.h"

namespace cli {
namespace {

// The map holds one value for each key, so of line=1 and line=2 the later one stays.
std::map<std::string, std::string> Tags(const std::vector<std::string>& given) {
  std::map<std::string, std::string> tags;
  for (const std::string& t : given)
    if (auto tag = session::ParseTag(t)) tags[tag->first] = tag->second;  // checked when parsed
  return tags;
}

// A station name or operator: the rules of a tag's value.
CLI::Validator RunTextValidator() {
  // CLI11 takes an empty string from a validator as acceptance and any other as the error message.
  return CLI::Validator(
      [](std::string& v) -> std::string {
        const std::string why = session::RunTextProblem(v);
        // Most reasons follow "a name" directly; this one needs a "with" to read as a sentence.
        return why.empty() ? why : "a name " + (why == "a control character" ? "with " + why : why);
      },
      "", "");
}

// Tags serve here as a filter, while RunOptions attaches the same option's values to new runs. The
// station comes from `stationFilter`, not from the `stationName` that runs are given.
int ShowHistory(const TCommandOptions& m) {
  session::THistoryFilter filter;
  filter.tags = Tags(m.tags);
  filter.station = m.stationFilter;
  if (!m.since.empty()) filter.since = session::ParseHistoryTime(m.since);  // checked when parsed
  if (!m.until.empty()) filter.until = session::ParseHistoryTime(m.until);
  // Asking for JSON Lines implies JSON, so `jsonLines` alone is enough.
  const bool json = m.json || m.jsonLines;
  // A configured database takes precedence over the history file, even when --history-file is
  // given.
  if (!m.historyDb.empty())
    return PrintSharedHistory(m.historyDb, m.historyShow, json, std::cout, std::cerr, filter, m.jsonLines);
  return PrintHistory(m.historyFile.empty() ? DefaultHistoryPath() : m.historyFile, m.historyShow, json, std::cout,
                      std::cerr, filter, m.jsonLines);
}

void PrintJson(const std::vector<TRunResult>& results) {
  nlohmann::json array = nlohmann::json::array();
  for (const TRunResult& r : results) array.push_back(ToJson(r));
  std::cout << array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  std::cout.flush();
}

// `checks`: what --all found when it chose the ports; a port given by name is
// checked as its run starts.
int RunPorts(const std::vector<std::string>& ports, std::map<std::string, session::TPortCheck> checks,
             const TPortRunOptions& options, const std::atomic<bool>& interrupted, bool json, TOutputLevel level) {
  // With --json stdout carries only the array; the lines go to stderr.
  const bool blockOnTerminal = engine::IsTerminal(stderr);
  // The line stream is null when it would be a terminal. Redirected, the lines go to stderr with
  // --json and to stdout without it.
  std::FILE* reportTo = json ? (blockOnTerminal ? nullptr : stderr) : (engine::IsTerminal(stdout) ? nullptr : stdout);
  TMultiOutput output(level == TOutputLevel::Quiet ? nullptr : reportTo, blockOnTerminal ? stderr : nullptr,
                      stderr, level == TOutputLevel::Verbose);
  // Results are stored by port index because runs may end in any order; a slot still empty at the
  // end belongs to a port that had no run.
  std::vector<std::optional<TRunResult>> ran(ports.size());
  bool anyLeftAlone = false;
  {
    // The scheduler lives in an inner block so that it is destroyed before output.Close(): its
    // callbacks hold a reference to `output`.
    TScheduler scheduler(options, interrupted,
                         [&output](const std::string& w) { output.Note("sdcard-update", "warning: " + w); });
    std::vector<IRunnerOutput*> outs;
    for (const std::string& port : ports) {
      // `outs` and `ran` are both indexed by run.index, so each port is added and started exactly
      // once, in the order of `ports`.
      outs.push_back(&output.AddPort(port));
      const auto checked = checks.find(port);
      scheduler.Start(port, *outs.back(), [&output, port](const std::string& w) { output.Note(port, "warning: " + w); },
                      checked != checks.end() ? checked->second : session::CheckPort(port));
    }
    while (scheduler.Pending() > 0) {
      // The wait has a limit so that output.Tick() is reached regularly even while no run ends.
      scheduler.WaitForEnd(200);
      // The history has the run before its outcome shows.
      for (session::TEndedRun& run : scheduler.TakeEnded()) {
        // A port left alone had no run: no row, no object, no history entry.
        if (!run.leftAlone.empty()) {
          output.LeftAlone(*outs[run.index], run.leftAlone);
          anyLeftAlone = true;
          continue;
        }
        output.Finished(*outs[run.index], run.result);
        ran[run.index] = std::move(run.result);
      }
      output.Tick();
    }
  }
  output.Close();
  std::vector<TRunResult> results;
  // Drops the empty slots but keeps the order in which the ports were given, whichever run ended
  // first.
  for (std::optional<TRunResult>& r : ran)
    if (r) results.push_back(std::move(*r));
  PrintSummary(results, json ? stderr : stdout);
  if (json) PrintJson(results);
  // Not every port asked for was served: as a port that would not open.
  const int status = CombinedExitStatus(results);
  const int notReady = ExitStatusForFailure(engine::Code(engine::TFailure::PortNotReady));
  // A port left alone has no result, so the combined status does not know of it. If all other runs
  // succeeded, 0 becomes the not-ready status; if they failed for another reason, the two differ
  // and the mixed status is returned.
  if (!anyLeftAlone || status == notReady) return status;
  return status == 0 ? notReady : kMixedFailures;
}

}  // namespace

// Only the pointer to `file` is stored, so the loaded image must outlive every run that uses these
// options; null means no image was given.
TPortRunOptions RunOptions(const TCommandOptions& o, const TLoadedFile* file) {
  TPortRunOptions r;
  r.noClassCheck = o.noClassCheck;
  r.maxRestarts = o.maxRestarts;
  r.identifyOnly = o.info;
  r.file = file;
  // Taken as it stands: HistoryPath() is not called here, so `historyPath` must be filled in
  // before.
  r.historyPath = o.historyPath;
  r.requireHistory = !o.noHistory;
  r.historyDb = o.historyDb;
  r.skipCurrent = o.skipCurrent;
  r.station = o.stationName;
  r.operatorName = o.operatorName;
  r.tags = Tags(o.tags);
  r.tagCommand = o.tagCommand;
  // Seconds become whole milliseconds, 2.5 giving 2500; the option's upper limit of 3600 gives
  // 3600000, which fits an int.
  r.tagTimeoutMs = static_cast<int>(o.tagTimeout * 1000);
  r.requiredTags = o.requiredTags;
  r.tagCommandsAtOnce = o.tagParallel;
  return r;
}

// The options write into `m` when the command line is parsed, not here, so `m` must stay alive
// until parsing is over.
void AddMultiOptions(CLI::App& app, TCommandOptions& m, CLI::Option* port) {
  auto* all = app.add_flag("--all", m.all, "update the loggers on every port of --list-ports at once");
  auto* station = app.add_flag("--station", m.station,
                               "station mode: update every logger plugged in after start, once\n"
                               "each, until Ctrl-C; one result line per logger");
  app.add_option("--match", m.match,
                 "with --all or --station: only USB adapters with this VID:PID\n(repeatable); other ports get "
                 "no frame")
      ->type_name("VID:PID")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string { return ParseVidPid(v) ? "" : "expected VID:PID in hex, e.g. 0403:6001"; },
          "", ""));
  app.add_option("--match-serial", m.matchSerial,
                 "with --all or --station: only USB adapters whose serial fits\nPATTERN (* and ? as in the shell; "
                 "repeatable)")
      ->type_name("PATTERN");
  // The parser does not tie this flag to a match rule; for --all RunMultiCommand tests it before
  // it looks at any port.
  app.add_flag("--require-match", m.requireMatch,
               "with --station or --all: refuse to start without a --match or\n--match-serial rule (the service sets it)");
  app.add_flag("--again", m.again, "with --station: update a logger again when it is plugged in after\na success")
      ->needs(station);
  // expected(0, 1) lets --history stand without a number. The check accepts digits only, so 0 and
  // 50 pass while -5 and 2x are refused.
  auto* show = app.add_option("--history", m.historyShow,
                              "show the last N runs of the history (default 20, 0: all), newest\nlast; with --json as JSON")
                   ->type_name("[N]")
                   ->expected(0, 1)
                   ->default_val(20)
                   ->check(CLI::Validator(
                       [](std::string& v) -> std::string {
                         // Empty: --history without N, which takes the default.
                         return v.find_first_not_of("0123456789") != std::string::npos
                                    ? "must be a whole number of runs, 0 for all"
                                    : "";
                       },
                       "", ""));
  app.add_option("--history-file", m.historyFile,
                 "the history file to append to and to show\n(default $XDG_STATE_HOME/sdcard_up_date/history.jsonl)")
      ->type_name("FILE")
      ->check(CLI::Validator([](std::string& v) -> std::string { return v.empty() ? "must name a file" : ""; }, "",
                             ""));
  auto* noHistory = app.add_flag("--no-history", m.noHistory, "do not append this run to the history");
  app.add_option("--tag", m.tags,
                 "attach the line's identifier KEY=VALUE to every run (repeatable);\nwith --history show only the "
                 "runs that carry it")
      ->type_name("KEY=VALUE")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            const std::string why = session::TagProblem(v);
            return why.empty() ? why : why + " (KEY=VALUE: docs/station.md)";
          },
          "", ""));
  auto* tagCommand = app.add_option("--tag-command", m.tagCommand,
                                    "run CMD before each logger's run; its KEY=VALUE output lines are\nthat logger's "
                                    "tags; a failure ends the run before anything is sent")
                         ->type_name("CMD");
  // No needs(--tag-command): the command may come from the configuration file.
  app.add_option("--require-tag", m.requiredTags,
                 "refuse a run whose tags (--tag, --tag-command) lack KEY, before\nanything is sent (exit 2; repeatable)")
      ->type_name("KEY")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            // A key alone is not a tag, so a dummy value is appended to apply TagProblem's rules
            // to it: "line" is tested as "line=x".
            return session::TagProblem(v + "=x").empty() ? "" : "expected a tag's KEY (letters, digits, '_', '-', '.')";
          },
          "", ""));
  app.add_flag("--tag-parallel", m.tagParallel,
               "run --tag-command for several loggers at once (by default one\nlogger at a time)");
  app.add_option("--tag-timeout", m.tagTimeout, "seconds --tag-command may take (default 30)")
      ->type_name("S")
      ->default_val(30)
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            double seconds = 0;
            // Text that is no number fails the conversion before the range is looked at; both ends
            // are allowed, so 0.1 and 3600 pass and 0.05 does not.
            return CLI::detail::lexical_cast(v, seconds) && seconds >= 0.1 && seconds <= 3600
                       ? ""
                       : "must be seconds from 0.1 to 3600";
          },
          "", ""));
  auto* stationName = app.add_option("--station-name", m.stationName,
                                     "the station's name in every entry (default the host name); with\n--history show "
                                     "only that station's runs")
                          ->type_name("NAME")
                          ->check(RunTextValidator());
  auto* operatorName = app.add_option("--operator", m.operatorName,
                                      "the operator's name in every entry (default the login name)")
                           ->type_name("NAME")
                           ->check(RunTextValidator());
  auto* skipCurrent = app.add_flag("--skip-current", m.skipCurrent,
                                   "leave a controller that already runs the image's version as it is\n(result "
                                   "\"up to date\"); by default it is written again");
  // In CLI11 an exclusion holds in both directions, so each pair is stated once.
  port->excludes(all)->excludes(station);
  all->excludes(station);
  show->excludes(port)->excludes(all)->excludes(station)->excludes(noHistory)->excludes(tagCommand)
      ->excludes(operatorName)->excludes(skipCurrent);
  (void)stationName;
  // The value cannot tell whether --history was given, since 20 may be the default or typed; the
  // option's count can. It is read in the final callback because it is known only after parsing.
  app.final_callback([&m, show] { m.historyShowGiven = show->count() > 0; });
}

// An empty result can mean --no-history or a default path that could not be found, so
// RunMultiCommand looks at `noHistory` first to tell the two apart.
std::string HistoryPath(const TCommandOptions& m) {
  if (m.noHistory) return "";
  return m.historyFile.empty() ? DefaultHistoryPath() : m.historyFile;
}

// Returns an exit status of the command it ran. Checks that can refuse the command come before the
// first run starts, so a refusal leaves no logger half served.
int RunMultiCommand(const TCommandOptions& o, const std::atomic<bool>& interrupted) {
  const TCommandOptions& m = o;
  if (m.historyShowGiven) return ShowHistory(m);
  if (m.historySync) return HistorySync(m, std::cout, std::cerr);
  // Negative, so that main can tell "not mine" from an exit status, which it recognises by being 0
  // or more.
  if (!m.station && !m.all && m.ports.size() < 2) return -1;
  TLoadedFile file;
  if (!o.file.empty()) {
    std::string why;
    if (int status = LoadFirmware(o.file, file, why, &interrupted)) {
      std::cerr << "sdcard-update: " << why << "\n";
      return status;
    }
  }
  // Points at the local `file`, which lives until this function returns and so through the whole
  // of RunStation or RunPorts.
  const TLoadedFile* loaded = o.file.empty() ? nullptr : &file;
  // Every update run is recorded before it can change a controller: without
  // a history there is nothing to record it in.
  if (!m.noHistory && !m.info && HistoryPath(m).empty()) {
    std::cerr << "sdcard-update: no history: " << engine::HistoryPathNeeds()
              << "; give --history-file, or --no-history to run without one\n";
    return kUsageExitStatus;
  }

  if (m.station) {
    int refused = 0;
    // Held in a local until RunStation has returned. When it is null, `refused` carries the exit
    // status.
    const auto lock = PrepareStation(o, std::cerr, refused);
    if (!lock) return refused;
    TStationOptions s;
    s.run = RunOptions(o, loaded);
    // Dereferenced without a test because the check on --match has already refused values that do
    // not parse.
    for (const auto& v : m.match) s.matches.push_back(*ParseVidPid(v));
    s.serialPatterns = m.matchSerial;
    s.again = m.again;
    s.json = m.json;
    // Static, so the flag stays valid for the rest of the process, however late the signal comes.
    static std::atomic<bool> summaryRequested{false};
    engine::InstallSummarySignal(summaryRequested);
    s.summaryRequested = &summaryRequested;
    return CombinedExitStatus(RunStation(s, interrupted, stdout, stderr));
  }
  // A copy, because --all replaces the list with the ports it finds while the options stay const.
  std::vector<std::string> ports = m.ports;
  std::map<std::string, session::TPortCheck> checks;
  if (m.all) {
    if (m.requireMatch && m.match.empty() && m.matchSerial.empty()) {
      std::cerr << "sdcard-update: --require-match: --all has no match rule (set match = VID:PID in station.conf)\n";
      return kUsageExitStatus;
    }
    std::vector<std::pair<std::string, std::string>> matches;
    for (const auto& v : m.match) matches.push_back(*ParseVidPid(v));
    ports.clear();
    for (const std::string& p : engine::SystemPorts()) {
      session::TPortCheck check = session::CheckPort(p);
      if (MatchesUsb(check.usb, matches, m.matchSerial)) {
        ports.push_back(p);
        // Kept under the port's name so that RunPorts uses this check instead of making a second
        // one.
        checks[p] = std::move(check);
      } else {
        std::cerr << "sdcard-update: " << firmware::VisibleText(p) << ": not an adapter of --match/--match-serial; "
                  << "left alone\n";
      }
    }
  }
  // Two runs on one logger would fight over it: the second could not open the port.
  // Links and other spellings of one port are one port.
  std::set<std::string> seen;
  // insert().second is false for an identity already seen, so a port given together with a link to
  // it ends the command before RunPorts starts anything.
  for (const std::string& p : ports)
    if (!seen.insert(engine::PortIdentity(p)).second) {
      std::cerr << "sdcard-update: port \"" << firmware::VisibleText(p) << "\" given twice\n";
      return engine::kExitUsage;
    }
  // Only --all can leave the list empty, since without it at least two ports were named; hence the
  // wording of the message.
  if (ports.empty()) {
    std::cerr << "sdcard-update: --all: " << (m.match.empty() && m.matchSerial.empty() ? "no ports found" : "no port matches")
              << " (see --list-ports)\n";
    if (m.json) PrintJson({});  // a script's parser gets an empty array, not nothing
    return ExitStatusForFailure(engine::Code(engine::TFailure::PortNotReady));
  }
  // Quiet wins when both quiet and verbose are set.
  const TOutputLevel level = o.quiet ? TOutputLevel::Quiet : o.verbose ? TOutputLevel::Verbose : TOutputLevel::Normal;
  return RunPorts(ports, std::move(checks), RunOptions(o, loaded), interrupted, m.json, level);
}

}  // namespace cli
