// The values the Windows port is configured with, checked field by field and,
// for the device control block, byte by byte as the driver receives it.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/serial_port.h"
#include "engine/windows/comm_settings.h"

namespace {

TEST(LineSettings, EveryFieldOfTheDeviceControlBlock) {
  const DCB d = engine::LineSettings(9600);
  static_assert(sizeof(DCB) == 28);
  uint8_t raw[28];
  std::memcpy(raw, &d, sizeof raw);
  uint32_t dcbLength, baud, flags;
  std::memcpy(&dcbLength, raw + 0, 4);
  std::memcpy(&baud, raw + 4, 4);
  std::memcpy(&flags, raw + 8, 4);
  EXPECT_EQ(dcbLength, 28u);
  EXPECT_EQ(baud, 9600u);
  // Only fBinary: no parity check, no CTS/DSR/XON-XOFF flow control, DTR and
  // RTS disabled (left to the program), no replacing or discarding of bytes.
  EXPECT_EQ(flags, 1u);
  EXPECT_EQ(d.wReserved, 0);
  EXPECT_EQ(d.XonLim, 0);
  EXPECT_EQ(d.XoffLim, 0);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, NOPARITY);
  EXPECT_EQ(d.StopBits, ONESTOPBIT);
  for (char c : {d.XonChar, d.XoffChar, d.ErrorChar, d.EofChar, d.EvtChar}) EXPECT_EQ(c, 0x20);
  EXPECT_EQ(d.wReserved1, 0);
}

TEST(LineSettings, TakesTheBaudRateGiven) { EXPECT_EQ(engine::LineSettings(115200).BaudRate, 115200u); }

TEST(PortTimeouts, EightByteReadEndsWithin208Ms) {
  const COMMTIMEOUTS t = engine::PortTimeouts();
  EXPECT_EQ(t.ReadIntervalTimeout, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 200u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
  EXPECT_EQ(8 * t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant, 208u);
}

TEST(ComDeviceName, PrefixReachesEveryPortNumber) {
  EXPECT_EQ(engine::ComDeviceName("COM3"), L"\\\\.\\COM3");
  EXPECT_EQ(engine::ComDeviceName("COM12"), L"\\\\.\\COM12");
  EXPECT_EQ(engine::ComDeviceName("COM5:"), L"\\\\.\\COM5");  // as the mode command writes it
}

// Windows' own device names open the console, the printer, nothing, or (AUX)
// COM1: refused by name, before any open.
TEST(ReservedNames, AreNoPortsInAnyCase) {
  const struct {
    const char* name;
    bool reserved;
  } cases[] = {
      {"CON", true},   {"AUX", true},     {"aux", true},      {"AUX:", true},  {"NUL", true},
      {"PRN", true},   {"LPT1", true},    {"CONIN$", true},   {"CONOUT$", true}, {"CLOCK$", true},
      {"COM0", true},  {"COM5", false},   {"COM5:", false},   {"COM12", false}, {"AUX1", false},
      {"CONSOLE", false},
  };
  for (const auto& c : cases) {
    const std::string problem = engine::ReservedNameProblem(c.name);
    EXPECT_EQ(!problem.empty(), c.reserved) << c.name;
    if (!c.reserved) continue;
    std::string error;
    EXPECT_EQ(engine::OpenComPort(c.name, 9600, error), nullptr) << c.name;
    EXPECT_EQ(error, problem) << c.name;
    EXPECT_NE(error.find("not a serial port; it was not opened"), std::string::npos) << error;
  }
}

TEST(NoModemLines, OnlyRefusalsOfTheRequestAreTolerated) {
  const struct {
    DWORD error;
    bool tolerated;
  } cases[] = {
      {ERROR_NOT_SUPPORTED, true},     {ERROR_INVALID_FUNCTION, true}, {ERROR_INVALID_PARAMETER, true},
      {ERROR_ACCESS_DENIED, false},    {ERROR_NOT_READY, false},       {ERROR_GEN_FAILURE, false},
      {ERROR_BAD_COMMAND, false},      {ERROR_OPERATION_ABORTED, false},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::NoModemLines(c.error), c.tolerated) << "error " << c.error;
}

TEST(OpenComPort, SaysWhyAPortCannotBeOpened) {
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"", "no port name given"},
      {"COM250", "cannot open COM250: no such port"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(engine::OpenComPort(c.name, 9600, error), nullptr) << c.name;
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.name << ": " << error;
  }
}

}  // namespace
