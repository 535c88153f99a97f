// Stand-in for the --json object until the command line's own lands; the
// history and the multi-port output only need ToJson.
#include <ctime>

#include "cli/run_result.h"

namespace cli {
namespace {

// Formats in UTC with whole seconds. gmtime_r writes into the caller's own struct, so runs
// formatted on several threads share no buffer. The 20 characters and the terminating zero fit
// buf.
std::string Iso8601(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&s, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

template <class T>
nlohmann::json OrNull(const std::optional<T>& v) {
  // Both branches are spelled as json because the conditional operator needs one common type. A
  // value of 0 stays 0; only an unset optional becomes null.
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json ToJson(const TRunResult& r) {
  nlohmann::json j;
  j["tool_version"] = r.toolVersion;
  j["port"] = r.port;
  if (r.usb)
    j["usb"] = {{"vendor_id", r.usb->vendorId}, {"product_id", r.usb->productId}, {"vendor", r.usb->vendor},
                {"model", r.usb->model}, {"serial", r.usb->serial}};
  else
    j["usb"] = nullptr;
  // Before identification the class is null, while name and version are empty strings.
  j["logger"] = {{"class", OrNull(r.loggerClass)}, {"name", r.loggerName}, {"version", r.loggerVersion}};
  j["controller"] = {{"platform", r.controllerPlatform}, {"print", r.controllerPrint},
                     {"version", r.controllerVersion}};
  j["image"] = {{"index", OrNull(r.imageIndex)}, {"file", r.imageFile}, {"version", r.imageVersion},
                {"bootloader", r.imageBootloader}, {"sha256", r.imageSha256}};
  j["exit_status"] = r.exitStatus;
  j["result"] = {{"code", r.resultCode}, {"text", r.resultText}};
  j["restarts"] = r.restarts;
  j["failed_attempts"] = r.failedAttempts;
  j["firmware_incomplete"] = r.firmwareIncomplete;
  j["start"] = Iso8601(r.start);
  j["end"] = Iso8601(r.end);
  // The difference is cut to whole milliseconds, then divided as a double: 2345.9 ms gives 2345
  // and prints as 2.345. This keeps the fraction that the start and end texts drop.
  j["duration_s"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(r.end - r.start).count() / 1000.0;
  return j;
}

}  // namespace cli
