#pragma once
// The values the Windows serial port is opened and configured with, apart
// from the calls that apply them, so that tests can check each field.
#include <windows.h>

#include <string>

namespace engine {

// The port a name means: "COM5:" (as the mode command writes it) is COM5.
std::string ComPortName(const std::string& name);

// "\\.\" + the port's name: COM3 (or COM3:) becomes \\.\COM3; this form also
// reaches COM10 and up.
std::wstring ComDeviceName(const std::string& name);

// Empty when `name` may be opened as a port; else why not: the names Windows
// keeps for devices of its own (CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$,
// COM0, LPT0..9, in any case) lead to the console, the printer, nowhere, or
// (AUX) to whatever COM1 is: never to the port meant.
std::string ReservedNameProblem(const std::string& name);

// A fresh device control block, every field set: the baud rate, 8N1, binary
// mode and nothing else (no parity check, no flow control of any kind, DTR
// and RTS left to the program, no character replacement or discarding).
DCB LineSettings(DWORD baud);

// Reads: 1 ms per byte asked for + 200 ms, no limit between bytes (8 bytes:
// at most 208 ms). Writes: 1 ms per byte.
COMMTIMEOUTS PortTimeouts();

// Receive and transmit queue sizes asked of the driver.
constexpr DWORD kQueueSize = 1000;

// True for the errors with which a driver refuses a modem-line request on a
// device that has no modem lines (a virtual or emulated port), as ENOTTY and
// EINVAL do on Linux. Any other error is a port that does not work.
bool NoModemLines(DWORD error);

}  // namespace engine
