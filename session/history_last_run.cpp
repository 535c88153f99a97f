#include "session/history_last_run.h"

#include "session/history_stream.h"

namespace session {
namespace {

std::string Text(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool LastRunLeftIncomplete(const std::string& path, const std::string& port, const std::optional<TUsbIdentity>& usb) {
  if (path.empty()) return false;
  const bool bySerial = usb && !usb->serial.empty();
  std::optional<bool> incomplete;  // of the last entry of this logger
  ScanHistory(path, 0, [&](nlohmann::json&& e) {
    if (bySerial) {
      const auto u = e.find("usb");
      if (u == e.end() || !u->is_object() || Text(*u, "serial") != usb->serial ||
          Text(*u, "vendorId") != usb->vendorId || Text(*u, "productId") != usb->productId)
        return;
    } else if (Text(e, "port") != port) {
      return;
    }
    const auto f = e.find("firmwareIncomplete");
    incomplete = f != e.end() && f->is_boolean() && f->get<bool>();
  });
  return incomplete.value_or(false);
}

}  // namespace session
