#pragma once
// The command line's options for several loggers, the station and the
// history, and the commands behind them.
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace CLI {
class App;
}

namespace cli {

struct TMultiCliOptions {
  std::vector<std::string> ports;  // --port, repeatable
  bool all = false;
  bool station = false;
  std::vector<std::string> match;
  bool again = false;
  size_t historyShow = 20;
  bool historyShowGiven = false;  // set after parsing
  std::string historyFile;
  bool noHistory = false;
  bool json = false;
};

// Registers --port (repeatable), --all, --station, --match, --again,
// --history [N], --history-file, --no-history and --json on `app`.
void AddMultiOptions(CLI::App& app, TMultiCliOptions& m);

// The history file to append to: --history-file, else the default; empty
// with --no-history.
std::string HistoryPath(const TMultiCliOptions& m);

// Runs the command the options name when it is one of these (several ports,
// --all, --station, --history); -1 when it is none of them, so the caller goes
// on with one port.
int RunMultiCommand(const TMultiCliOptions& m, const TCommandOptions& o, const std::atomic<bool>& interrupted);

}  // namespace cli
