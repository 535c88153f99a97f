#pragma once
// Explains why a serial port cannot be used and how to fix it, as findings
// with a severity. Each platform folder gives DiagnosePort from what that
// system can tell; it never changes anything.
#include <string>
#include <vector>

namespace engine {

enum class TFindingSeverity { Ok, Warning, Problem };

struct TPortFinding {
  TFindingSeverity severity;
  std::string text;
  std::string fix;  // one line; empty when there is nothing to do
};

const char* SeverityName(TFindingSeverity severity);  // "ok", "warning", "problem"

// Each finding as a line "[severity] text", followed by "    fix: ..." when it has one.
std::vector<std::string> FindingLines(const std::vector<TPortFinding>& findings);

std::vector<TPortFinding> DiagnosePort(const std::string& name);

}  // namespace engine
