#pragma once
// The port list on Windows: the serial-port device map of the registry
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), where each driver enters its ports as
// device name = port name (\Device\VCP0 = COM5).
#include <string>
#include <vector>

namespace engine {

struct TSerialCommValue {
  std::string deviceName;  // the value's name: \Device\VCP0
  std::string portName;    // its data: COM5
};

// The values of the device map in the registry's enumeration order; empty
// when the key does not open.
std::vector<TSerialCommValue> ReadSerialCommMap();

// The port names of the USB serial driver's virtual COM ports: the values
// whose device name begins with "\device\vcp" in any case, in the map's
// order, duplicates kept.
std::vector<std::string> KeepVcpPorts(const std::vector<TSerialCommValue>& values);

}  // namespace engine
