/*
 * Gives a run its identity and its tags, and supplies the refusal texts for a run that must not
 * start. RunTagCommand runs the helper command and hands its output to TagsFromOutput, which
 * checks each keyed line with TagProblem; that in turn leaves the value to RunTextProblem.
 * Problems travel as texts, and an empty one means that all is well. The only state shared between
 * calls is the mutex in RunTagCommand.
 */
#include "session/traceability.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <mutex>
#include <chrono>

#include "engine/child_process.h"
#include "engine/run_identity.h"
#include "sdcard_version.h"
#include "session/usb_identity.h"

namespace session {
namespace {

// Spelled out as ASCII ranges, so the answer does not depend on the locale and bytes from 0x80 up
// are refused.
bool KeyCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

}  // namespace

std::string NewRunId() {
  std::array<uint8_t, 16> b{};
  // Without random bytes there must be no id at all: one built from the zeroed array would be the
  // same for each run.
  if (!engine::RandomBytes(b.data(), b.size())) return "";
  // The low four bits stay random: 0xA7 becomes 0x47, so the third group starts with 4.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  // Six bits stay random and the top two become 10: 0xFF turns into 0xBF, so the fourth group
  // starts with 8, 9, a or b.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // the variant of RFC 4122
  // 32 hex digits, 4 hyphens and the closing zero.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// Overwrites all three fields, so a station or operator chosen by other means has to be set after
// this call.
void StampRun(TRunResult& r) {
  r.runId = NewRunId();
  r.station = engine::HostName();
  r.operatorName = engine::LoginName();
}

// The limit counts bytes, not characters: 128 two-byte letters just fit. An empty text passes.
std::string RunTextProblem(const std::string& text) {
  if (text.size() > kMaxRunTextBytes) return "longer than " + std::to_string(kMaxRunTextBytes) + " bytes";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return "a control character";
    if (c < 0x80) {
      ++i;
      continue;
    }
    // UTF-8: the length from the lead byte, then continuation bytes only; no
    // overlong forms, surrogates or code points past U+10FFFF.
    const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // n is 0 for a byte that cannot lead a sequence, such as 0x80 or 0xC0. The length test keeps
    // the reads below inside the text when its last character is cut short.
    if (n == 0 || i + n > text.size()) return "not UTF-8";
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return "not UTF-8";
    // n is at least 2 here, so this byte exists. It settles what the lead byte leaves open: E0 80
    // is overlong, ED A0 starts a surrogate, F4 90 lies past U+10FFFF.
    const auto c1 = static_cast<unsigned char>(text[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
      return "not UTF-8";
    if (c == 0xC2 && c1 <= 0x9F) return "a control character";  // U+0080 to U+009F
    i += n;
  }
  return {};
}

std::string TagProblem(const std::string& text) {
  // The first '=' divides key from value, so "lot=a=b" is the key "lot" with the value "a=b"; an
  // empty value is allowed.
  const size_t eq = text.find('=');
  if (eq == 0 || eq == std::string::npos) return "expected KEY=VALUE";
  if (eq > kMaxTagKeyBytes) return "a key longer than " + std::to_string(kMaxTagKeyBytes) + " bytes";
  for (size_t i = 0; i < eq; ++i)
    if (!KeyCharacter(static_cast<unsigned char>(text[i])))
      return "a key of other characters than letters, digits, '_', '-' and '.'";
  const std::string why = RunTextProblem(text.substr(eq + 1));
  // Joins the reason into a phrase: "a value not UTF-8", but "a value with a control character".
  return why.empty() ? why : "a value " + (why == "a control character" ? "with " + why : why);
}

std::optional<std::pair<std::string, std::string>> ParseTag(const std::string& text) {
  if (!TagProblem(text).empty()) return std::nullopt;
  const size_t eq = text.find('=');
  return std::pair{text.substr(0, eq), text.substr(eq + 1)};
}

std::map<std::string, std::string> TagsFromOutput(const std::string& output, std::string* problem) {
  std::map<std::string, std::string> tags;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // A last line without a newline counts too; `start` then moves past the end and the loop
    // stops.
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    const size_t eq = line.find('=');
    if (eq == 0 || eq == std::string::npos) continue;
    const bool keyed = std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(eq),
                                   [](char c) { return KeyCharacter(static_cast<unsigned char>(c)); });
    if (!keyed) continue;  // a prompt or a note, not a tag
    if (const std::string why = TagProblem(line); !why.empty()) {
      // Only the first problem is kept, and it quotes the key, cut to its limit, without the
      // value.
      if (problem && problem->empty()) problem->assign("tag \"" + line.substr(0, std::min(eq, kMaxTagKeyBytes)) + "\": " + why);
      continue;
    }
    // A key printed twice keeps its last value.
    tags[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Counts distinct keys, after repeated ones have merged. The map is returned uncut, so the
  // caller must look at `problem`.
  if (tags.size() > kMaxTags && problem && problem->empty())
    problem->assign("more than " + std::to_string(kMaxTags) + " tags");
  return tags;
}

TTagCommandResult RunTagCommand(const std::string& command, const std::string& port,
                                const std::optional<TUsbIdentity>& usb, int timeoutMs,
                                const std::atomic<bool>* interrupted, bool alone) {
  const TUsbIdentity none;
  const TUsbIdentity& u = usb ? *usb : none;
  static std::mutex oneAtATime;
  std::unique_lock<std::mutex> turn(oneAtATime, std::defer_lock);
  // Polls rather than blocks on the mutex, so an interrupt is noticed within about 20 ms while
  // another logger's command runs. Once taken, the lock is held until this function returns.
  while (alone && !turn.try_lock()) {
    if (interrupted && interrupted->load()) {
      TTagCommandResult r;
      r.cancelled = true;
      r.error = "tag command stopped; nothing was sent";
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The database settings (and their password) are no business of the tag command.
  const engine::TChildResult child = engine::RunChild(command,
                                                      {{"SDCARD_PORT", port},
                                                       {"SDCARD_USB_VENDOR_ID", u.vendorId},
                                                       {"SDCARD_USB_PRODUCT_ID", u.productId},
                                                       {"SDCARD_USB_SERIAL", u.serial},
                                                       {"SDCARD_USB_VENDOR", u.vendor},
                                                       {"SDCARD_USB_MODEL", u.model},
                                                       {"SDCARD_USB_SOCKET", u.socket}},
                                                      timeoutMs, interrupted, {"SDCARD_HISTORY_DB", "PG*"});
  TTagCommandResult r;
  // The first cause that applies names the error, so a requested stop counts as cancelled even if
  // the child also shows a signal or an exit status.
  if (child.stopped) {
    r.cancelled = true;
    r.error = "tag command stopped; nothing was sent";
  } else if (!child.error.empty()) {
    r.error = "tag command: " + child.error + "; nothing was sent";
  } else if (child.timedOut) {
    char seconds[32];
    // %g leaves out needless zeros: 1500 ms reads "1.5", 30000 ms reads "30".
    std::snprintf(seconds, sizeof seconds, "%g", timeoutMs / 1000.0);
    r.error = std::string("tag command did not end within ") + seconds + " s; nothing was sent";
  } else if (child.signal != 0) {
    r.error = "tag command ended by signal " + std::to_string(child.signal) + "; nothing was sent";
  } else if (child.exitStatus != 0) {
    r.error = "tag command failed with exit status " + std::to_string(child.exitStatus) + "; nothing was sent";
  } else if (child.outputCut) {
    // Its last tag may be cut short: a unit recorded under a wrong name is worse than no run.
    r.error = "tag command printed more than " + std::to_string(engine::kMaxChildOutput / 1024) +
              " KiB; nothing was sent";
  } else {
    std::string problem;
    r.tags = TagsFromOutput(child.output, &problem);
    if (!problem.empty()) {
      // One bad line discards the good tags as well, so no run can go on with part of a unit's
      // identity.
      r.tags.clear();
      r.error = "tag command: " + problem + "; nothing was sent";
    } else if (r.tags.empty()) {
      r.warning = "tag command printed no KEY=VALUE line: this logger's run has no tag of its own";
    }
  }
  return r;
}

// Names the first missing key in the order of `required`; a key with an empty value counts as
// present.
std::string MissingTag(const std::map<std::string, std::string>& tags, const std::vector<std::string>& required) {
  for (const std::string& key : required)
    if (!tags.count(key))
      return "tag \"" + key + "\" missing: this run needs it (--require-tag); nothing was sent";
  return {};
}

TRunResult NotStarted(const std::string& port, bool identifyOnly, int exitStatus, const std::string& text) {
  TRunResult r;
  StampRun(r);
  r.toolVersion = sdcard::kVersion;
  r.identifyOnly = identifyOnly;
  r.port = port;
  r.usb = UsbIdentityOf(port);
  // One clock reading for both, so the run shows no duration.
  r.start = r.end = std::chrono::system_clock::now();
  r.exitStatus = r.resultCode = exitStatus;
  r.resultText = text;
  r.failedAttempts = 1;
  return r;
}

}  // namespace session
