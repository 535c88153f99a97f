#include "session/traceability.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "engine/child_process.h"
#include "engine/run_identity.h"
#include "sdcard_version.h"
#include "session/usb_identity.h"

namespace session {
namespace {

bool KeyCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

}  // namespace

std::string NewRunId() {
  std::array<uint8_t, 16> b{};
  if (!engine::RandomBytes(b.data(), b.size())) return "";
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // the variant of RFC 4122
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

void StampRun(TRunResult& r) {
  r.runId = NewRunId();
  r.station = engine::HostName();
  r.operatorName = engine::LoginName();
}

std::optional<std::pair<std::string, std::string>> ParseTag(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == 0 || eq == std::string::npos) return std::nullopt;
  const std::string key = text.substr(0, eq);
  for (unsigned char c : key)
    if (!KeyCharacter(c)) return std::nullopt;
  std::string value = text.substr(eq + 1);
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  return std::pair{key, value};
}

std::map<std::string, std::string> TagsFromOutput(const std::string& output) {
  std::map<std::string, std::string> tags;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto tag = ParseTag(line)) tags[tag->first] = tag->second;
    start = end + 1;
  }
  return tags;
}

TTagCommandResult RunTagCommand(const std::string& command, const std::string& port,
                                const std::optional<TUsbIdentity>& usb, int timeoutMs,
                                const std::atomic<bool>* interrupted) {
  const TUsbIdentity none;
  const TUsbIdentity& u = usb ? *usb : none;
  // The database settings (and their password) are no business of the tag command.
  const engine::TChildResult child = engine::RunChild(command,
                                                      {{"SDCARD_PORT", port},
                                                       {"SDCARD_USB_VENDOR_ID", u.vendorId},
                                                       {"SDCARD_USB_PRODUCT_ID", u.productId},
                                                       {"SDCARD_USB_SERIAL", u.serial},
                                                       {"SDCARD_USB_VENDOR", u.vendor},
                                                       {"SDCARD_USB_MODEL", u.model}},
                                                      timeoutMs, interrupted, {"SDCARD_HISTORY_DB", "PG*"});
  TTagCommandResult r;
  if (child.stopped) {
    r.cancelled = true;
    r.error = "tag command stopped; nothing was sent";
  } else if (!child.error.empty()) {
    r.error = "tag command: " + child.error + "; nothing was sent";
  } else if (child.timedOut) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeoutMs / 1000.0);
    r.error = std::string("tag command did not end within ") + seconds + " s; nothing was sent";
  } else if (child.signal != 0) {
    r.error = "tag command ended by signal " + std::to_string(child.signal) + "; nothing was sent";
  } else if (child.exitStatus != 0) {
    r.error = "tag command failed with exit status " + std::to_string(child.exitStatus) + "; nothing was sent";
  } else {
    r.tags = TagsFromOutput(child.output);
  }
  return r;
}

TRunResult NotStarted(const std::string& port, bool identifyOnly, int exitStatus, const std::string& text) {
  TRunResult r;
  StampRun(r);
  r.toolVersion = sdcard::kVersion;
  r.identifyOnly = identifyOnly;
  r.port = port;
  r.usb = UsbIdentityOf(port);
  r.start = r.end = std::chrono::system_clock::now();
  r.exitStatus = r.resultCode = exitStatus;
  r.resultText = text;
  r.failedAttempts = 1;
  return r;
}

}  // namespace session
