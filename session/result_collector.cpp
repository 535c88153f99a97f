/*
 * Fills one run result step by step while a session is served. Begin comes first, notifications
 * then set fields as they arrive, and End closes the result and settles whether the firmware is
 * incomplete. The order of notifications matters: a version belongs to the logger until a platform
 * or print code has come, and to the controller from then on. The chosen image is read from the
 * session's shared catalogue, and whether the last run was left incomplete must be set before the
 * choice, which already uses it.
 */
#include "session/result_collector.h"

#include <cstdio>

#include "session/traceability.h"
#include "session/usb_identity.h"
#include "engine/failures.h"
#include "engine/notifications.h"
#include "engine/sha256.h"
#include "firmware/names.h"
#include "sdcard_version.h"

namespace session {
namespace {

// Drops the upper half without sign trouble: 0x10203 gives 0x0203, and -1 gives 0xFFFF.
uint16_t Low16(int32_t value) { return static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF); }

// The logger's version word as the report line shows it: "2.3" for 0x0203.
std::string VersionWordText(int32_t value) {
  // The low byte is not padded here, unlike in VersionText, which writes 0x0203 as "2.03".
  return std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

}  // namespace

TResultCollector::TResultCollector(TRunResult& result, const engine::TUpdateContext& context)
    : result_(result), context_(context) {}

void TResultCollector::Begin(const std::string& port, bool identifyOnly) {
  StampRun(result_);
  result_.toolVersion = sdcard::kVersion;
  result_.identifyOnly = identifyOnly;
  result_.port = port;
  result_.usb = UsbIdentityOf(port);
  // Both times are set, so a result read before End has a duration of zero.
  result_.start = result_.end = std::chrono::system_clock::now();
}

void TResultCollector::Notification(int32_t code, int32_t value) {
  switch (code) {
    case engine::kNotifyDeviceClass:
      // Every run starts with the logger again.
      controllerSeen_ = false;
      result_.loggerClass = Low16(value);
      result_.loggerName = firmware::DeviceClassName(Low16(value));
      break;
    case engine::kNotifyVersion:
      if (controllerSeen_) {
        // Written as the image versions are, so the two compare as text.
        result_.controllerVersion = VersionText(value);
        // Kept as a number too, for ImageChosen to compare with the header's two version bytes:
        // 0x0203 is 515, the same as 2 << 8 | 3.
        result_.controllerVersionWord = value & 0xFFFF;
      } else {
        result_.loggerVersion = VersionWordText(value);
      }
      break;
    case engine::kNotifyPlatform:
      controllerSeen_ = true;
      result_.controllerPlatformCode = Low16(value);
      result_.controllerPlatform = firmware::PlatformName(Low16(value));
      break;
    case engine::kNotifyPrint:
      controllerSeen_ = true;
      result_.controllerPrintCode = Low16(value);
      result_.controllerPrint = firmware::PrintName(Low16(value));
      break;
    case engine::kNotifyImageChosen:
      ImageChosen();
      break;
    default:
      break;
  }
}

void TResultCollector::ImageChosen() {
  const auto& catalogue = context_.Catalogue;
  const int32_t index = catalogue.SelectedImage.load();
  // Nothing chosen yet: the image fields stay unset, and End tries once more.
  if (index < 0) return;
  const firmware::TBl3FileHeader h = catalogue.ImageHeader(index);
  result_.imageIndex = index;
  // Only image 0 can come from a file; a higher index is named by its number alone.
  result_.imageFile = index == 0 ? imageFile_ : std::string();
  char text[32];
  // A file's header may hold more than a byte each: shown whole.
  std::snprintf(text, sizeof text, "%d.%.2d", int{h.tarvo_verH}, int{h.tarvo_verL});
  result_.imageVersion = text;
  std::snprintf(text, sizeof text, "%d.%d", int{h.tarvo_bl}, int{h.tarvo_bl_ver});
  result_.imageBootloader = text;
  std::vector<std::string> lines;
  // The last index is itself a line, hence <= in the loop; a negative one gives an empty list to
  // hash.
  const int32_t last = catalogue.ImageLastLineIndex(index);
  for (int32_t n = 0; n <= last; ++n) {
    std::string line;
    int32_t count = 0;
    firmware::TBl3FileHeader unused;
    catalogue.LookupImage(index, 2, n, line, count, unused);
    lines.push_back(std::move(line));
  }
  result_.imageSha256 = engine::Sha256OfLines(lines);
  // A version read from a controller whose write broke off says nothing
  // about what its flash holds.
  if (previousIncomplete_ || context_.FirmwareIncomplete.load())
    result_.upToDate = false;
  else if (result_.controllerVersionWord)
    result_.upToDate = *result_.controllerVersionWord == ((h.tarvo_verH & 0xFF) << 8 | (h.tarvo_verL & 0xFF));
}

void TResultCollector::Restarted() {
  // A restart means the attempt before it failed. Two restarts and then success give 2 failed
  // attempts; a final failure makes it 3, counted in End.
  ++result_.restarts;
  ++result_.failedAttempts;
}

void TResultCollector::End(int exitStatus, const std::string& resultText) {
  result_.end = std::chrono::system_clock::now();
  // Failure 42 comes after the choice but before it is announced.
  if (!result_.imageIndex) ImageChosen();
  result_.exitStatus = exitStatus;
  result_.resultCode = exitStatus;
  result_.resultText = resultText;
  // Counted from the status passed in, before SettleIncomplete may replace it: identifying a
  // logger left incomplete earlier is not a failed attempt.
  if (exitStatus != 0) ++result_.failedAttempts;
  // Must stay last: it reads the exit status set above and may overwrite it, while the result code
  // already holds what the run ended with.
  SettleIncomplete(result_, context_.FirmwareIncomplete.load(), previousIncomplete_);
}

void SettleIncomplete(TRunResult& r, bool begunHere, bool previous) {
  r.previousRunIncomplete = previous;
  // Only an update run that ended with 0 clears an earlier incomplete state. Identifying such a
  // logger succeeds but leaves it incomplete. Serve turns skipping off for these loggers, so a 0
  // does not come from a controller left alone.
  const bool programmed = r.exitStatus == 0 && !r.identifyOnly;
  r.firmwareIncomplete = begunHere || (previous && !programmed);
  if (!r.firmwareIncomplete) return;
  r.upToDate = false;
  r.exitStatus = engine::kExitFirmwareIncomplete;
}

}  // namespace session
