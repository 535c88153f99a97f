#include "engine/windows/comm_settings.h"

#include "engine/windows/win_text.h"

namespace engine {

std::wstring ComDeviceName(const std::string& name) { return L"\\\\.\\" + Widen(name); }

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
