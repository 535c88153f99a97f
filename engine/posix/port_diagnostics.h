#pragma once
// Explains why a serial port cannot be used: permissions, other holders,
// services that grab USB serial adapters, the adapter itself. Only reads
// /proc, /sys and the device's inode; it never opens or changes anything.
#include <string>
#include <vector>

namespace engine {

enum class TFindingSeverity { Ok, Warning, Problem };

struct TPortFinding {
  TFindingSeverity severity;
  std::string text;
  std::string fix;  // one line; empty when there is nothing to do
};

// Where the kernel's views live; tests point them at a fake tree.
struct TDiagnosticRoots {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::string udevData = "/run/udev/data";  // the properties udev rules gave each device
};

const char* SeverityName(TFindingSeverity severity);  // "ok", "warning", "problem"

// Each finding as a line "[severity] text", followed by "    fix: ..." when it has one.
std::vector<std::string> FindingLines(const std::vector<TPortFinding>& findings);

std::vector<TPortFinding> DiagnosePort(const std::string& name, const TDiagnosticRoots& roots = {});

}  // namespace engine
