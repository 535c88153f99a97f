#pragma once
// What ties a run to the line: a run id of its own, the station and the
// operator, and the unit's tags (the line's own KEY=VALUE identifiers, given
// on the command line or printed by a helper command per logger).
#include <atomic>
#include <map>
#include <optional>
#include <string>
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

// "KEY=VALUE" as --tag takes it: the key is letters, digits, '_', '-' and '.';
// the value is the rest, without control characters. nullopt otherwise.
std::optional<std::pair<std::string, std::string>> ParseTag(const std::string& text);

// Every KEY=VALUE line of a tag command's output; other lines (a prompt) are passed over.
std::map<std::string, std::string> TagsFromOutput(const std::string& output);

struct TTagCommandResult {
  std::map<std::string, std::string> tags;
  std::string error;       // why the logger's run must not start; empty when it may
  bool cancelled = false;  // `interrupted` came first: the command was killed
};

// Runs `command` for the logger on `port` with SDCARD_PORT, SDCARD_USB_VENDOR_ID,
// SDCARD_USB_PRODUCT_ID, SDCARD_USB_SERIAL, SDCARD_USB_VENDOR and SDCARD_USB_MODEL set
// (empty when unknown); a command that fails or outlasts `timeoutMs` gives an
// error. Once `interrupted` is true (Ctrl-C) the command is killed.
TTagCommandResult RunTagCommand(const std::string& command, const std::string& port,
                                const std::optional<TUsbIdentity>& usb, int timeoutMs,
                                const std::atomic<bool>* interrupted = nullptr);

// The result of a run that never started: ended with `exitStatus` and `text`.
TRunResult NotStarted(const std::string& port, bool identifyOnly, int exitStatus, const std::string& text);

}  // namespace session
