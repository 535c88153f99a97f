#pragma once
// The command line's options for several loggers, the station and the
// history, and the commands behind them.
#include <atomic>
#include <string>

#include "cli/commands.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

// Registers --all, --station, --match, --again, --history [N], --history-file
// and --no-history on `app`; `port` is the (repeatable) --port option.
void AddMultiOptions(CLI::App& app, TCommandOptions& o, CLI::Option* port);

// What every run of these options is given: the image, restarts, the
// history, skipping a current controller, tags, station and operator.
TPortRunOptions RunOptions(const TCommandOptions& o, const TLoadedFile* file);

// The history file to append to: --history-file, else the default; empty
// with --no-history.
std::string HistoryPath(const TCommandOptions& o);

// Runs the command the options name when it is one of these (several ports,
// --all, --station, --history); -1 when it is none of them, so the caller goes
// on with one port.
int RunMultiCommand(const TCommandOptions& o, const std::atomic<bool>& interrupted);

}  // namespace cli
