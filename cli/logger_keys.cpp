/*
 * Remembers which adapter key sits on each port, so that a key found on two ports at once stops
 * identifying a logger.
 */
#include "cli/logger_keys.h"

namespace cli {

std::string TLoggerKeys::Arrived(const std::string& port, const std::optional<TUsbIdentity>& usb) {
  // The port's old key goes first, or an adapter arriving again on the same port would count as
  // its own duplicate.
  present_.erase(port);
  if (!usb || usb->serial.empty()) return "";
  const std::string key = "usb " + usb->vendorId + ":" + usb->productId + " " + usb->serial;
  for (const auto& [other, otherKey] : present_)
    if (otherKey == key) shared_.insert(key);
  present_[port] = key;
  return shared_.count(key) ? "" : key;
}

void TLoggerKeys::Left(const std::string& port) { present_.erase(port); }

}  // namespace cli
