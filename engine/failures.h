#pragma once
// Every failure code of a run, in one table: what the operator reads, the
// exit status a script gets, whether a new run starts by itself and whether
// a box shows. The worker raises the codes (ETarvo); the reactions, the
// session's exit statuses and the command line's help read this table, so a
// code is added or changed here and nowhere else.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engine {

enum class TFailure : int32_t {
  Unexpected = 0,  // no failure of the procedure: an error the program did not expect
  PortNotReady = 10,
  PortFault = 11,
  NotRecorded = 12,  // the run's entry could not be written before programming: nothing was changed (exit 2)
  Cancelled = 20,
  NoAnswer = 30,  // becomes the repeat notification
  NoUpdateForClass = 40,
  LoggerNotReady = 41,
  LastLineWrong = 42,
  ConversionError = 43,
  ProgrammingError = 44,
  NoMatchingImage = 47,
  WrongControllerAnswer = 48,
};

constexpr int32_t Code(TFailure f) { return static_cast<int32_t>(f); }

// The exit statuses that are no failure code, the same for every program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUnexpected = 1;      // the status of TFailure::Unexpected
inline constexpr int kExitUsage = 2;           // bad command line, or a firmware file that cannot be read or written whole
inline constexpr int kExitMixedFailures = 3;   // several loggers failed, with different statuses
// The station did not start: another one runs, or its lock could not be taken.
// Not 2, which a service takes for a setting a restart would not mend.
inline constexpr int kExitStationLocked = 4;
// Whatever a run ended with, when the controller may now hold an incomplete
// firmware (its programming began and no run has completed it since).
inline constexpr int kExitFirmwareIncomplete = 50;
inline constexpr const char* kExitFirmwareIncompleteSummary = "the SD controller's firmware is incomplete";

// Who reads the advice: a window has an Update button, a command line is run again.
enum class TFace { Window, CommandLine };

struct TFailureRow {
  TFailure failure;
  // The outcome as the operator reads it; for PortNotReady the port's text
  // goes between `text` and `textAfterPort`.
  const char* text;
  const char* textAfterPort;
  const char* summary;  // the help's words for the exit status
  int exitStatus;
  bool restarts;    // a new run starts without asking
  bool showsBox;    // a message box with the text
  bool reportLine;  // the text as a report line and in the status bar
  bool notified;    // posted as the value of the failure notification (NoAnswer posts a repeat)
  // The outcome when the restarts ran out, before " after N automatic restarts!"; nullptr: never restarts.
  const char* giveUp;
  // What to check or do, one line each ('\n' between): for the window, and
  // for the command line where its words differ (nullptr: the same). "{port}"
  // stands for the port's name.
  const char* advice;
  const char* commandAdvice;
};

// Every row, in the order of the codes.
std::span<const TFailureRow> FailureTable();

// The row of `code`; a code without a row gets the row of Unexpected.
const TFailureRow& FailureRow(int32_t code);

// The row for the value of a failure notification: as FailureRow, but a code
// that is never posted so is unexpected there.
const TFailureRow& NotifiedFailureRow(int32_t code);

// The text of a failure notification's code, with the port's text where it belongs.
std::string FailureText(int32_t failureCode, const std::string& portText);

// The outcome of a run whose restarts ran out (NoAnswer, ProgrammingError).
std::string GiveUpText(int32_t failureCode, int restarts);

// The advice lines of a code's row for `face`, with the port's name; none
// for a code without advice.
std::vector<std::string> FailureAdvice(int32_t failureCode, const std::string& port, TFace face);

// After this many unanswered runs in a row the window says what to check.
inline constexpr int kNoAnswerHintAfter = 3;

// What to check when the logger on `port` does not answer (a sentence).
std::string NoAnswerCheck(const std::string& port);

// The status bar's text during the `repeats`-th unanswered run in a row:
// `status` itself, and from kNoAnswerHintAfter on also what to check, in
// few words; the longer hint (tool tip) is NoAnswerHint.
std::string NoAnswerStatus(const std::string& status, int repeats);
std::string NoAnswerHint(int repeats, const std::string& port);

}  // namespace engine
