#pragma once
// The command line of sdcard-update: its options, its help text, and the one
// place that turns every usage error into exit status 2 with one line.
#include <optional>
#include <ostream>

#include "cli/commands.h"
#include "engine/failures.h"

namespace cli {

// Exit status of every usage error (and of an unreadable firmware file).
inline constexpr int kUsageExitStatus = engine::kExitUsage;
// Exit status of a history command that could not read the history or left
// runs unsent (--history, --history-sync).
inline constexpr int kHistoryExitStatus = 1;
// Upper bound of --max-restarts: a run restarts at most this often on its own.
inline constexpr int kMaxRestartsLimit = 100;

// Parses the arguments into `o`. Returns an exit status when the program is
// done already (--help and --version: 0 after printing to `out`; a usage
// error: 2 after one line on `err`), nothing when a command should run.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, TCommandOptions& o,
                                    std::ostream& out, std::ostream& err);

}  // namespace cli
