/*
 * Decides whether a station may start and tells the user what it would serve. PrepareStation goes
 * through the fixed tags, then the match rules, and takes the lock last, so a start refused for
 * its options never holds the lock. PrintMatchFinding applies the same test for a match rule to
 * one port and prints the answer as a finding, without taking the lock.
 */
#include "cli/station_start.h"

#include "cli/usb_match.h"
#include "engine/failures.h"
#include "engine/port_diagnostics.h"
#include "firmware/visible_text.h"
#include "session/traceability.h"
#include "session/usb_identity.h"

namespace cli {
namespace {

constexpr const char* kNoMatchRule =
    "no match rule: a station here serves every serial adapter plugged in, PLC links and scanners too";
constexpr const char* kMatchFix = "set match = VID:PID (and match-serial) in station.conf; --list-ports shows the ids";

// Either kind of rule is enough: a VID:PID or a serial number.
bool HasMatchRule(const TCommandOptions& o) { return !o.match.empty() || !o.matchSerial.empty(); }

}  // namespace

std::string StationTagProblem(const std::string& tag) {
  const auto parsed = session::ParseTag(tag);
  // Only a tag named "unit" is a problem here; text that ParseTag cannot read also gives the empty
  // answer.
  if (!parsed || parsed->first != "unit") return "";
  return "a fixed unit tag (" + firmware::VisibleText(tag) +
         ") would give every logger the station serves the same unit; take each logger's unit from a "
         "tag command (--tag-command, tag-command in station.conf)";
}

std::unique_ptr<engine::TStationLock> PrepareStation(const TCommandOptions& o, std::ostream& err, int& refused) {
  // Set before the checks, so each early return carries the usage status; only the lock failure
  // changes it. The value means something only when the result is null.
  refused = engine::kExitUsage;
  for (const std::string& tag : o.tags)
    if (const std::string why = StationTagProblem(tag); !why.empty()) {
      err << "sdcard-update: --station: " << why << "\n";
      return nullptr;
    }
  if (!HasMatchRule(o)) {
    if (o.requireMatch) {
      err << "sdcard-update: --require-match: " << kNoMatchRule << "; " << kMatchFix << "\n";
      return nullptr;
    }
    err << "sdcard-update: warning: " << kNoMatchRule << "; " << kMatchFix << "\n";
  }
  engine::TStationLockResult taken = engine::TakeStationLock();
  if (!taken.lock) {
    refused = engine::kExitStationLocked;
    // No lock and no error text means that another station holds it; the holder is then named.
    if (!taken.error.empty())
      err << "sdcard-update: cannot take the station lock: " << firmware::VisibleText(taken.error) << "\n";
    else
      err << "sdcard-update: another station runs on this computer (" << firmware::VisibleText(taken.holder)
          << "); one station serves every port: stop that one first (the service: systemctl stop "
             "sdcard-update-station)\n";
    return nullptr;
  }
  // The lock is a member of a local, so it has to be moved out explicitly; the caller owns it from
  // here.
  return std::move(taken.lock);
}

void PrintMatchFinding(const TCommandOptions& o, const std::string& port, std::ostream& out) {
  engine::TPortFinding f;
  if (!HasMatchRule(o)) {
    f = {engine::TFindingSeverity::Warning, std::string("station: ") + kNoMatchRule, kMatchFix};
  } else {
    std::vector<std::pair<std::string, std::string>> matches;
    for (const std::string& m : o.match)
      if (auto id = ParseVidPid(m)) matches.push_back(*id);
    if (MatchesUsb(session::UsbIdentityOf(port), matches, o.matchSerial))
      f = {engine::TFindingSeverity::Ok, "station: this adapter fits the match rules; a station serves it", ""};
    else
      f = {engine::TFindingSeverity::Warning, "station: this adapter fits no match rule; a station leaves it alone",
           "add its VID:PID (--list-ports) to match in station.conf if the station is to serve it"};
  }
  for (const auto& line : engine::FindingLines({f})) out << firmware::VisibleText(line) << "\n";
}

}  // namespace cli
