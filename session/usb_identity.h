#pragma once
// What the system knows about the USB adapter behind a serial port.
#include <optional>
#include <string>

#include "session/run_result.h"

namespace session {

// The identity of the USB device the port's tty hangs off; nothing for a port
// that is not on USB (a pseudo-terminal, a built-in UART) or not known to udev.
// A link (a simulator's port name) is followed to its device.
std::optional<TUsbIdentity> UsbIdentityOf(const std::string& port);

// "FTDI FT232R USB UART (0403:6001, serial A50285BI)": the parts udev knew.
std::string DescribeUsb(const TUsbIdentity& usb);

}  // namespace session
