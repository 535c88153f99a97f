// What the faces show besides a failure's own text: the details below it
// (the system's reason, the port's findings, what to do) and the saved
// report's header, in one set of words for the window and the command line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/incomplete_firmware.h"
#include "session/failure_details.h"
#include "session/report_header.h"

namespace {

using engine::TFace;
using Lines = std::vector<std::string>;

session::TRunResult Failed(int code, std::string portError = "") {
  session::TRunResult r;
  r.port = "/dev/ttyUSB0";
  r.exitStatus = r.resultCode = code;
  r.portError = std::move(portError);
  return r;
}

TEST(FailureDetails, SayTheSystemsReasonThenWhatToDo) {
  const std::vector<engine::TPortFinding> findings{
      {engine::TFindingSeverity::Ok, "exists", ""},
      {engine::TFindingSeverity::Problem, "no permission", "join the group dialout"},
  };
  const struct {
    const char* name;
    session::TRunResult result;
    TFace face;
    Lines lines;
  } cases[] = {
      {"success", Failed(0), TFace::Window, {}},
      {"cancelled", Failed(20), TFace::Window, {}},
      {"port not ready: the open's own error, then the findings, problems first",
       Failed(10, "cannot open /dev/ttyUSB0: Permission denied"), TFace::Window,
       {"[error] cannot open /dev/ttyUSB0: Permission denied", "[problem] no permission",
        "    fix: join the group dialout", "[ok] exists"}},
      {"port lost: the failed call, then the fix", Failed(11, "read: Input/output error"), TFace::Window,
       {"[error] read: Input/output error", "    fix: plug the logger in again, then Update"}},
      {"port lost, command line", Failed(11, "read: device hung up"), TFace::CommandLine,
       {"[error] read: device hung up", "    fix: plug the logger in again, then run the update again"}},
      {"logger not ready, command line", Failed(41), TFace::CommandLine,
       {"[problem] The logger answered, but reports its SD controller not reachable",
        "    fix: let the logger finish what it is doing (a measurement, another program's connection), switch it "
        "off and on, then start the update again"}},
      {"no answer, window", Failed(30), TFace::Window,
       {"[problem] No answer on \"/dev/ttyUSB0\" although it opened",
        "    fix: check that the logger is switched on, that its cable is plugged in at both ends and that "
        "\"/dev/ttyUSB0\" is the logger's port"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    firmware::TFirmwareCatalogue images;
    EXPECT_EQ(session::FailureDetails(c.result, images, findings, c.face), c.lines);
  }
}

TEST(FailureDetails, NoMatchingImageNamesTheControllerAndEveryImageChecked) {
  session::TRunResult r = Failed(47);
  r.controllerPlatformCode = 11;
  firmware::TFirmwareCatalogue images;
  Lines lines = session::FailureDetails(r, images, {}, TFace::CommandLine);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[problem] The SD controller is platform 11, print ?; no image checked is made for it");
  EXPECT_EQ(lines[1].rfind("    image 1 (built in): class ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("    image 2 (built in): class ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "    fix: give a firmware file made for this platform and print (--file), or ask for one");
  images.FileLines = {":00000001FF"};
  lines = session::FailureDetails(r, images, {}, TFace::Window);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].rfind("    image 0 (the file): class ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[4], "    fix: write a firmware file made for this platform and print (File), or ask for one");
}

TEST(ReportHeader, CarriesTheRunIdAndOutcomeWithOneTimeFormat) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  session::TRunResult r = Failed(11, "write: Input/output error");
  r.runId = "0f0e0d0c-0b0a-4908-8706-050403020100";
  r.port = "/dev/tty\x1b[31m";
  r.resultText = "Aborted because error when reading/writing to serial port!";
  r.imageIndex = 2;
  r.imageVersion = "2.10";
  r.start = at;
  r.end = at + std::chrono::seconds(75);
  const std::string iso = session::IsoTime(at), isoEnd = session::IsoTime(r.end);
  const struct {
    const char* name;
    const session::TRunResult* run;
    bool ended, incomplete;
    Lines lines;
  } cases[] = {
      {"no run yet", nullptr, false, false, {"Report of sdcard_up_date 9.9, saved " + iso, "No update run since the program started."}},
      {"under way", &r, false, false,
       {"Report of sdcard_up_date 9.9, saved " + iso, "Run id: " + r.runId, "Started: " + iso,
        "Port: /dev/tty\\x1B[31m", "Logger: not identified", "Image: built-in image 2, version 2.10",
        "Result: not ended yet"}},
      {"ended, complete", &r, true, false,
       {"Report of sdcard_up_date 9.9, saved " + iso, "Run id: " + r.runId, "Started: " + iso,
        "Port: /dev/tty\\x1B[31m", "Logger: not identified", "Image: built-in image 2, version 2.10",
        "Ended: " + isoEnd, "Result: " + r.resultText + " (code 11)", "Incomplete firmware: no"}},
      {"ended mid-write", &r, true, true,
       {"Report of sdcard_up_date 9.9, saved " + iso, "Run id: " + r.runId, "Started: " + iso,
        "Port: /dev/tty\\x1B[31m", "Logger: not identified", "Image: built-in image 2, version 2.10",
        "Ended: " + isoEnd, "Result: " + r.resultText + " (code 11)",
        std::string("Incomplete firmware: yes. ") + engine::kIncompleteFirmwareText}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.firmwareIncomplete = c.incomplete;
    session::TReportFacts facts{"9.9", at, c.run, c.ended, ""};
    EXPECT_EQ(session::ReportHeader(facts), c.lines);
  }
}

}  // namespace
