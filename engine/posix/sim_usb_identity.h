#pragma once
// The USB identity a simulated logger shows (tarvo-sim --usb-serial), so the
// tool knows a replugged or restarted simulator as the same logger. The
// simulator writes it into a small file beside its link in the simulators'
// folder; it is believed only for a pty that a running tarvo-sim serves
// through a link in that folder, and only from a file of this user that
// nobody else can write.
#include <optional>
#include <string>

#include "engine/usb_device.h"

namespace engine {

// The file that holds the identity of the logger whose link (or
// announcement) in the simulators' folder is `entryPath`.
std::string SimUsbIdentityPath(const std::string& entryPath);

// key=value lines: vendor_id, product_id, vendor, model, serial, socket.
std::string FormatSimUsbIdentity(const TUsbDevice& usb);
std::optional<TUsbDevice> ParseSimUsbIdentity(const std::string& text);

// The identity of the simulated logger on `port` (a link followed to its
// pty); nothing for any other port, a simulator without an identity, or a
// file that is not to be trusted.
std::optional<TUsbDevice> SimUsbDeviceOf(const std::string& port);

}  // namespace engine
