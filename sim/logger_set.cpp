/*
 * Turns command-line values into one finished description per simulated logger. ExpandLoggers
 * walks the loggers from 1 to count, picks each value from its option list, fills gaps from the
 * device defaults or a built-in spread of identities, and names links and files through PathFor. A
 * malformed USB id, a clashing serial or a path that several loggers would share ends the
 * expansion with an error text and no partial list. MakeGivenFolders is the one step that changes
 * the disk, so it has to run before anything is opened in those folders.
 */
#include "sim/logger_set.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace sim {
namespace {

// Past the end of a list its last entry repeats: {5, 7} gives 5, 7, 7 for i = 0, 1, 2. The empty
// test has to come first, because size() - 1 would wrap around on an empty list.
template <class T>
T Pick(const std::vector<T>& values, size_t i, T fallback) {
  if (values.empty()) return fallback;
  return values[std::min(i, values.size() - 1)];
}

// Two routes (class 26117 by command 2, class 26118 by command 5) times two
// controllers (platform 11 print 17 takes image 2, platform 3 print 3 image 1):
// the first two loggers already cover both routes and both images.
constexpr uint16_t kRouteClass[2] = {26117, 26118};
// Platform and print are kept as a pair, so that a spread logger takes both from the same row.
struct TBoard {
  uint16_t Platform, Print;
};
constexpr TBoard kBoard[2] = {{11, 17}, {3, 3}};

}  // namespace

// The forms are tried in order: "{n}", a folder, a plain path. An empty pattern returns an empty
// string rather than nullopt, so callers can tell "not given" from "cannot be shared".
std::optional<std::string> PathFor(const std::string& pattern, unsigned n, unsigned count,
                                   const std::string& stem, const std::string& ext) {
  if (pattern.empty()) return pattern;
  const std::string number = std::to_string(n);
  if (pattern.find("{n}") != std::string::npos) {
    std::string out = pattern;
    // The search resumes behind the digits just written: "a{n}b{n}" with n = 12 becomes "a12b{n}",
    // then "a12b12".
    for (size_t at = out.find("{n}"); at != std::string::npos; at = out.find("{n}", at + number.size()))
      out.replace(at, 3, number);
    return out;
  }
  std::error_code ec;
  // With an error_code, is_directory answers false for a missing path instead of throwing, so a
  // folder that does not exist yet is known only by its trailing '/'. "out/" with stem "flash", n
  // = 2 and ".hex" gives "out/flash-2.hex"; a single logger gets its number too.
  if (pattern.back() == '/' || std::filesystem::is_directory(pattern, ec)) {
    std::string dir = pattern;
    if (dir.back() != '/') dir += '/';
    return dir + stem + "-" + number + ext;
  }
  if (count <= 1) return pattern;
  return std::nullopt;
}

