/*
 * Turns findings into printable lines, one or two for each, in the order given.
 */
#include "engine/port_diagnostics.h"

namespace engine {

const char* SeverityName(TFindingSeverity severity) {
  switch (severity) {
    case TFindingSeverity::Ok: return "ok";
    case TFindingSeverity::Warning: return "warning";
    case TFindingSeverity::Problem: return "problem";
  }
  // Reached only by a value that is no enumerator; without it the function would end without
  // returning.
  return "?";
}

std::vector<std::string> FindingLines(const std::vector<TPortFinding>& findings) {
  std::vector<std::string> lines;
  for (const auto& f : findings) {
    lines.push_back(std::string("[") + SeverityName(f.severity) + "] " + f.text);
    if (!f.fix.empty()) lines.push_back("    fix: " + f.fix);
  }
  return lines;
}

}  // namespace engine
