#include "engine/failures.h"

#include <array>

namespace engine {
namespace {

// clang-format off
constexpr std::array<TFailureRow, 12> kRows{{
  // failure                        text                                                               after port        help summary                            exit restarts box    report notified
  {TFailure::Unexpected,            "Fatal Exception has occurred!",                                  "",               "unexpected error",                     1,   false,   true,  true,  true},
  {TFailure::PortNotReady,          "Aborted because serial port \"",                                 "\" is not ready!", "port not ready",                      10,  false,   true,  true,  true},
  {TFailure::PortFault,             "Aborted because error when reading/writing to serial port!",     "",               "port read/write error",                11,  false,   true,  true,  true},
  {TFailure::Cancelled,             "Process cancelled!",                                             "",               "cancelled",                            20,  false,   true,  true,  true},
  {TFailure::NoAnswer,              "Repeat update because communication error!",                     "",               "no answer (restarts ran out)",         30,  true,    false, true,  false},
  {TFailure::NoUpdateForClass,      "Aborted because no update is available for this TARVO!",         "",               "no update for this logger",            40,  false,   true,  true,  true},
  {TFailure::LoggerNotReady,        "Aborted because the TARVO is not ready!",                        "",               "logger not ready",                     41,  false,   true,  true,  true},
  {TFailure::LastLineWrong,         "Aborted because last line is wrong !",                           "",               "image's last line wrong",              42,  false,   true,  true,  true},
  {TFailure::ConversionError,       "Aborted because conversion error!",                              "",               "image line does not convert",          43,  false,   true,  false,  true},
  {TFailure::ProgrammingError,      "Repeat because programming error!",                              "",               "programming error (restarts ran out)", 44,  true,    false, true,  true},
  {TFailure::NoMatchingImage,       "There is no update available or the TARVO has another update ID!", "",             "no matching image",                    47,  false,   true,  true,  true},
  {TFailure::WrongControllerAnswer, "Aborted because wrong answer from SD controller!",               "",               "wrong answer from the SD controller",  48,  false,   true,  true,  true},
}};
// clang-format on

}  // namespace

std::span<const TFailureRow> FailureTable() { return kRows; }

const TFailureRow& FailureRow(int32_t code) {
  for (const TFailureRow& row : kRows)
    if (Code(row.failure) == code) return row;
  return kRows[0];
}

const TFailureRow& NotifiedFailureRow(int32_t code) {
  const TFailureRow& row = FailureRow(code);
  return row.notified ? row : kRows[0];
}

std::string FailureText(int32_t failureCode, const std::string& portText) {
  const TFailureRow& row = NotifiedFailureRow(failureCode);
  // Concatenated, not formatted: the port text is the operator's own input.
  if (row.failure == TFailure::PortNotReady) return row.text + portText + row.textAfterPort;
  return row.text;
}

}  // namespace engine
