/*
 * Turns a port name as typed into the device path for opening it, turns away names that belong to
 * other devices, and fills in the line settings and time-outs. Nothing here opens or configures a
 * port; callers pass the results to the system. The name check and the device path drop the
 * trailing colon through the same helper, so the name that is judged is the name that is opened.
 */
#include "engine/windows/comm_settings.h"

#include <cctype>
#include <set>

#include "engine/windows/win_text.h"

namespace engine {

std::string ComPortName(const std::string& name) {
  // Only one colon goes, and a lone ":" stays as it is, so a name that is not empty never becomes
  // empty.
  return name.size() > 1 && name.back() == ':' ? name.substr(0, name.size() - 1) : name;
}

std::wstring ComDeviceName(const std::string& name) { return L"\\\\.\\" + Widen(ComPortName(name)); }

std::string ReservedNameProblem(const std::string& name) {
  std::string upper = ComPortName(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::set<std::string> reserved = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$", "COM0"};
  // LPT and exactly one digit: "lpt1:" has become LPT1 and matches, while LPT10 has five
  // characters and does not.
  const bool lpt =
      upper.size() == 4 && upper.compare(0, 3, "LPT") == 0 && std::isdigit(static_cast<unsigned char>(upper[3]));
  if (!reserved.count(upper) && !lpt) return {};
  return name + ": a device name Windows keeps for itself (CON, PRN, AUX, NUL, LPT1...), not a serial port; "
                "it was not opened";
}

DCB LineSettings(DWORD baud) {
  DCB d;
  ZeroMemory(&d, sizeof d);  // flag bits and reserved fields included
  d.DCBlength = sizeof d;
  d.BaudRate = baud;
  d.fBinary = 1;
  d.fParity = 0;
  d.fOutxCtsFlow = 0;
  d.fOutxDsrFlow = 0;
  d.fDtrControl = DTR_CONTROL_DISABLE;  // raised afterwards by EscapeCommFunction
  d.fDsrSensitivity = 0;
  d.fTXContinueOnXoff = 0;
  d.fOutX = 0;
  d.fInX = 0;
  d.fErrorChar = 0;
  d.fNull = 0;
  d.fRtsControl = RTS_CONTROL_DISABLE;
  d.fAbortOnError = 0;
  d.wReserved = 0;
  d.XonLim = 0;
  d.XoffLim = 0;
  d.ByteSize = 8;
  d.Parity = NOPARITY;
  d.StopBits = ONESTOPBIT;
  // Without effect (XON/XOFF and error replacement are off), but defined.
  d.XonChar = d.XoffChar = d.ErrorChar = d.EofChar = d.EvtChar = 0x20;
  d.wReserved1 = 0;
  return d;
}

COMMTIMEOUTS PortTimeouts() {
  COMMTIMEOUTS t;
  t.ReadIntervalTimeout = 0;
  t.ReadTotalTimeoutMultiplier = 1;
  t.ReadTotalTimeoutConstant = 200;
  t.WriteTotalTimeoutMultiplier = 1;
  t.WriteTotalTimeoutConstant = 0;
  return t;
}

bool NoModemLines(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER;
}

}  // namespace engine
