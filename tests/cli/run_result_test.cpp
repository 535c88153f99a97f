// The result object of --json and the identification summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "cli/commands.h"
#include "session/run_result.h"
#include "session/usb_identity.h"

namespace {

// Runs with TZ set, and puts the previous zone back.
class TZone {
 public:
  explicit TZone(const char* zone) {
    // Copied at once, because setenv may invalidate the pointer getenv gave. had_ keeps a TZ that
    // was set but empty apart from one that was not set.
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", zone, 1);
    // Local time conversions need not reread TZ by themselves, so the change is announced here and
    // again in the destructor.
    tzset();
  }
  ~TZone() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

std::chrono::system_clock::time_point At(std::time_t epochSeconds, int millis) {
  return std::chrono::system_clock::from_time_t(epochSeconds) + std::chrono::milliseconds(millis);
}

TEST(IsoTime, LocalTimeWithMillisecondsAndZone) {
  // POSIX zone strings count hours west of Greenwich, the reverse of the ISO offset: CET-1 is one
  // hour east and prints +01:00, <-0330>3:30 is west and prints -03:30. 06:05:09 UTC becomes
  // 02:35:09 there, and 42 ms is padded to .042.
  struct {
    const char* zone;
    std::string expected;
  } cases[] = {
      {"UTC0", "2026-12-17T06:05:09.042+00:00"},
      {"CET-1", "2026-12-17T07:05:09.042+01:00"},
      {"<-0330>3:30", "2026-12-17T02:35:09.042-03:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    TZone zone(c.zone);
    EXPECT_EQ(cli::IsoTime(At(1797487509, 42)), c.expected);
  }
}

TEST(ToJson, UnknownPartsAreNullAndTheCountersAreThere) {
  // The start time is printed in local time, so the zone is fixed before ToJson runs.
  TZone zone("UTC0");
  cli::TRunResult r;
  r.toolVersion = "1.1.0";
  r.port = "/dev/ttyUSB0";
  r.exitStatus = r.resultCode = 10;
  r.resultText = "Aborted because serial port \"/dev/ttyUSB0\" is not ready!";
  r.portError = "cannot open /dev/ttyUSB0: Permission denied";
  r.start = At(1797487509, 0);
  r.end = At(1797487510, 250);
  const nlohmann::json j = cli::ToJson(r);
  // None of these was set above. at() throws on a missing key, so this checks that they are
  // present as null and not left out.
  for (const char* key : {"usb", "logger", "controller", "image", "upToDate"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(j.at(key).is_null());
  }
  EXPECT_EQ(j.at("mode"), "update");
  EXPECT_EQ(j.at("success"), false);
  EXPECT_EQ(j.at("exitStatus"), 10);
  EXPECT_EQ(j.at("resultCode"), 10);
  EXPECT_EQ(j.at("portError"), r.portError);
  EXPECT_EQ(j.at("restarts"), 0);
  EXPECT_EQ(j.at("failedAttempts"), 0);
  EXPECT_EQ(j.at("firmwareIncomplete"), false);
  EXPECT_EQ(j.at("start"), "2026-12-17T06:05:09.000+00:00");
  EXPECT_DOUBLE_EQ(j.at("durationSeconds").get<double>(), 1.25);
}

TEST(ToJson, IdentifiedPartsAndAPortNameThatIsNotUtf8) {
  cli::TRunResult r;
  r.identifyOnly = true;
  r.port = "/tmp/port\xff";  // file names are bytes
  r.usb = cli::TUsbIdentity{"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"};
  r.loggerClass = 26117;
  r.loggerName = "TARVO-K4";
  r.imageIndex = 0;
  r.imageFile = "/srv/fw.txt";
  r.upToDate = false;
  const nlohmann::json j = cli::ToJson(r);
  EXPECT_EQ(j.at("mode"), "info");
  EXPECT_EQ(j.at("usb").at("serial"), "A50285BI");
  EXPECT_EQ(j.at("logger").at("class"), 26117);
  // The logger is known but its version was not set, so null appears inside the object and does
  // not replace it.
  EXPECT_TRUE(j.at("logger").at("version").is_null());
  EXPECT_EQ(j.at("image").at("file"), "/srv/fw.txt");
  EXPECT_EQ(j.at("upToDate"), false);
  // The program prints with replacement: a strange byte must not end the run.
  const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // EF BF BD is U+FFFD, put in place of the lone FF byte; with its default strict handler dump
  // would throw on it.
  EXPECT_NE(text.find("/tmp/port\xEF\xBF\xBD"), std::string::npos);
}

TEST(DescribeUsb, ThePartsUdevKnew) {
  struct {
    cli::TUsbIdentity usb;
    std::string expected;
  } cases[] = {
      {{"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"}, "FTDI FT232R USB UART (0403:6001, serial A50285BI)"},
      {{"1a86", "7523", "", "USB Serial", ""}, "USB Serial (1a86:7523)"},
      {{"", "", "", "", ""}, "USB serial adapter"},
  };
  // Empty parts drop out together with their separators, so the second case has no leading space
  // and no serial; with nothing known a general name is used.
  for (const auto& c : cases) EXPECT_EQ(cli::DescribeUsb(c.usb), c.expected);
}

TEST(PrintIdentification, WhatIsNotKnownIsSaid) {
  cli::TRunResult r;
  // Controller, image and upToDate stay unset, and each still gets its line with a wording for the
  // unknown.
  r.loggerClass = 26114;
  r.loggerName = "TARVO-K3";
  r.loggerVersion = "2.3";
  std::ostringstream out;
  cli::PrintIdentification(r, out);
  EXPECT_EQ(out.str(),
            "Logger:      class 26114 [TARVO-K3], version 2.3\n"
            "Controller:  not identified\n"
            "Image:       none\n"
            "Up to date:  unknown\n");
}

}  // namespace
