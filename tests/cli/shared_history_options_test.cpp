// The shared history's options: where the connection string comes from, what
// is a usage error, and the password gone from the process's arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "cli/options.h"
#include "cli/shared_history_cli.h"

namespace {

// No status means the command line was accepted and the run may go on; a value is the exit status
// to end with.
struct TParsed {
  std::optional<int> status;
  cli::TCommandOptions o;
  std::string err;
};

TParsed Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "sdcard-update");
  TParsed p;
  std::ostringstream out, err;
  p.status = cli::ParseCommandLine(static_cast<int>(args.size()), args.data(), p.o, out, err);
  p.err = err.str();
  return p;
}

class SharedHistoryOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/sdcard-options-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // No user's or system's station file, and no database from the caller.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    unsetenv(cli::kHistoryDbVariable);
  }
  void TearDown() override {
    unsetenv(cli::kHistoryDbVariable);
    std::string rm = "rm -rf '" + dir_ + "'";
    (void)std::system(rm.c_str());
  }
  void StationFile(const std::string& text) {
    (void)std::system(("mkdir -p '" + dir_ + "/sdcard_up_date'").c_str());
    // Opening with w replaces the earlier text, so a test can call this repeatedly and have one
    // file with its latest settings.
    FILE* f = std::fopen((dir_ + "/sdcard_up_date/station.conf").c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string dir_;
};

// Each step adds a stronger source and leaves the weaker ones in place, so the value shows which
// one won: from-file, then from-env, then given.
TEST_F(SharedHistoryOptions, CommandLineOverEnvironmentOverStationFile) {
  StationFile("history-db = dbname=from-file\nstation-name = line-2\n");
  EXPECT_EQ(Parse({"--history-sync"}).o.historyDb, "dbname=from-file");
  setenv(cli::kHistoryDbVariable, "dbname=from-env", 1);
  EXPECT_EQ(Parse({"--history-sync"}).o.historyDb, "dbname=from-env");
  EXPECT_EQ(Parse({"--history-sync", "--history-db", "dbname=given"}).o.historyDb, "dbname=given");
  // The station's own name from its file does not narrow --history to it.
  EXPECT_EQ(Parse({"--history"}).o.stationFilter, "");
  EXPECT_EQ(Parse({"--history", "--station-name", "line-1"}).o.stationFilter, "line-1");
}

TEST_F(SharedHistoryOptions, UsageErrors) {
  // The first case counts on SetUp having cleared the environment variable and pointed the
  // configuration at an empty directory; a database named there would make it valid.
  const std::vector<std::vector<const char*>> bad = {
      {"--history-sync"},                                       // no database named anywhere
      {"--dry-run"},                                            // without --history-sync
      {"--history", "--since", "17.12.2026"},                   // not a time
      {"--since", "today", "-p", "/dev/null"},                  // a range without --history
      {"--history-sync", "--history", "--history-db", "dbname=x"},
      {"--history-sync", "--no-history", "--history-db", "dbname=x"},
  };
  for (const auto& args : bad) {
    const TParsed p = Parse(args);
    EXPECT_EQ(p.status, 2) << args.front();
    EXPECT_NE(p.err.find("sdcard-update: "), std::string::npos);
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
  }
  // The same options in a valid combination pass, so the refusals above come from how they were
  // combined and not from the options themselves.
  EXPECT_EQ(Parse({"--history-sync", "--dry-run", "--history-db", "dbname=x"}).status, std::nullopt);
  EXPECT_EQ(Parse({"--history", "--since", "today", "--until", "2026-12-17T08:30Z"}).status, std::nullopt);
}

// A station name, an operator and tags are checked when given, never cut
// later: the same rules for all three, on the command line and in station.conf.
TEST_F(SharedHistoryOptions, NamesAndTagsWithinTheirLimits) {
  const std::string longest(256, 'n'), tooLong(257, 'n');
  std::vector<std::string> tagArgs;
  // Runs to 64 inclusive and so makes 65 tags, t0=1 to t64=1, one over the limit.
  for (int i = 0; i <= 64; ++i) tagArgs.push_back("t" + std::to_string(i) + "=1");
  // The limit of 256 is for the value: unit= before 256 letters still passes. The control
  // characters refused include U+0085, written C2 85 in UTF-8, while the letter written C3 BC is
  // accepted; a lone FF is not UTF-8. Literals are split after a hex escape because the escape
  // would take a following hex digit as its own.
  const struct {
    std::vector<std::string> args;
    bool ok;
  } cases[] = {
      {{"--station-name", longest}, true},
      {{"--station-name", tooLong}, false},
      {{"--station-name", "line\x01" "2"}, false},
      {{"--operator", "M\xC3\xBCller"}, true},
      {{"--operator", "night\xC2\x85shift"}, false},  // C1 control character
      {{"--operator", "\xFF"}, false},
      {{"--tag", "unit=" + longest}, true},
      {{"--tag", "unit=" + tooLong}, false},
      {{"--tag", "unit=A\x1b[2J"}, false},
  };
  for (const auto& c : cases) {
    std::vector<const char*> args{"-p", "/dev/null"};
    for (const auto& a : c.args) args.push_back(a.c_str());
    const TParsed p = Parse(args);
    EXPECT_EQ(p.status, c.ok ? std::nullopt : std::optional<int>(2)) << c.args[0] << " " << c.args[1].size();
  }
  std::vector<const char*> args{"-p", "/dev/null"};
  for (const auto& t : tagArgs) {
    args.push_back("--tag");
    args.push_back(t.c_str());
  }
  EXPECT_EQ(Parse(args).status, 2);  // 65 tags
  // Takes off the last flag and its value, two arguments, which leaves 64 tags.
  args.resize(args.size() - 2);
  EXPECT_EQ(Parse(args).status, std::nullopt);  // 64

  const struct {
    std::string file;
    bool ok;
  } files[] = {
      {"operator = " + longest + "\n", true},
      {"operator = " + tooLong + "\n", false},
      {"station-name = a\x7f" "b\n", false},
      {"tag = unit=" + tooLong + "\n", false},
  };
  for (const auto& f : files) {
    StationFile(f.file);
    const TParsed p = Parse({"-p", "/dev/null"});
    EXPECT_EQ(p.status, f.ok ? std::nullopt : std::optional<int>(2)) << f.file.substr(0, 20);
    if (!f.ok) {
      // A bad value in the file is reported with the file's name and line number, here 1 because
      // it is the sole line.
      EXPECT_NE(p.err.find("station.conf:1: "), std::string::npos) << p.err;
    }
  }
}

TEST(HidePassword, OnlyThePasswordOfTheGivenStringIsOverwritten) {
  const std::string url = "postgresql://station:s3cret-pw@db/line";
  // The URL is given in two forms, as an argument of its own and after an equals sign. The last
  // argument begins with the password's text, to catch a search for the password alone.
  std::vector<std::string> given = {"sdcard-update", "--history-db", url, "--history-db=" + url, "-p",
                                    "s3cret-pw-port"};
  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  // Writable copies, as the arguments are overwritten in place; the added 1 takes the closing null
  // byte along, which strlen needs below.
  for (const std::string& a : given) storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  cli::HidePasswordInArguments(static_cast<int>(argv.size()), argv.data(), url);
  for (size_t i = 0; i < argv.size(); ++i) EXPECT_EQ(std::strlen(argv[i]), given[i].size()) << i;  // in place
  EXPECT_EQ(std::string(argv[2]).find("s3cret"), std::string::npos) << argv[2];
  EXPECT_EQ(std::string(argv[3]).find("s3cret"), std::string::npos) << argv[3];
  EXPECT_EQ(std::string(argv[2]).rfind("postgresql://station:", 0), 0u);
  EXPECT_STREQ(argv[5], "s3cret-pw-port");  // not the connection string: left alone
}

}  // namespace
