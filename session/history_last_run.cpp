#include "session/history_last_run.h"

#include <string_view>
#include <vector>

#include "session/history_stream.h"
#include "session/logger_key.h"

namespace session {
namespace {

std::string Text(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An entry without a key: by the adapter's serial where this run has one, else by the port.
bool SameLoggerByOldRule(const nlohmann::json& e, const std::string& port, const std::optional<TUsbIdentity>& usb) {
  if (usb && !usb->serial.empty()) {
    const auto u = e.find("usb");
    return u != e.end() && u->is_object() && Text(*u, "serial") == usb->serial &&
           Text(*u, "vendorId") == usb->vendorId && Text(*u, "productId") == usb->productId;
  }
  return Text(e, "port") == port;
}

}  // namespace

bool LastRunLeftIncomplete(const std::string& path, const std::string& loggerKey, const std::string& port,
                           const std::optional<TUsbIdentity>& usb) {
  if (path.empty()) return false;
  std::optional<bool> incomplete;  // of the last entry of this logger
  // Only lines that name this logger somewhere are parsed, as the writer
  // spelled the names (the same library's escapes).
  const auto spelled = [](const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::vector<std::string> names{spelled(loggerKey), spelled(port)};
  if (usb && !usb->serial.empty()) names.push_back(spelled(usb->serial));
  const auto wanted = [&names](std::string_view line) {
    for (const std::string& n : names)
      if (line.find(n) != std::string_view::npos) return true;
    return false;
  };
  ScanHistory(path, 0, [&](nlohmann::json&& e) {
    // Identification runs are not recorded; a line of one says nothing.
    if (Text(e, "mode") == "info") return;
    const std::string key = Text(e, "loggerKey");
    if (key.empty() ? !SameLoggerByOldRule(e, port, usb) : key != loggerKey) return;
    const auto f = e.find("firmwareIncomplete");
    // A begun entry is incomplete until its end follows.
    incomplete = Text(e, "entry") == "begun" || (f != e.end() && f->is_boolean() && f->get<bool>());
  }, {}, wanted);
  return incomplete.value_or(false);
}

TLoggerOnRecord LoggerOnRecord(const std::string& path, const std::string& port,
                               const std::optional<TUsbIdentity>& usb, const std::map<std::string, std::string>& tags) {
  TLoggerOnRecord r;
  r.key = LoggerKey(port, usb, tags);
  r.incomplete = LastRunLeftIncomplete(path, r.key, port, usb);
  return r;
}

}  // namespace session
