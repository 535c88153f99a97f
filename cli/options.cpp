/*
 * Turns the arguments into TCommandOptions and decides whether the program is done or a command
 * should run. ParseCommandLine declares the options, lets CLI11 parse them, checks the
 * combinations CLI11 was not told about, and then fills in what was not given from the environment
 * and the station configuration files. Values that depend on the merged options, such as the
 * history path, are worked out only after that. Help, version and the option table end with 0, a
 * usage error with one line on the error stream and kUsageExitStatus.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <set>
#include <string>

#include "cli/multi_cli.h"
#include "cli/shared_history_cli.h"
#include "session/shared_history.h"
#include "session/traceability.h"
#include "cli/station_config.h"
#include "cli/udev_rule.h"
#include "engine/failures.h"
#include "cmdline/help_formatter.h"
#include "cmdline/option_table.h"
#include "engine/port_list.h"
#include "sdcard_version.h"

namespace cli {
namespace {

constexpr const char* kProgram = "sdcard-update";

// Paragraphs, filled to the terminal's width by the formatter.
constexpr const char* kDescription =
    "Updates the firmware of the SD-card controller inside a TARVO data logger.\n\n"
    "Report lines go to stdout as \"hh-nn-ss -> text\"; the outcome and, on a terminal, a "
    "progress bar with the elapsed time and an estimate of the time left go to stderr. "
    "-q prints the outcome only; -v adds a report line for every percent. With --json "
    "stdout carries one JSON object when the run ends and nothing else (the report lines "
    "move to stderr). Ctrl-C cancels the run (\"Process cancelled!\").\n"
    "Signals: SIGINT (Ctrl-C) and SIGTERM cancel the run cleanly (exit status 20); SIGHUP "
    "(a lost terminal) and SIGPIPE (output nobody reads) are ignored: the run goes on to its "
    "end and the exit status says how it ended.\n\n"
    "A command that stays unanswered repeats the whole run after 1500 ms; a record or the "
    "end of programming that fails five tries starts a new run at once; at most "
    "--max-restarts such restarts are made.\n";

// The 3 is typed out here and stands for kMixedFailures; the two must change together.
constexpr const char* kFooterRest =
    "With several ports (-p A -p B, --all, --station): 0 when every logger succeeded; the "
    "common exit status when every failed logger ended with the same one; 3 when they ended "
    "with different ones (the summary table and --json give each port's own).\n\n"
    "Every update run is appended to the history (--history-file, default "
    "$XDG_STATE_HOME/sdcard_up_date/history.jsonl) as one JSON line; --no-history skips it.";

// Every exit status of the failure table, then the fixed rest.
std::string Footer() {
  // Built from the failure table, so a new row there shows up in the help by itself. The row for
  // Unexpected is set aside in the loop and added after all the others, wherever it stands in the
  // table.
  std::string statuses = "Exit status: 0 success; otherwise the failure code:";
  const engine::TFailureRow* unexpected = nullptr;
  for (const engine::TFailureRow& row : engine::FailureTable()) {
    if (row.failure == engine::TFailure::Unexpected) {
      unexpected = &row;
      continue;
    }
    statuses += " " + std::to_string(row.exitStatus) + " " + row.summary + ",";
  }
  if (unexpected) statuses += " " + std::to_string(unexpected->exitStatus) + " " + unexpected->summary + ",";
  statuses += " " + std::to_string(engine::kExitUsage) + " bad command line or unreadable firmware file, " +
              std::to_string(engine::kExitStationLocked) + " another station runs (--station), ";
  statuses += std::to_string(engine::kExitFirmwareIncomplete) + " " + engine::kExitFirmwareIncompleteSummary +
              " (whatever the run ended with; --json's resultCode keeps the failure code).";
  // One paragraph: the formatter fills it to the terminal's width.
  return statuses + "\n" + kFooterRest;
}

// The usage line first, then what the program does, then the options.
class TUsageFirstFormatter : public cmdline::TFillingFormatter {
 public:
  using TFillingFormatter::TFillingFormatter;
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    // CLI11 asks for this mode when it prints a subcommand inside its parent's help; that form has
    // no usage line of its own.
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::string text = make_usage(app, name);
    text += "\n" + make_description(app);
    text += make_groups(app, mode);
    text += "\n" + make_footer(app);
    return text;
  }
  // Only the value's name; ranges, defaults and exclusions are in the descriptions.
  std::string make_option_opts(const CLI::Option* opt) const override {
    // A flag has type size 0 and so shows nothing after its name.
    return opt->get_type_size() != 0 && !opt->get_type_name().empty() ? " " + opt->get_type_name() : "";
  }
};

// CLI11's messages may span lines; a usage error is one line.
std::string OneLine(std::string text) {
  // Each line break character becomes one space, and those left at the end are dropped, so
  // "a\nb\n" becomes "a b".
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, const char* const* argv, TCommandOptions& o,
                                    std::ostream& out, std::ostream& err) {
  CLI::App app{kDescription, kProgram};
  app.formatter(std::make_shared<TUsageFirstFormatter>(cmdline::HelpWidth(stdout), 26));
  app.footer(Footer());
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version",
                       std::string(kProgram) + " " + sdcard::kVersion +
                           (session::SharedHistoryBuilt() ? "" : " (local history only: no shared history database)"),
                       "print the version and exit");

  auto* port = app.add_option("-p,--port", o.ports,
                               std::string("serial port: ") + engine::PortNameHelp() +
                                   "; repeat it to update several loggers at once")
                   ->type_name("PORT")
                   ->allow_extra_args(false);  // "-p A B" is a mistake, not two ports
  app.add_option("-f,--file", o.file, "firmware file to write instead of the built-in images")->type_name("FILE");
  app.add_flag("--no-class-check", o.noClassCheck, "choose the image without comparing its device class");
  // The range and the default in this text are typed by hand: keep them in step with
  // kMaxRestartsLimit and the default_val below.
  app.add_option("--max-restarts", o.maxRestarts, "automatic restarts before giving up, 0 to 100 (default 10)")
      ->type_name("N")
      ->default_val(10)
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            // Only the verdict: the value itself may be hundreds of digits long.
            int n = 0;
            // The cast also fails on text that is no number or does not fit an int, so "abc", "-1"
            // and "101" all get the same message, while "0" and "100" pass.
            if (!CLI::detail::lexical_cast(value, n) || n < 0 || n > kMaxRestartsLimit)
              return "must be a whole number from 0 to " + std::to_string(kMaxRestartsLimit);
            return {};
          },
          "", ""));
  auto* info = app.add_flag("--info", o.info,
                            "identify logger and controller, show the image an update would write; "
                            "programs nothing");
  auto* json = app.add_flag("--json", o.json,
                            "print the result of the run as one JSON object on stdout; with --list-ports and "
                            "--images the list as one JSON array");
  auto* verbose = app.add_flag("-v,--verbose", o.verbose, "also print a report line for every percent");
  auto* quiet = app.add_flag("-q,--quiet", o.quiet, "print only the outcome");
  auto* listPorts = app.add_flag("--list-ports", o.listPorts,
                                 "list the ports the window offers, with their USB identity (with --json as JSON)");
  auto* images = app.add_flag("--images", o.images,
                              "list the known images (with --file, that file's first; with --json as JSON)");
  auto* checkPort = app.add_option("--check-port", o.checkPort,
                                   "explain whether PORT can be used and how to fix it; names other programs that hold it open");
  checkPort->type_name("PORT");
  AddUdevRuleOption(app);
  verbose->excludes(quiet);
  AddMultiOptions(app, o, port);
  // CLI11's get_option throws when the name is unknown, so --history must have been added by one
  // of the calls above.
  AddSharedHistoryOptions(app, o, app.get_option("--history"));
  // The two list commands have a JSON form; --check-port is refused together with --json.
  checkPort->excludes(json);
  for (CLI::Option* command : {listPorts, images, checkPort}) {
    command->excludes(info);
    // The three commands rule each other out in pairs. An option is not paired with itself,
    // because CLI11 throws on that.
    for (CLI::Option* other : {listPorts, images, checkPort})
      if (other != command) command->excludes(other);
  }

  cmdline::AddOptionTableFlag(app, out);

  try {
    // The handlers below run from the special to the general. CLI11 derives the help and version
    // exceptions from Success, and Success from ParseError, so with ParseError first a plain
    // --help would end as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << "\n";
    return 0;
  } catch (const CLI::Success&) {
    return 0;  // --option-table, printed already
  } catch (const CLI::ParseError& e) {
    err << kProgram << ": " << OneLine(e.what()) << " (see --help)\n";
    return kUsageExitStatus;
  }
  // These options narrow down a set of ports, which only --all and --station produce. The test
  // runs before the configuration is applied, so it judges only what the command line gave.
  if ((!o.match.empty() || !o.matchSerial.empty() || o.requireMatch) && !o.all && !o.station) {
    err << kProgram << ": --match, --match-serial and --require-match need --all or --station (see --help)\n";
    return kUsageExitStatus;
  }
  if (o.skipCurrent && o.info) {
    err << kProgram << ": --skip-current excludes --info (see --help)\n";
    return kUsageExitStatus;
  }
  // Only a name given here filters --history, not the station's own from its file.
  if (app.count("--station-name")) o.stationFilter = o.stationName;
  // The command line, then the environment, then the configuration files.
  const char* dbVariable = std::getenv(kHistoryDbVariable);
  // A variable that is set but empty counts as not set, and --history-db on the command line wins
  // over it.
  const bool dbFromEnvironment = app.count("--history-db") == 0 && dbVariable && *dbVariable;
  if (dbFromEnvironment) o.historyDb = dbVariable;
  TStationConfig config;
  std::string why;
  // All files are read into the same config, and reading stops at the first one that fails. From
  // here on why holds the first problem found: each later step runs only while it is empty, so a
  // single reason is reported.
  for (const std::string& path : StationConfigPaths())
    if (!ReadStationConfig(path, config, why)) break;
  if (why.empty())
    ApplyStationConfig(
        config,
        [&app, dbFromEnvironment](const std::string& key) {
          // Tells which keys are already settled, so that the files do not override them. The
          // database needs the extra test because a value from the environment does not count as
          // an option given to CLI11.
          return app.count("--" + key) > 0 || (key == "history-db" && dbFromEnvironment);
        },
        o, why);
  if (why.empty()) CheckSharedHistoryOptions(o, why);
  if (why.empty()) {
    std::set<std::string> keys;
    // Tags are counted by the name before the first '=', so a=1 and a=2 count once. A tag without
    // '=' counts as a whole.
    for (const std::string& t : o.tags) keys.insert(t.substr(0, t.find('=')));
    if (keys.size() > session::kMaxTags) why = "more than " + std::to_string(session::kMaxTags) + " tags";
  }
  if (!why.empty()) {
    err << kProgram << ": " << OneLine(why) << "\n";
    return kUsageExitStatus;
  }
  // Code that handles a single port reads o.port; with several -p it is the first one given.
  if (!o.ports.empty()) o.port = o.ports.front();
  // Worked out after the configuration has been applied, so that the merged options decide the
  // path.
  o.historyPath = HistoryPath(o);
  // These choices work without --port. --info is not among them: it has to know which logger to
  // ask.
  const bool command = o.listPorts || o.images || !o.checkPort.empty() || o.all || o.station || o.historyShowGiven ||
                       o.historySync;
  if (!command && o.port.empty()) {
    err << kProgram << ": --port is required (see --help)\n";
    return kUsageExitStatus;
  }
  // The database is sent what the file holds: without the file, nothing.
  if (o.noHistory && !o.historyDb.empty() && !o.info)
    err << kProgram << ": warning: --no-history: the shared history does not get this run either\n";
  // No exit status means that the options are complete and the caller goes on with the command.
  return std::nullopt;
}

}  // namespace cli
