// Run ids, tags and the tag command, without a device.
#include "session/traceability.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

namespace {

TEST(RunId, RandomVersion4Uuids) {
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = session::NewRunId();
    ASSERT_TRUE(std::regex_match(id, uuid4)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Tags, KeyValueTextAsTheCommandLineAndTheTagCommandGiveIt) {
  using TTag = std::optional<std::pair<std::string, std::string>>;
  const struct {
    const char* text;
    TTag want;
  } cases[] = {
      {"unit=A1234", TTag{{"unit", "A1234"}}},
      {"order.no=WO-77=b", TTag{{"order.no", "WO-77=b"}}},  // the value is the rest
      {"empty=", TTag{{"empty", ""}}},
      {"=A1234", std::nullopt},
      {"unit", std::nullopt},
      {"unit id=A1", std::nullopt},
      {"unit=A\x1b[2J", std::nullopt},  // never reaches a terminal
      {"Scan the unit: ", std::nullopt},
      {"op=M\xC3\xBCller", TTag{{"op", "M\xC3\xBCller"}}},
      {"unit=\xFF", std::nullopt},          // not UTF-8
      {"unit=\xC0\xB1", std::nullopt},      // an overlong form
      {"unit=A\xC2\x85", std::nullopt},     // a C1 control character
  };
  for (const auto& c : cases) EXPECT_EQ(session::ParseTag(c.text), c.want) << c.text;
  // The limits, at and just past them.
  const std::string longest(session::kMaxRunTextBytes, 'v');
  const std::string longestKey(session::kMaxTagKeyBytes, 'k');
  EXPECT_TRUE(session::ParseTag("unit=" + longest));
  EXPECT_FALSE(session::ParseTag("unit=" + longest + "v"));
  EXPECT_TRUE(session::ParseTag(longestKey + "=1"));
  EXPECT_FALSE(session::ParseTag(longestKey + "k=1"));
  EXPECT_EQ(session::RunTextProblem(longest), "");
  EXPECT_EQ(session::RunTextProblem(longest + "v"), "longer than 256 bytes");
  EXPECT_EQ(session::RunTextProblem("line\t2"), "a control character");

  EXPECT_EQ(session::TagsFromOutput("Scan the unit:\nunit=A1\r\norder=WO-7\nunit=A2"),
            (std::map<std::string, std::string>{{"unit", "A2"}, {"order", "WO-7"}}));
  // A tag the rules refuse is a fault of the command, not a line to pass over.
  const struct {
    std::string output;
    const char* problem;
  } refused[] = {
      {"unit=A1\x01\n", "tag \"unit\": a value with a control character"},
      {"unit=" + longest + "v\n", "tag \"unit\": a value longer than 256 bytes"},
      {[] {
         std::string many;
         for (size_t i = 0; i <= session::kMaxTags; ++i) many += "t" + std::to_string(i) + "=1\n";
         return many;
       }(),
       "more than 64 tags"},
  };
  for (const auto& r : refused) {
    std::string problem;
    session::TagsFromOutput(r.output, &problem);
    EXPECT_EQ(problem, r.problem);
  }
}

TEST(TagCommand, SeesTheLoggerAndEndsItsRunWhenItFails) {
  const session::TUsbIdentity usb{"0403", "6001", "FTDI", "FT232R", "A50285BI"};
  const auto ok = session::RunTagCommand(
      "echo \"port=$SDCARD_PORT\"; echo \"adapter=$SDCARD_USB_VENDOR_ID:$SDCARD_USB_PRODUCT_ID/$SDCARD_USB_SERIAL\"",
      "/dev/ttyUSB0", usb, 10000);
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.tags, (std::map<std::string, std::string>{{"port", "/dev/ttyUSB0"}, {"adapter", "0403:6001/A50285BI"}}));
  const struct {
    const char* command;
    const char* error;
  } failures[] = {
      {"exit 4", "tag command failed with exit status 4; nothing was sent"},
      {"kill -TERM $$", "tag command ended by signal 15; nothing was sent"},
      {"sleep 30", "tag command did not end within 0.5 s; nothing was sent"},
  };
  for (const auto& f : failures) EXPECT_EQ(session::RunTagCommand(f.command, "p", std::nullopt, 500).error, f.error);
  // Output past the cap would cut the last tag ("unit=A1234567" kept as "unit=A"): the run ends instead.
  const struct {
    const char* command;
    const char* error;
  } refusals[] = {
      {"head -c 65529 /dev/zero | tr '\\0' x; echo; echo unit=A1234567",
       "tag command printed more than 64 KiB; nothing was sent"},
      {"printf 'unit=A1\\001\\n'", "tag command: tag \"unit\": a value with a control character; nothing was sent"},
  };
  for (const auto& f : refusals) {
    const auto r = session::RunTagCommand(f.command, "p", std::nullopt, 10000);
    EXPECT_EQ(r.error, f.error) << f.command;
    EXPECT_TRUE(r.tags.empty()) << f.command;
  }
}

// A command is judged by its own end, and nothing it started outlives it:
// not a child in its group, not one in a session of its own, whether it
// keeps the output open or not.
TEST(TagCommand, EndsWhateverItLeftBehind) {
  const std::string dir = testing::TempDir();
  const struct {
    const char* name;
    const char* leaves;  // started in the background; it writes its pid to $1 first
  } cases[] = {
      {"keeps the output open", "sh -c 'echo $$ >\"$1\".tmp; exec sleep 60' sh"},
      {"closes the output", "sh -c 'echo $$ >\"$1\".tmp; exec sleep 60' sh >&-"},
      {"a session of its own", "setsid sh -c 'echo $$ >\"$1\".tmp; exec sleep 60' sh >/dev/null"},
      {"a session of its own, output open", "setsid sh -c 'echo $$ >\"$1\".tmp; exec sleep 60' sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pidFile = dir + "/leftover-pid";
    std::remove(pidFile.c_str());
    // The pid is renamed into place whole; the command ends once it is there.
    const std::string command = std::string("f=") + pidFile + "; " + c.leaves +
                                " \"$f\" & while [ ! -s \"$f.tmp\" ]; do sleep 0.01; done; mv \"$f.tmp\" \"$f\"; "
                                "echo unit=A1";
    const auto r = session::RunTagCommand(command, "p", std::nullopt, 5000);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.tags, (std::map<std::string, std::string>{{"unit", "A1"}}));
    std::ifstream in(pidFile);
    int pid = 0;
    ASSERT_TRUE(in >> pid);
    EXPECT_NE(kill(pid, 0), 0) << "pid " << pid << " outlived its tag command";
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
  }
}

}  // namespace
