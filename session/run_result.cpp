/*
 * Turns a run result into the JSON object kept in the history, and formats the times and version
 * words used there and in the report. Values that are missing become null instead of empty text or
 * zero, so a reader can tell "not known" from a real value. An entry for a run that has only begun
 * goes through the same conversion, on a changed copy, so both kinds of entry have the same keys.
 */
#include "session/run_result.h"

#include <cstdio>
#include <ctime>

#include "engine/failures.h"

namespace session {
namespace {

// A default-built json value is null, so empty text is written as null and not as "".
nlohmann::json TextOrNull(const std::string& text) { return text.empty() ? nlohmann::json() : nlohmann::json(text); }

template <typename T>
nlohmann::json ValueOrNull(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

// The zone's offset at that instant, from the local and the UTC calendar time
// (struct tm has no offset field on every system).
long MinutesEastOfUtc(std::time_t seconds, const std::tm& local) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // Local and UTC dates are at most a day apart. Example: 01:30 on 1 January local, 23:30 on 31
  // December UTC. The days of the year would give 0 - 364, so the years decide and days is 1; then
  // 1440 + (1 - 23) * 60 + 0 = 120 minutes, or +02:00.
  long days = local.tm_yday - utc.tm_yday;
  if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;  // across New Year
  return days * 24 * 60 + (local.tm_hour - utc.tm_hour) * 60L + (local.tm_min - utc.tm_min);
}

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  long millis = static_cast<long>(ms % 1000);
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder. -1500 ms
  // gives -1 s and -500 ms, which becomes -2 s and 500 ms: the same instant, with a fraction that
  // can be printed.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = MinutesEastOfUtc(seconds, local);
  // The sign is written once, by itself. An offset of -210 prints as -03:30; dividing it as it is
  // would put a minus on both the hours and the minutes.
  const long magnitude = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03ld%c%02ld:%02ld", stamp, millis, offset < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return text;
}

std::string VersionText(int32_t word) {
  char text[16];
  // Only the low 16 bits count, high byte first, and the low byte gets at least two digits: 0x0203
  // gives "2.03" and 0x020C gives "2.12".
  std::snprintf(text, sizeof text, "%d.%.2d", int{(word >> 8) & 0xFF}, int{word & 0xFF});
  return text;
}

nlohmann::json ToJson(const TUsbIdentity& usb) {
  return nlohmann::json{{"vendorId", TextOrNull(usb.vendorId)},
                        {"productId", TextOrNull(usb.productId)},
                        {"vendor", TextOrNull(usb.vendor)},
                        {"model", TextOrNull(usb.model)},
                        {"serial", TextOrNull(usb.serial)},
                        {"socket", TextOrNull(usb.socket)}};
}

nlohmann::json ToJson(const TRunResult& r) {
  using nlohmann::json;
  json j;
  j["schema"] = kJsonSchema;
  j["runId"] = TextOrNull(r.runId);
  j["station"] = TextOrNull(r.station);
  j["operator"] = TextOrNull(r.operatorName);
  j["tags"] = r.tags;  // an object, empty when the run has none
  j["toolVersion"] = r.toolVersion;
  j["mode"] = r.identifyOnly ? "info" : "update";
  j["entry"] = "ended";
  j["port"] = r.port;
  j["loggerKey"] = TextOrNull(r.loggerKey);
  j["usb"] = r.usb ? ToJson(*r.usb) : json();
  // The class decides whether there is a logger object at all; a logger whose version has not come
  // yet still gets one, with a null version.
  j["logger"] = r.loggerClass ? json{{"class", *r.loggerClass},
                                     {"name", r.loggerName},
                                     {"version", TextOrNull(r.loggerVersion)}}
                              : json();
  // One of the three values is enough for a controller object, and those that did not come are
  // null in it.
  j["controller"] = r.controllerPlatformCode || r.controllerPrintCode || !r.controllerVersion.empty()
                        ? json{{"platform", ValueOrNull(r.controllerPlatformCode)},
                               {"platformName", TextOrNull(r.controllerPlatform)},
                               {"print", ValueOrNull(r.controllerPrintCode)},
                               {"printName", TextOrNull(r.controllerPrint)},
                               {"version", TextOrNull(r.controllerVersion)}}
                        : json();
  j["image"] = r.imageIndex ? json{{"index", *r.imageIndex},
                                   {"file", TextOrNull(r.imageFile)},
                                   {"version", r.imageVersion},
                                   {"bootloader", r.imageBootloader},
                                   {"sha256", TextOrNull(r.imageSha256)}}
                            : json();
  // Null means no comparison was made, which is not the same as false.
  j["upToDate"] = ValueOrNull(r.upToDate);
  j["previousRunIncomplete"] = r.previousRunIncomplete;
  // Follows the exit status, not the result code: a run that ended with code 0 on a logger still
  // incomplete is no success.
  j["success"] = r.exitStatus == 0;
  j["exitStatus"] = r.exitStatus;
  j["resultCode"] = r.resultCode;
  j["resultText"] = r.resultText;
  j["portError"] = TextOrNull(r.portError);
  j["restarts"] = r.restarts;
  j["failedAttempts"] = r.failedAttempts;
  j["firmwareIncomplete"] = r.firmwareIncomplete;
  j["start"] = IsoTime(r.start);
  j["end"] = IsoTime(r.end);
  // Whole milliseconds first, then seconds with a fraction: 1234 ms is written as 1.234.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.end - r.start).count();
  j["durationSeconds"] = static_cast<double>(ms) / 1000.0;
  return j;
}

nlohmann::json ToBegunJson(const TRunResult& r) {
  // The caller's run is still going, so the outcome below is put into a copy. It describes the run
  // as if it had broken off now, with its firmware incomplete, and the duration is the time spent
  // so far.
  TRunResult begun = r;
  begun.end = std::chrono::system_clock::now();
  begun.exitStatus = engine::kExitFirmwareIncomplete;
  begun.resultCode = engine::kExitFirmwareIncomplete;
  begun.resultText = kBegunText;
  begun.firmwareIncomplete = true;
  begun.upToDate = false;
  nlohmann::json j = ToJson(begun);
  // Set after the conversion, because ToJson marks its entries "ended".
  j["entry"] = "begun";
  return j;
}

}  // namespace session
