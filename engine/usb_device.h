#pragma once
// What the system knows about the USB adapter behind a serial port. One
// implementation per platform: udev on Linux, the device manager's records
// on Windows.
#include <optional>
#include <string>

namespace engine {

struct TUsbDevice {
  std::string vendorId, productId;  // four hex digits each
  std::string vendor, model, serial;
  // Where it is plugged in: the kernel's name of the USB device, bus and hub
  // ports ("1-1.3"); the same socket gives the same name whatever is plugged
  // into it. Empty where the system does not say.
  std::string socket{};
};

// The USB device the port hangs off; nothing for a port that is not on USB
// (a pseudo-terminal, a built-in UART) or that the system does not know. A
// link (a simulator's port name) is followed to its device.
std::optional<TUsbDevice> UsbDeviceOf(const std::string& port);

}  // namespace engine
