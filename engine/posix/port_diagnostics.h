#pragma once
// Explains why a serial port cannot be used: permissions, other holders,
// services that grab USB serial adapters, the adapter itself. Only reads
// /proc, /sys and the device's inode; it never opens or changes anything.
#include <string>
#include <vector>

#include "engine/port_diagnostics.h"

namespace engine {

// Where the kernel's views live; tests point them at a fake tree.
struct TDiagnosticRoots {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::string udevData = "/run/udev/data";  // the properties udev rules gave each device
};

// DiagnosePort(name) with the kernel's views elsewhere.
std::vector<TPortFinding> DiagnosePort(const std::string& name, const TDiagnosticRoots& roots);

}  // namespace engine
