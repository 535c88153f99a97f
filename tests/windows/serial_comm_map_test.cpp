// The port list's filter over the registry's serial-port device map.
#include <gtest/gtest.h>

#include "engine/windows/serial_comm_map.h"

namespace {

using engine::KeepVcpPorts;
using Ports = std::vector<std::string>;

// A device name must begin with \Device\VCP in any case; the same text further in, or a name that
// stops at "vc", does not match. Map order and duplicates are part of the result, so COM12, COM3,
// COM3 must come back exactly so.
TEST(KeepVcpPorts, KeepsTheDriversVirtualPortsInMapOrder) {
  const struct {
    const char* name;
    std::vector<engine::TSerialCommValue> map;
    Ports expected;
  } cases[] = {
      {"built-in port left out, upper case matches",
       {{"\\Device\\VCP0", "COM7"}, {"\\Device\\Serial0", "COM1"}, {"\\DEVICE\\VCP1", "COM9"}},
       {"COM7", "COM9"}},
      {"prefix only at the start", {{"\\Device\\USBVCP0", "COM4"}, {"x\\device\\vcp2", "COM5"}}, {}},
      {"not sorted, duplicates stay",
       {{"\\Device\\VCP3", "COM12"}, {"\\Device\\VCP1", "COM3"}, {"\\Device\\VCP2", "COM3"}},
       {"COM12", "COM3", "COM3"}},
      {"short device name", {{"\\device\\vc", "COM6"}}, {}},
      {"empty map", {}, {}},
  };
  // Comparing whole vectors checks order and count too.
  for (const auto& c : cases) EXPECT_EQ(KeepVcpPorts(c.map), c.expected) << c.name;
}

}  // namespace
