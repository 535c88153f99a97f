#pragma once
// Every failure code of a run, in one table: what the operator reads, the
// exit status a script gets, whether a new run starts by itself and whether
// a box shows. The worker raises the codes (ETarvo); the reactions, the
// session's exit statuses and the command line's help read this table, so a
// code is added or changed here and nowhere else.
#include <cstdint>
#include <span>
#include <string>

namespace engine {

enum class TFailure : int32_t {
  Unexpected = 0,  // no failure of the procedure: an error the program did not expect
  PortNotReady = 10,
  PortFault = 11,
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

}  // namespace engine
