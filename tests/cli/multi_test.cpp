// The rules of several runs: the combined exit status, --match and the key
// by which a station recognises a logger plugged in again.
#include <gtest/gtest.h>

#include <map>

#include "cli/logger_keys.h"
#include "cli/session_names.h"
#include "cli/station.h"
#include "cli/usb_match.h"

namespace {

cli::TRunResult Ended(int status) {
  cli::TRunResult r;
  r.exitStatus = status;
  return r;
}

// Successes do not count once a run fails: 0, 11, 0 gives 11. Failures that agree keep their own
// status, 20 three times stays 20, and failures that differ give kMixedFailures. 50 is the
// exception that wins over the mix, so 20, 50, 11 gives 50.
TEST(MultiRuns, CombinedExitStatus) {
  const struct {
    const char* name;
    std::vector<int> statuses;
    int want;
  } cases[] = {
      {"no run", {}, 0},
      {"all succeeded", {0, 0, 0}, 0},
      {"one unplugged", {0, 11, 0}, 11},
      {"all cancelled", {20, 20, 20}, 20},
      {"different failures", {0, 11, 47}, cli::kMixedFailures},
      {"one left incomplete among others", {20, 50, 11}, 50},
  };
  for (const auto& c : cases) {
    std::vector<cli::TRunResult> results;
    for (int s : c.statuses) results.push_back(Ended(s));
    EXPECT_EQ(cli::CombinedExitStatus(results), c.want) << c.name;
  }
}

// The form is strict: four hex digits, a colon, four hex digits. A short id is refused and not
// padded, so 403:6001 gives nothing. Letters come back in lower case, 10C4 as 10c4, so the caller
// gets one spelling however the ids were typed.
TEST(MultiRuns, ParseVidPid) {
  const struct {
    const char* text;
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"0403:6001", std::pair<std::string, std::string>{"0403", "6001"}},
      {"10C4:EA60", std::pair<std::string, std::string>{"10c4", "ea60"}},
      {"403:6001", std::nullopt},
      {"0403-6001", std::nullopt},
      {"0403:600g", std::nullopt},
      {"0403:60011", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::ParseVidPid(c.text), c.want) << c.text;
}

TEST(MultiRuns, MatchLimitsToTheGivenAdapters) {
  cli::TUsbIdentity ftdi{"0403", "6001", "FTDI", "FT232R", "A1"};
  const std::vector<std::pair<std::string, std::string>> only = {{"0403", "6001"}};
  EXPECT_TRUE(cli::MatchesUsb(ftdi, only));
  EXPECT_TRUE(cli::MatchesUsb(std::nullopt, {})) << "no --match serves every port";
  EXPECT_FALSE(cli::MatchesUsb(std::nullopt, only)) << "a port without USB ids is no such adapter";
  // The vendor id still matches and the product id no longer does, so a filter that compared just
  // the vendor would fail here.
  ftdi.productId = "6015";
  EXPECT_FALSE(cli::MatchesUsb(ftdi, only));
}

TEST(MultiRuns, MatchSerialTakesWildcards) {
  const struct {
    const char* pattern;
    const char* serial;
    bool fits;
  } cases[] = {
      {"A5*", "A50285BI", true}, {"A5*", "B50285BI", false}, {"*BI", "A50285BI", true},
      {"A?0285BI", "A50285BI", true}, {"A?0285BI", "A0285BI", false}, {"*", "", true},
      {"A*5*I", "A50285BI", true}, {"A*5*X", "A50285BI", false}, {"", "A1", false},
  };
  // A star stands for a run of characters that may be empty, a question mark for exactly one, and
  // the pattern must cover the whole serial: A?0285BI needs eight characters, so the seven of
  // A0285BI do not fit.
  for (const auto& c : cases) EXPECT_EQ(cli::WildcardMatch(c.pattern, c.serial), c.fits) << c.pattern << " " << c.serial;
  const cli::TUsbIdentity ftdi{"0403", "6001", "FTDI", "FT232R", "A50285BI"};
  EXPECT_TRUE(cli::MatchesUsb(ftdi, {{"0403", "6001"}}, {"A5*"}));
  EXPECT_FALSE(cli::MatchesUsb(ftdi, {{"0403", "6001"}}, {"B*"})) << "both rules must hold";
  // WildcardMatch alone lets a star fit an empty string, so MatchesUsb has to refuse the missing
  // serial itself.
  EXPECT_FALSE(cli::MatchesUsb(cli::TUsbIdentity{"0403", "6001", "", "", ""}, {}, {"*"}))
      << "an adapter without serial fits no serial pattern";
  EXPECT_FALSE(cli::MatchesUsb(std::nullopt, {}, {"*"}));
}

// A station knows a logger by its adapter's serial, and only by a serial that
// is unique on it: the kernel gives /dev/ttyUSB0 to every next adapter, and
// clone adapters share one serial.
TEST(MultiRuns, AStationKnowsALoggerOnlyByAUniqueAdapterSerial) {
  const cli::TUsbIdentity a1{"0403", "6001", "", "", "A1"};
  const cli::TUsbIdentity b2{"0403", "6001", "", "", "B2"};
  const cli::TUsbIdentity none{"0403", "6001", "", "", ""};
  struct TStep {
    bool arrives;  // else leaves
    const char* port;
    std::optional<cli::TUsbIdentity> usb;
    bool keyed;       // a key comes back
    const char* sameAs;  // port of an earlier step whose key it equals, or nullptr
  };
  const struct {
    const char* name;
    std::vector<TStep> steps;
  } cases[] = {
      {"the same adapter on another port is the same logger",
       {{true, "/dev/ttyUSB0", a1, true, nullptr}, {false, "/dev/ttyUSB0", {}, false, nullptr},
        {true, "/dev/ttyUSB3", a1, true, "/dev/ttyUSB0"}}},
      {"no serial: no key, whatever the port",
       {{true, "/dev/ttyUSB0", none, false, nullptr}, {false, "/dev/ttyUSB0", {}, false, nullptr},
        {true, "/dev/ttyUSB0", none, false, nullptr}, {true, "/tmp/sim", std::nullopt, false, nullptr}}},
      {"two adapters at once with one serial: that serial is never trusted again",
       {{true, "/dev/ttyUSB0", a1, true, nullptr}, {true, "/dev/ttyUSB1", a1, false, nullptr},
        {false, "/dev/ttyUSB0", {}, false, nullptr}, {false, "/dev/ttyUSB1", {}, false, nullptr},
        {true, "/dev/ttyUSB0", a1, false, nullptr}, {true, "/dev/ttyUSB2", b2, true, nullptr}}},
      {"one after the other with one serial: the same logger",
       {{true, "/dev/ttyUSB0", a1, true, nullptr}, {false, "/dev/ttyUSB0", {}, false, nullptr},
        {true, "/dev/ttyUSB1", a1, true, "/dev/ttyUSB0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, because a serial once seen twice at the same time stays refused for the
    // life of this object.
    cli::TLoggerKeys keys;
    std::map<std::string, std::string> keyOf;
    for (const TStep& s : c.steps) {
      if (!s.arrives) {
        // A departure must be reported before the same serial arrives elsewhere: with it a1 on
        // ttyUSB3 gets its old key back, without it a1 on ttyUSB1 counts as a duplicate and gets
        // none.
        keys.Left(s.port);
        continue;
      }
      const std::string key = keys.Arrived(s.port, s.usb);
      // An empty string is the answer for no key.
      EXPECT_EQ(!key.empty(), s.keyed) << s.port;
      if (s.sameAs) {
        // Compared before the new key is stored, so a step could also name its own port and still
        // be checked against the earlier key.
        EXPECT_EQ(key, keyOf[s.sameAs]) << s.port;
      }
      if (!key.empty()) keyOf[s.port] = key;
    }
  }
}

}  // namespace
