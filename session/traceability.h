#pragma once
// What ties a run to the line: a run id of its own, the station and the
// operator, and the unit's tags (the line's own KEY=VALUE identifiers, given
// on the command line or printed by a helper command per logger).
#include <atomic>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include "session/run_result.h"

namespace session {

// Exit status of a run that ended before anything was sent because its tag
// command failed: the station's setup is at fault, as with a bad command line.
inline constexpr int kTagCommandExitStatus = 2;

// A random UUID, version 4 ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx"); empty
// when the system's random generator failed.
std::string NewRunId();

// A new run id, and the host's and the user's names as station and operator.
void StampRun(TRunResult& r);

// What a run records of the line is bounded, so that no history entry can
// grow past what a history line may hold (1 MiB) or a database row should:
// a station name, an operator and each tag's value are at most
// kMaxRunTextBytes of UTF-8 without control characters (C0, DEL, C1); a tag's
// key is 1 to kMaxTagKeyBytes letters, digits, '_', '-' and '.'; a run has at
// most kMaxTags tags. Checked before a run starts, never by cutting.
inline constexpr size_t kMaxRunTextBytes = 256;
inline constexpr size_t kMaxTagKeyBytes = 64;
inline constexpr size_t kMaxTags = 64;

// Empty when `text` may be a station name, an operator or a tag's value; else why not.
std::string RunTextProblem(const std::string& text);

// Empty when `text` is a tag "KEY=VALUE" within the rules above; else why not.
std::string TagProblem(const std::string& text);

// "KEY=VALUE" as --tag takes it (TagProblem is empty); nullopt otherwise.
std::optional<std::pair<std::string, std::string>> ParseTag(const std::string& text);

// Every KEY=VALUE line of a tag command's output; other lines (a prompt, no
// key before a '=') are passed over. A line with a key whose tag breaks the
// rules, or more than kMaxTags tags, sets `problem` (when given).
std::map<std::string, std::string> TagsFromOutput(const std::string& output, std::string* problem = nullptr);

struct TTagCommandResult {
  std::map<std::string, std::string> tags;
  std::string error;       // why the logger's run must not start; empty when it may
  std::string warning;     // it ran, but gave the logger no tag of its own
  bool cancelled = false;  // `interrupted` came first: the command was killed
};

// Runs `command` for the logger on `port` with SDCARD_PORT, SDCARD_USB_VENDOR_ID,
// SDCARD_USB_PRODUCT_ID, SDCARD_USB_SERIAL, SDCARD_USB_VENDOR, SDCARD_USB_MODEL and
// SDCARD_USB_SOCKET set (empty when unknown), and without the database's
// settings; a command that fails or outlasts `timeoutMs` gives an error.
// Once `interrupted` is true (Ctrl-C) the command is killed. With `alone`
// (the default) it waits until no other logger's command of this process
// runs: a scanner and an operator deal with one logger at a time, and the
// answer must belong to the logger asked about. The time limit counts from
// the command's own start.
TTagCommandResult RunTagCommand(const std::string& command, const std::string& port,
                                const std::optional<TUsbIdentity>& usb, int timeoutMs,
                                const std::atomic<bool>* interrupted = nullptr, bool alone = true);

// Empty when `tags` has every key of `required`; else the line that refuses
// the run ("tag \"unit\" missing: ...").
std::string MissingTag(const std::map<std::string, std::string>& tags, const std::vector<std::string>& required);

// The result of a run that never started: ended with `exitStatus` and `text`.
TRunResult NotStarted(const std::string& port, bool identifyOnly, int exitStatus, const std::string& text);

}  // namespace session
