/*
 * Sorts the error code of a failed open into one of three classes and words it twice, as a line of
 * text and as a finding with a fix. Both functions use the same classification, so they agree on
 * the cause. The finding gives the system's own error text only for the unrecognised class, whose
 * fix is empty.
 */
#include "engine/windows/open_errors.h"

#include "engine/windows/win_text.h"

namespace engine {
namespace {

enum class TOpenFailure { NoSuchPort, Held, Other };

TOpenFailure Classify(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return TOpenFailure::NoSuchPort;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return TOpenFailure::Held;
    default:
      return TOpenFailure::Other;
  }
}

}  // namespace

// The caller must fetch the error right after the failed open, since later system calls may
// overwrite it.
std::string OpenFailureText(const std::string& name, DWORD error) {
  const std::string text = "cannot open " + name + ": ";
  switch (Classify(error)) {
    case TOpenFailure::NoSuchPort: return text + "no such port (" + WinErrorText(error) + ")";
    case TOpenFailure::Held: return text + "in use by another program (" + WinErrorText(error) + ")";
    case TOpenFailure::Other: break;
  }
  return text + WinErrorText(error);
}

TPortFinding OpenFailureFinding(const std::string& name, DWORD error) {
  switch (Classify(error)) {
    case TOpenFailure::NoSuchPort:
      return {TFindingSeverity::Problem, name + " does not exist",
              std::string("Plug the logger in and check the port name (") + kListHint + ")"};
    case TOpenFailure::Held:
      return {TFindingSeverity::Problem, name + " is held by another program",
              "Close the program that has " + name +
                  " open (a terminal program, another sdcard-update or sdcard_up_date)"};
    case TOpenFailure::Other: break;
  }
  return {TFindingSeverity::Problem, name + " cannot be opened: " + WinErrorText(error), ""};
}

}  // namespace engine
