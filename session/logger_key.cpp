/*
 * Builds the key from the first source that has a value; an empty serial or unit tag counts as
 * absent, and the prefix keeps equal values from different sources apart.
 */
#include "session/logger_key.h"

#include "engine/serial_port.h"

namespace session {

std::string LoggerKey(const std::string& port, const std::optional<TUsbIdentity>& usb,
                      const std::map<std::string, std::string>& tags) {
  if (usb && !usb->serial.empty()) return "usb:" + usb->vendorId + ":" + usb->productId + ":" + usb->serial;
  if (const auto unit = tags.find("unit"); unit != tags.end() && !unit->second.empty()) return "unit:" + unit->second;
  if (const auto device = engine::PortDevice(port)) return "dev:" + std::to_string(*device);
  return "port:" + port;
}

}  // namespace session
