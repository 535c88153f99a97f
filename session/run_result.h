#pragma once
// What one update (or identify-only) run of one logger ended with: the facts a
// script, the history file and the summary table need. The command line fills
// it while it serves the run (TResultCollector, fed by TUpdateRunner); ToJson
// gives the object that --json prints and the history stores, one per port.
// docs/json-result.md describes every field.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace session {

struct TUsbIdentity {
  std::string vendorId, productId;  // hex, as udev gives them
  std::string vendor, model, serial;
  std::string socket{};  // the USB socket ("1-1.3"), where the system says
};

struct TRunResult {
  // Which run, where and by whom: the id is the same in every copy of the entry.
  std::string runId;  // a random UUID (version 4)
  std::string station, operatorName;
  // The line's own identifiers of the unit (--tag, --tag-command).
  std::map<std::string, std::string> tags;
  std::string toolVersion;
  bool identifyOnly = false;  // --info: nothing is programmed
  std::string port;
  std::optional<TUsbIdentity> usb;  // where udev knows the adapter
  // What tells this logger from others across port names and processes
  // (session/logger_key.h); empty when the run had none.
  std::string loggerKey;
  // The logger, once identified.
  std::optional<int32_t> loggerClass;
  std::string loggerName, loggerVersion;
  // Its SD controller, once identified (names from the name tables, codes as reported).
  std::optional<int32_t> controllerPlatformCode, controllerPrintCode;
  std::string controllerPlatform, controllerPrint, controllerVersion;
  std::optional<int32_t> controllerVersionWord;  // high byte major, low byte minor
  // The image chosen: a built-in index, or the loaded file's path.
  std::optional<int32_t> imageIndex;
  std::string imageFile;
  std::string imageVersion, imageBootloader;
  std::string imageSha256;  // of the image's lines, in the order they are written
  // The controller already ran the chosen image's version when it was identified.
  std::optional<bool> upToDate;
  // With --skip-current: the logger's last run in the history left its
  // firmware incomplete, so it was written whatever its controller reported.
  bool previousRunIncomplete = false;
  // The outcome.
  int exitStatus = 1;
  int32_t resultCode = 0;  // 0 success, else the failure code (the exit status)
  std::string resultText;
  std::string portError;  // why the port did not open (10), or which port operation failed and why (11)
  int restarts = 0;
  int failedAttempts = 0;
  bool firmwareIncomplete = false;  // the controller may hold an incomplete firmware
  std::chrono::system_clock::time_point start, end;
};

// The version of the layout of every JSON object the program prints or stores:
// fields are added within a schema, never renamed or removed.
inline constexpr int kJsonSchema = 1;

// The object of --json (field names documented in docs/json-result.md), and
// of the history line that ends a run ("entry": "ended").
nlohmann::json ToJson(const TRunResult& r);

// The history line written before a run's first begin-programming request
// ("entry": "begun"): the run as far as it got, told as a run that left the
// firmware incomplete, which is what it is until its end is written.
nlohmann::json ToBegunJson(const TRunResult& r);

// What a run left that nobody ended, as ToBegunJson says.
inline constexpr const char* kBegunText =
    "programming began; the end of this run was not recorded (the program was stopped or could not write it)";

// The `usb` object of a result and of --list-ports --json.
nlohmann::json ToJson(const TUsbIdentity& usb);

// "major.minor" with two minor digits, as image versions are named ("1.04", "2.10");
// `word` has the major in its high byte.
std::string VersionText(int32_t word);

// ISO 8601 local time with milliseconds and the zone offset, e.g.
// 2026-12-17T07:05:09.042+01:00.
std::string IsoTime(std::chrono::system_clock::time_point t);

}  // namespace session
