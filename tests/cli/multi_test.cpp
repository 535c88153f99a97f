// The rules of several runs: the combined exit status, --match and the key
// by which a station recognises a logger plugged in again.
#include <gtest/gtest.h>

#include "cli/session_names.h"
#include "cli/station.h"
#include "cli/usb_match.h"

namespace {

cli::TRunResult Ended(int status) {
  cli::TRunResult r;
  r.exitStatus = status;
  return r;
}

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
  };
  for (const auto& c : cases) {
    std::vector<cli::TRunResult> results;
    for (int s : c.statuses) results.push_back(Ended(s));
    EXPECT_EQ(cli::CombinedExitStatus(results), c.want) << c.name;
  }
}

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
  ftdi.productId = "6015";
  EXPECT_FALSE(cli::MatchesUsb(ftdi, only));
}

TEST(MultiRuns, AStationKnowsALoggerByItsAdapterSerialElseByItsPort) {
  const cli::TUsbIdentity withSerial{"0403", "6001", "", "", "A1"};
  const cli::TUsbIdentity noSerial{"0403", "6001", "", "", ""};
  // The same adapter on another port is the same logger.
  EXPECT_EQ(cli::LoggerKey("/dev/ttyUSB0", withSerial), cli::LoggerKey("/dev/ttyUSB3", withSerial));
  EXPECT_NE(cli::LoggerKey("/dev/ttyUSB0", noSerial), cli::LoggerKey("/dev/ttyUSB3", noSerial));
  EXPECT_EQ(cli::LoggerKey("/dev/ttyUSB0", noSerial), cli::LoggerKey("/dev/ttyUSB0", std::nullopt));
}

}  // namespace
