/*
 * Each function answers from its arguments alone and keeps no state; asking, opening the list or
 * quitting is left to the caller.
 */
#include "window/window_rules.h"

namespace window {

std::string UpdateQuestion(const engine::TSettings& settings, const std::string& portShown) {
  std::string question;
  // Tested first, so a clearing mode with InternalLevel 0 asks only this question.
  if (settings.ClearsMeasurements)
    question = "This update clears all measurements!\nDo you really continue ?";
  else if (settings.InternalLevel == 0)
    question = "Do you save your measurements ?\nDo you really continue without saving ?";
  else
    return question;
  // The list may have changed under the operator: the box says which port.
  if (portShown.empty()) return question + "\nPort: none given (the port box is empty)";
  return question + "\nPort: \"" + portShown + "\"";
}

bool RefreshOpensDropDown(const TPortRefresh& at) {
  if (!at.applicationActive || at.running || !at.windowFree) return false;
  if (at.portBoxFocused) return false;
  // No key yet counts as quiet; 4999 ms keeps the list closed, 5000 opens it.
  return !at.msSinceTyped || *at.msSinceTyped >= kTypingQuietMs;
}

int ExitStatusAtEnd(bool runCutShort, const session::TRunResult& lastSession) {
  // A session that failed but was not cut short still gives 0.
  return runCutShort ? lastSession.exitStatus : 0;
}

}  // namespace window
