// Port diagnostics on Windows. The system tells whether a port is in use only
// to an open that asks for it exclusively, so the port is opened the way a
// run opens it (share mode 0) and closed at once, without configuring it.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "engine/port_diagnostics.h"
#include "engine/windows/comm_settings.h"
#include "engine/windows/open_errors.h"
#include "engine/windows/serial_comm_map.h"

namespace engine {
namespace {

void CheckDeviceMap(const std::string& name, std::vector<TPortFinding>& out) {
  const auto values = ReadSerialCommMap();
  // Port names are not case-sensitive: com5 is COM5.
  const auto entry = std::find_if(values.begin(), values.end(), [&](const TSerialCommValue& v) {
    return _stricmp(v.portName.c_str(), name.c_str()) == 0;
  });
  if (entry == values.end()) {
    out.push_back({TFindingSeverity::Warning, name + " is not in the system's list of serial ports",
                   std::string("Plug the logger in; the ports present are shown by ") + kListHint});
  } else if (KeepVcpPorts({*entry}).empty()) {
    out.push_back({TFindingSeverity::Warning,
                   name + " is a serial port (" + entry->deviceName +
                       ") but not one of the USB serial driver's virtual COM ports",
                   "Check that this is the logger's USB adapter"});
  } else {
    out.push_back({TFindingSeverity::Ok, name + " is a virtual COM port of the USB serial driver (" +
                                             entry->deviceName + ")",
                   ""});
  }
}

void CheckOpen(const std::string& name, std::vector<TPortFinding>& out) {
  const std::wstring device = ComDeviceName(name);
  const HANDLE h =
      CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    out.push_back({TFindingSeverity::Ok, name + " can be opened for reading and writing", ""});
    return;
  }
  out.push_back(OpenFailureFinding(name, GetLastError()));
}

}  // namespace

std::vector<TPortFinding> DiagnosePort(const std::string& name) {
  std::vector<TPortFinding> out;
  if (name.empty()) {
    out.push_back({TFindingSeverity::Problem, "No port name given",
                   std::string("Name the port, e.g. COM5; the ports present are shown by ") + kListHint});
    return out;
  }
  if (const std::string reserved = ReservedNameProblem(name); !reserved.empty()) {
    out.push_back({TFindingSeverity::Problem, reserved,
                   std::string("Name the port, e.g. COM5; the ports present are shown by ") + kListHint});
    return out;
  }
  CheckDeviceMap(ComPortName(name), out);
  CheckOpen(ComPortName(name), out);
  return out;
}

}  // namespace engine