std::optional<std::vector<TLoggerSetup>> ExpandLoggers(const TLoggerOptions& o, unsigned count,
                                                      const std::string& defaultLink, std::string& error) {
  std::vector<TLoggerSetup> setups;
  const TDeviceConfig base;
  const bool spread = count > 1;
  for (unsigned n = 1; n <= count; ++n) {
    const size_t i = n - 1;
    TLoggerSetup s;
    TDeviceConfig& d = s.Device;
    // For i = 0 to 3 the pairs (board, route) are (0,0), (1,1), (0,1), (1,0), then they repeat.
    // The i / 2 term shifts the route after every two loggers; with i % 2 for both, only two of
    // the four pairs would occur.
    const unsigned board = spread ? i % 2 : 0;
    const unsigned route = spread ? (i + i / 2) % 2 : 0;
    d.LoggerClass = Pick(o.Class, i, spread ? kRouteClass[route] : base.LoggerClass);
    d.LoggerVersion = Pick(o.LoggerVersion, i, base.LoggerVersion);
    // Giving either half of the controller identity turns the board spread off for both. With only
    // --print given, every logger keeps the default platform, not one from a row whose print was
    // replaced.
    const bool boardGiven = !o.Platform.empty() || !o.Print.empty();
    d.Platform = Pick(o.Platform, i, boardGiven || !spread ? base.Platform : kBoard[board].Platform);
    d.Print = Pick(o.Print, i, boardGiven || !spread ? base.Print : kBoard[board].Print);
    d.ControllerVersion = Pick(o.ControllerVersion, i, base.ControllerVersion);
    d.NotReady = o.NotReady;
    d.BadMagic = o.BadMagic;
    d.BusyPolls = Pick(o.BusyPolls, i, base.BusyPolls);
    d.EndFailures = Pick(o.EndFailures, i, base.EndFailures);
    s.Faults.Drop = Pick(o.Drop, i, 0.0);
    s.Faults.Corrupt = Pick(o.Corrupt, i, 0.0);
    s.Faults.Truncate = Pick(o.Truncate, i, 0.0);
    s.Faults.Late = Pick(o.Late, i, 0.0);
    s.Faults.LateMinMs = o.LateMinMs;
    s.Faults.LateMaxMs = o.LateMaxMs;
    s.Faults.OutOfOrder = Pick(o.OutOfOrder, i, 0.0);
    s.Faults.OutOfOrderFrames = o.OutOfOrderFrames;
    s.Faults.OutOfOrderMs = o.OutOfOrderMs;
    s.Faults.OutOfOrderKinds = o.OutOfOrderKinds;
    s.Faults.CommitFail = Pick(o.CommitFail, i, 0.0);
    s.Faults.VerifyFlip = Pick(o.VerifyFlip, i, 0.0);
    s.UnplugAfter = Pick(o.UnplugAfter, i, uint64_t{0});
    s.PowerLossAfter = Pick(o.PowerLossAfter, i, uint64_t{0});
    s.SilentAfter = Pick(o.SilentAfter, i, uint64_t{0});
    s.ReplugAfter = Pick(o.ReplugAfter, i, 0.0);
    s.PauseAt = o.PauseAt;
    s.PauseMs = o.PauseMs;
    if (!o.UsbId.empty() && !ParseUsbId(o.UsbId, s.Usb.VendorId, s.Usb.ProductId)) {
      error = "--usb-id " + o.UsbId + ": expected VID:PID, four hex digits each";
      return std::nullopt;
    }
    if (!o.UsbSerial.empty()) {
      // A list names each logger's serial; one value with "{n}" serves all.
      if (o.UsbSerial.size() > 1 && i >= o.UsbSerial.size()) {
        error = "--usb-serial: one serial for each logger";
        return std::nullopt;
      }
      // A single serial is picked for every logger, so without "{n}" the second logger is caught
      // by the comparison below.
      s.Usb.Serial = Pick(o.UsbSerial, i, std::string());
      const std::string number = std::to_string(n);
      for (size_t at = s.Usb.Serial.find("{n}"); at != std::string::npos; at = s.Usb.Serial.find("{n}", at))
        s.Usb.Serial.replace(at, 3, number);
      // Compared after the replacement, against the loggers already finished; this one is not in
      // the list yet.
      for (const TLoggerSetup& other : setups)
        if (other.Usb.Serial == s.Usb.Serial) {
          error = "--usb-serial: two loggers would have the serial " + s.Usb.Serial + " (use {n})";
          return std::nullopt;
        }
    }
    // Seed 1 gives 1, 2, 3 and so on; unsigned addition wraps, so the seeds stay distinct even
    // near the top of the range.
    s.Seed = o.Seed + static_cast<uint32_t>(i);

    const auto link = o.Link.empty() ? std::optional<std::string>(count > 1 ? defaultLink + "-" + std::to_string(n)
                                                                            : defaultLink)
                                     : PathFor(o.Link, n, count, "port", "");
    const auto flash = PathFor(o.FlashOut, n, count, "flash", ".hex");
    const auto stats = PathFor(o.Stats, n, count, "stats", ".txt");
    const auto state = PathFor(o.State, n, count, "state", ".json");
    const auto flashIn = PathFor(o.FlashIn, n, count, "flash", ".hex");
    const auto frameLog = PathFor(o.FrameLog, n, count, "frames", ".txt");
    // Each result is tested here because the assignments below dereference them all. The first
    // failing option is the one named in the error.
    for (const auto& [path, given, what] :
         {std::tuple{link, o.Link, "--link"}, std::tuple{flash, o.FlashOut, "--flash-out"},
          std::tuple{stats, o.Stats, "--stats"}, std::tuple{state, o.State, "--state"},
          std::tuple{flashIn, o.FlashIn, "--flash-in"}, std::tuple{frameLog, o.FrameLog, "--frame-log"}}) {
      if (!path) {
        error = std::string(what) + " " + given + ": several loggers need \"{n}\" in the path, or a folder";
        return std::nullopt;
      }
    }
    s.Link = *link;
    s.FlashOut = *flash;
    s.Stats = *stats;
    s.State = *state;
    s.FlashIn = *flashIn;
    s.FrameLog = *frameLog;
    setups.push_back(std::move(s));
  }
  return setups;
}

bool ParseUsbId(const std::string& text, std::string& vendorId, std::string& productId) {
  const auto hex4 = [](const std::string& part) {
    return part.size() == 4 && part.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  };
  const size_t colon = text.find(':');
  // Only the first colon splits the text, so "1209:00:01" fails: its second part "00:01" has five
  // characters. Both outputs stay untouched on failure.
  if (colon == std::string::npos || !hex4(text.substr(0, colon)) || !hex4(text.substr(colon + 1))) return false;
  vendorId = text.substr(0, colon);
  productId = text.substr(colon + 1);
  // As the system shows them: lower-case hex.
  for (std::string* id : {&vendorId, &productId})
    for (char& c : *id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return true;
}

bool MakeGivenFolders(const TLoggerOptions& o, std::string& error) {
  for (const std::string& pattern : {o.Link, o.FlashOut, o.Stats, o.State, o.FrameLog}) {
    // Only a trailing '/' asks for a folder to be made; other patterns are left alone. --flash-in
    // is not in the list, as it names input.
    if (pattern.empty() || pattern.back() != '/') continue;
    std::error_code ec;
    std::filesystem::create_directories(pattern, ec);
    // The error code decides, not the return value: create_directories also returns false when the
    // folder already exists.
    if (ec) {
      error = pattern + ": cannot create the folder: " + ec.message();
      return false;
    }
  }
  return true;
}

}  // namespace sim
