/*
 * Turns failure codes into the words an operator reads: the message, the text when automatic
 * restarts run out, and the advice lines. One constant table holds a row per failure; the
 * functions look a row up by code and choose or join its texts. The first row also answers for
 * codes the table lacks, so its position matters. Texts that carry a {port} mark go through
 * WithPort before they are returned.
 */
#include "engine/failures.h"

#include <array>
#include <sstream>

namespace engine {
namespace {

// clang-format off
constexpr std::array<TFailureRow, 13> kRows{{
  // failure                        text                                                               after port        help summary                            exit restarts box    report notified
  {TFailure::Unexpected,            "Fatal Exception has occurred!",                                  "",               "unexpected error",                     kExitUnexpected, false, true, true, true, nullptr, nullptr, nullptr},
  {TFailure::PortNotReady,          "Aborted because serial port \"",                                 "\" is not ready!", "port not ready",                      10,  false,   true,  true,  true,
   nullptr, nullptr,  // the open's own error and the port's findings say why
   nullptr},
  {TFailure::PortFault,             "Aborted because error when reading/writing to serial port!",     "",               "port read/write error",                11,  false,   true,  true,  true,
   nullptr,
   "    fix: plug the logger in again, then Update",
   "    fix: plug the logger in again, then run the update again"},
  {TFailure::NotRecorded,           "Aborted because the run could not be written to the history!",  "",               "run not recorded before programming",  kExitUsage, false, true, true, true,
   nullptr,
   "    fix: free space for the history or make its file writable, then Update",
   "    fix: free space for the history or make its file writable (--history-file), or run with --no-history"},
  {TFailure::Cancelled,             "Process cancelled!",                                             "",               "cancelled",                            20,  false,   true,  true,  true, nullptr, nullptr, nullptr},
  {TFailure::NoAnswer,              "Repeat update because communication error!",                     "",               "no answer (restarts ran out)",         30,  true,    false, true,  false,
   "Aborted because the TARVO did not answer",
   "[problem] No answer on \"{port}\" although it opened\n"
   "    fix: check that the logger is switched on, that its cable is plugged in at both ends and that \"{port}\" is the logger's port",
   "[problem] No answer on \"{port}\" although it opened\n"
   "    fix: check that the logger is switched on, that its cable is plugged in at both ends and that \"{port}\" is the logger's port; "
   "\"sdcard-update --check-port {port}\" names other programs that hold it open"},
  {TFailure::NoUpdateForClass,      "Aborted because no update is available for this TARVO!",         "",               "no update for this logger",            40,  false,   true,  true,  true, nullptr, nullptr, nullptr},
  {TFailure::LoggerNotReady,        "Aborted because the TARVO is not ready!",                        "",               "logger not ready",                     41,  false,   true,  true,  true,
   nullptr,
   "[problem] The logger answered, but reports its SD controller not reachable\n"
   "    fix: let the logger finish what it is doing (a measurement, another program's connection), switch it off and on, then start the update again",
   nullptr},
  {TFailure::LastLineWrong,         "Aborted because last line is wrong !",                           "",               "image's last line wrong",              42,  false,   true,  true,  true, nullptr, nullptr, nullptr},
  {TFailure::ConversionError,       "Aborted because conversion error!",                              "",               "image line does not convert",          43,  false,   true,  false,  true, nullptr, nullptr, nullptr},
  {TFailure::ProgrammingError,      "Repeat because programming error!",                              "",               "programming error (restarts ran out)", 44,  true,    false, true,  true,
   "Aborted because programming failed", nullptr, nullptr},
  {TFailure::NoMatchingImage,       "There is no update available or the TARVO has another update ID!", "",             "no matching image",                    47,  false,   true,  true,  true,
   nullptr,  // after the controller's and the images' own lines
   "    fix: write a firmware file made for this platform and print (File), or ask for one",
   "    fix: give a firmware file made for this platform and print (--file), or ask for one"},
  {TFailure::WrongControllerAnswer, "Aborted because wrong answer from SD controller!",               "",               "wrong answer from the SD controller",  48,  false,   true,  true,  true, nullptr, nullptr, nullptr},
}};
// clang-format on

}  // namespace

// The span views the constant table itself, so it stays valid for the program's life.
std::span<const TFailureRow> FailureTable() { return kRows; }

// Never fails: a code without a row gets the first one, Unexpected. The reference points into the
// constant table, so callers may keep it.
const TFailureRow& FailureRow(int32_t code) {
  for (const TFailureRow& row : kRows)
    if (Code(row.failure) == code) return row;
  return kRows[0];
}

// For codes that arrive in a failure notification. The worker posts no answer as a repeat
// notification instead, so the NoAnswer row is marked as not notified and its code reads as
// Unexpected here, while FailureRow still returns the row itself.
const TFailureRow& NotifiedFailureRow(int32_t code) {
  const TFailureRow& row = FailureRow(code);
  return row.notified ? row : kRows[0];
}

// Only PortNotReady uses the port: its row holds the text on both sides of the name, so "COM3"
// gives: Aborted because serial port "COM3" is not ready!
std::string FailureText(int32_t failureCode, const std::string& portText) {
  const TFailureRow& row = NotifiedFailureRow(failureCode);
  // Concatenated, not formatted: the port text is the operator's own input.
  if (row.failure == TFailure::PortNotReady) return row.text + portText + row.textAfterPort;
  return row.text;
}

std::string GiveUpText(int32_t failureCode, int restarts) {
  // FailureRow rather than NotifiedFailureRow, because NoAnswer has a give-up text of its own that
  // the notified lookup would replace with the Unexpected row. With two restarts it reads "Aborted
  // because the TARVO did not answer after 2 automatic restarts!"
  const TFailureRow& row = FailureRow(failureCode);
  const std::string after = " after " + std::to_string(restarts) + " automatic restart" + (restarts == 1 ? "" : "s");
  return std::string(row.giveUp != nullptr ? row.giveUp : row.text) + after + "!";
}

namespace {

// Replaces each {port} mark in its own copy of the text. The search resumes behind the inserted
// name, so a port name that itself contains the mark is not expanded again and the loop ends.
std::string WithPort(std::string text, const std::string& port) {
  static const std::string kPort = "{port}";
  for (size_t at = text.find(kPort); at != std::string::npos; at = text.find(kPort, at + port.size()))
    text.replace(at, kPort.size(), port);
  return text;
}

}  // namespace

std::vector<std::string> FailureAdvice(int32_t failureCode, const std::string& port, TFace face) {
  const TFailureRow& row = FailureRow(failureCode);
  // The command line gets its own wording where the row has one, else the shared advice.
  // LoggerNotReady has only the shared text, so both faces show the same lines; PortFault names a
  // different next step for each.
  const char* advice = face == TFace::CommandLine && row.commandAdvice != nullptr ? row.commandAdvice : row.advice;
  std::vector<std::string> lines;
  // Many rows carry no advice, and a stream must not be built from a null pointer. The caller then
  // gets an empty list.
  if (advice == nullptr) return lines;
  std::istringstream in(advice);
  // Split first, filled in afterwards: a line break inside the port name cannot add an entry to
  // the list. NoAnswer yields two lines, the problem and its fix.
  for (std::string line; std::getline(in, line);) lines.push_back(WithPort(line, port));
  return lines;
}

std::string NoAnswerCheck(const std::string& port) {
  return WithPort("Check that the logger is switched on, that its cable is plugged in at both ends and that "
                  "\"{port}\" is the logger's port.",
                  port);
}

// Below the threshold the status passes through unchanged. From there on the hint goes in front: 5
// repeats, if that reaches the threshold, turn "Ready" into "No answer 5 times: check power,
// cable, port - Ready".
std::string NoAnswerStatus(const std::string& status, int repeats) {
  if (repeats < kNoAnswerHintAfter) return status;
  // First: a narrow status bar cuts the end of its text.
  return "No answer " + std::to_string(repeats) + " times: check power, cable, port - " + status;
}

// Applies no threshold itself, unlike NoAnswerStatus, so the caller decides when the hint is due.
std::string NoAnswerHint(int repeats, const std::string& port) {
  return "No answer from the logger in " + std::to_string(repeats) + " runs in a row. " + NoAnswerCheck(port);
}

}  // namespace engine
