#pragma once
// The command line's side of the shared history: --history-db (or
// SDCARD_HISTORY_DB, or the station file), --history-sync [--dry-run], the
// time range of --history, and keeping the password out of what others see.
#include <atomic>
#include <ostream>
#include <string>

#include "cli/commands.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

constexpr const char* kHistoryDbVariable = "SDCARD_HISTORY_DB";

// Registers --history-db, --history-sync, --dry-run, --since and --until;
// `show` is --history.
void AddSharedHistoryOptions(CLI::App& app, TCommandOptions& o, CLI::Option* show);

// Checks what the options ask of the shared history after parsing; false
// with `error` for a usage error.
bool CheckSharedHistoryOptions(const TCommandOptions& o, std::string& error);

// --history-sync: sends (or with --dry-run counts) what is pending, each
// transaction with a deadline of its own and its progress on `err`. Exit
// status 0 when nothing is (or with --dry-run: was) pending, 1 when some is,
// 20 when `interrupted` ended it (what got through stays sent).
int HistorySync(const TCommandOptions& o, std::ostream& out, std::ostream& err,
                const std::atomic<bool>* interrupted = nullptr);

// For --check-port: one finding line on the shared history, when one is set.
void PrintSharedHistoryFinding(const TCommandOptions& o, std::ostream& out);

// Overwrites the password of `url` wherever an argument holds `url`, so that
// the process list shows none; every other byte of the arguments stays.
void HidePasswordInArguments(int argc, char** argv, const std::string& url);

}  // namespace cli
