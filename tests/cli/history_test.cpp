// The history file: whole lines under concurrent writers, a crashed writer's
// half line, reading the last entries, and a file that cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <vector>

#include "cli/session_names.h"
#include "cli/history_table.h"
#include "cli/station.h"
#include "session/history_last_run.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own and removes it afterwards with everything in it. The
// history path lies two folders below, and neither folder exists yet, so a test's first successful
// AppendHistory also shows that missing parents are created.
class History : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/sdcard-history-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/state/sdcard_up_date/history.jsonl";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Splits the file at its newlines. A tail without a newline is not returned but fails the
  // expectation, so a torn last line cannot go unnoticed; a missing or empty file gives no lines.
  std::vector<std::string> Lines() const {
    std::ifstream in(path_);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(all.empty() || all.back() == '\n') << "the file ends inside a line";
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(all.substr(at, nl - at));
    return lines;
  }

  // The writer number becomes the port and the run number counts up per writer, which lets a test
  // group mixed lines by writer and check their order.
  static nlohmann::json Entry(int writer, int run) {
    // Long enough that a torn write would show: several KiB a line.
    return {{"port", "/dev/ttyUSB" + std::to_string(writer)}, {"run", run}, {"pad", std::string(5000, 'x')}};
  }

  std::string dir_, path_;
};

TEST_F(History, ConcurrentWritersEachLeaveExactlyOneWholeLinePerRun) {
  constexpr int kThreads = 4, kProcesses = 3, kRuns = 25;
  // Threads of this process (several ports) and other processes (a window,
  // another command line) at the same time.
  std::vector<pid_t> children;
  // The processes are forked before the threads start: a child gets only the forking thread, and a
  // lock held by another thread at that moment would stay locked in it.
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      // A child's failed expectation would not reach the parent, so it counts its warnings and
      // returns them as exit status, at most 25. Writers 100 to 102 keep its ports apart from the
      // threads' 0 to 3.
      for (int run = 0; run < kRuns; ++run) bad += !cli::AppendHistory(path_, Entry(100 + p, run)).empty();
      // _exit ends the child here, without running the rest of the test or the TearDown that would
      // delete the folder under the other writers.
      _exit(bad);
    }
    children.push_back(pid);
  }
  {
    // The jthreads join when this block closes, so every thread has finished before the file is
    // read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([this, t] {
        for (int run = 0; run < kRuns; ++run) EXPECT_EQ(cli::AppendHistory(path_, Entry(t, run)), "");
      });
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer process saw a warning";
  }
  const auto lines = Lines();
  // (4 + 3) writers with 25 runs each make 175 lines.
  ASSERT_EQ(lines.size(), size_t{(kThreads + kProcesses) * kRuns});
  std::map<std::string, std::vector<int>> runs;
  for (const auto& line : lines) {
    // With exceptions turned off, a broken line comes back as a discarded value and fails with its
    // text shown, instead of throwing out of the test.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "not a whole JSON line: " << line.substr(0, 80);
    runs[j["port"]].push_back(j["run"]);
  }
  for (const auto& [port, seen] : runs) {
    std::vector<int> expected(kRuns);
    // Each port must show 0 to 24 in file order, so a lost, doubled or swapped entry of one writer
    // fails even if the total is right.
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected) << port << ": each run once, in its writer's order";
  }
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the history names loggers and their serials: the user's own";
}

TEST_F(History, AHalfLineLeftByACrashedWriterDoesNotSpoilTheNextEntry) {
  ASSERT_EQ(cli::AppendHistory(path_, Entry(1, 1)), "");
  {
    std::ofstream out(path_, std::ios::app);
    // No newline follows, so the next append must first end this fragment. Otherwise its own entry
    // would be glued on and lost with it.
    out << R"({"port": "/dev/ttyUSB9", "ru)";  // power lost mid-line
  }
  ASSERT_EQ(cli::AppendHistory(path_, Entry(2, 2)), "");
  const auto lines = Lines();
  // Entry 1, the fragment and entry 2. The reader then returns the two entries and counts the
  // fragment as skipped.
  ASSERT_EQ(lines.size(), 3u);
  const auto read = cli::ReadHistory(path_, 0);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.skipped, 1u);
  EXPECT_EQ(read.entries[1]["run"], 2);
}

TEST_F(History, ReadsTheLastEntriesOldestFirst) {
  EXPECT_TRUE(cli::ReadHistory(path_, 5).entries.empty()) << "no file yet is an empty history";
  EXPECT_EQ(cli::ReadHistory(path_, 5).error, "");
  for (int run = 0; run < 7; ++run) ASSERT_EQ(cli::AppendHistory(path_, Entry(0, run)), "");
  // Of runs 0 to 6 the last three are 4, 5 and 6, with the oldest in front. A limit of 0, used
  // below, means no limit.
  const auto last3 = cli::ReadHistory(path_, 3);
  ASSERT_EQ(last3.entries.size(), 3u);
  EXPECT_EQ(last3.entries.front()["run"], 4);
  EXPECT_EQ(last3.entries.back()["run"], 6);
  EXPECT_EQ(cli::ReadHistory(path_, 0).entries.size(), 7u);
}

TEST_F(History, AFileThatCannotBeWrittenIsAWarningThatSaysWhere) {
  const std::string blocker = dir_ + "/file";
  std::ofstream(blocker).put('x');
  // A parent that is a regular file, a path that names a folder, and no path at all. The empty one
  // still needs a warning, but has no name to look for in it.
  for (const std::string& path : {blocker + "/history.jsonl", dir_ + "/", std::string("")}) {
    const std::string warning = cli::AppendHistory(path, Entry(0, 0));
    EXPECT_FALSE(warning.empty()) << path;
    if (!path.empty()) {
      EXPECT_NE(warning.find(path), std::string::npos) << warning;
    }
  }
}

// A FIFO or device named as the history must be refused without waiting:
// opening a FIFO with no peer blocks, and the run's outcome waits for the entry.
TEST_F(History, AFifoOrDeviceIsRefusedWithoutBlocking) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // /dev/null takes any write, so without a check of the file type the entry would vanish and the
  // append would look successful.
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    EXPECT_FALSE(cli::AppendHistory(path, Entry(0, 0)).empty()) << path;
    EXPECT_FALSE(cli::ReadHistory(path, 5).error.empty()) << path;
  }
}

TEST_F(History, AWriterThatHoldsTheLockForEverCostsAWarningNotTheRun) {
  ASSERT_EQ(cli::AppendHistory(path_, Entry(0, 0)), "");
  // flock belongs to the open file, not to the process, so this separate open blocks AppendHistory
  // even within one process.
  const int holder = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  const std::string warning = cli::AppendHistory(path_, Entry(0, 1));
  // A wide upper bound: it proves that the wait for the lock ends, not how long it lasts.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(warning.find("cannot lock"), std::string::npos) << warning;
  close(holder);
  // Only the first entry is there: the append that gave up wrote nothing.
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(History, DefaultPathFollowsXdgStateHome) {
  const char* saved = std::getenv("XDG_STATE_HOME");
  // Copied because setenv may invalidate the pointer from getenv; the copy restores the variable
  // for later tests.
  const std::string keep = saved ? saved : "";
  setenv("XDG_STATE_HOME", "/var/state-x", 1);
  EXPECT_EQ(cli::DefaultHistoryPath(), "/var/state-x/sdcard_up_date/history.jsonl");
  setenv("XDG_STATE_HOME", "relative/is/ignored", 1);
  EXPECT_EQ(cli::DefaultHistoryPath(), std::string(std::getenv("HOME")) + "/.local/state/sdcard_up_date/history.jsonl");
  if (saved) setenv("XDG_STATE_HOME", keep.c_str(), 1);
  else unsetenv("XDG_STATE_HOME");
}

TEST_F(History, TableShowsOneRowPerEntry) {
  const nlohmann::json e = {{"end", "2026-01-02T03:04:05Z"}, {"port", "/dev/ttyUSB0"},
                            {"logger", {{"name", "TARVO-K4"}}}, {"usb", {{"serial", "A1"}}},
                            {"controller", {{"version", "1.04"}}}, {"image", {{"version", "2.10"}, {"file", ""}}},
                            {"resultText", "done"}, {"durationSeconds", 161.5}};
  std::ostringstream out;
  cli::PrintHistoryTable({e}, out);
  const std::string table = out.str();
  EXPECT_NE(table.find("End"), std::string::npos);
  // The logger's name and the adapter's serial come from different objects of the entry but share
  // one cell, the serial marked with #.
  EXPECT_NE(table.find("2026-01-02T03:04:05Z  /dev/ttyUSB0  TARVO-K4 #A1  V1.04"), std::string::npos) << table;
  EXPECT_NE(table.find("V2.10"), std::string::npos);
  EXPECT_NE(table.find("161.5 s"), std::string::npos) << table;
}

// Every run asks the history whether the logger's last run left its
// firmware incomplete: the logger by its key; lines written before keys by
// its adapter's serial (with its ids), without a serial by its port. A line
// written before programming began and never followed by its run's end is
// what a killed run leaves: incomplete.
TEST_F(History, TheLastRunOfTheSameLoggerDecidesWhetherItsFirmwareIsIncomplete) {
  // A line from before keys: no loggerKey, entry or mode. A null serial leaves the whole usb value
  // null, so only the port can match.
  const auto run = [](const char* port, const char* serial, const char* product, bool incomplete) {
    nlohmann::json usb = serial ? nlohmann::json{{"vendorId", "0403"}, {"productId", product}, {"serial", serial}}
                                : nlohmann::json();
    return nlohmann::json{{"port", port}, {"usb", usb}, {"firmwareIncomplete", incomplete}};
  };
  // The port never equals the one asked about, so a match can come only from the key.
  const auto keyed = [](const char* key, const char* entry, bool incomplete, const char* mode = "update") {
    return nlohmann::json{{"port", "/dev/other"}, {"loggerKey", key}, {"entry", entry},
                          {"mode", mode}, {"firmwareIncomplete", incomplete}};
  };
  const cli::TUsbIdentity a1{"0403", "6001", "FTDI", "FT232R", "A1"};
  const cli::TUsbIdentity noSerial{"0403", "6001", "FTDI", "FT232R", ""};
  // Entries run from oldest to newest, and the newest one that matches decides. With A1 incomplete
  // and then B2 complete on the same port, a question about A1 skips B2 and answers true.
  const struct {
    const char* name;
    std::vector<nlohmann::json> entries;
    std::optional<cli::TUsbIdentity> usb;
    bool incomplete;
  } cases[] = {
      {"no history", {}, a1, false},
      {"last run of that serial incomplete, on another port",
       {run("/dev/ttyUSB0", "A1", "6001", true)}, a1, true},
      {"a later complete run of that serial",
       {run("/dev/ttyUSB0", "A1", "6001", true), run("/dev/ttyUSB1", "A1", "6001", false)}, a1, false},
      {"a later run of another serial on the same port does not count",
       {run("/dev/ttyUSB0", "A1", "6001", true), run("/dev/ttyUSB0", "B2", "6001", false)}, a1, true},
      {"the same serial on another product is another adapter",
       {run("/dev/ttyUSB0", "A1", "6015", true)}, a1, false},
      {"no serial: the port's last run",
       {run("/dev/ttyUSB1", nullptr, "", false), run("/dev/ttyUSB0", nullptr, "", true)}, noSerial, true},
      {"no serial: another port's run does not count",
       {run("/dev/ttyUSB0", nullptr, "", false), run("/dev/ttyUSB1", nullptr, "", true)}, std::nullopt, false},
      {"keyed: begun and never ended", {keyed("unit:Q1", "begun", true)}, std::nullopt, true},
      {"keyed: begun, then ended complete",
       {keyed("unit:Q1", "begun", true), keyed("unit:Q1", "ended", false)}, std::nullopt, false},
      {"keyed: another logger's begun line does not count",
       {keyed("unit:Q1", "ended", false), keyed("unit:Q2", "begun", true)}, std::nullopt, false},
      {"keyed: a line of an identification says nothing",
       {keyed("unit:Q1", "ended", true), keyed("unit:Q1", "ended", false, "info")}, std::nullopt, true},
      {"keyed: the key decides, not the port",
       {run("/dev/ttyUSB0", nullptr, "", false), keyed("unit:Q1", "ended", true)}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, so lines of the case before cannot decide it; the first
    // case asks with no file at all.
    fs::remove_all(dir_ + "/state");
    for (const nlohmann::json& e : c.entries) ASSERT_EQ(cli::AppendHistory(path_, e), "");
    EXPECT_EQ(session::LastRunLeftIncomplete(path_, "unit:Q1", "/dev/ttyUSB0", c.usb), c.incomplete);
  }
}

// Both lines come from the same successful result with only the flag changed, so the added text
// can come from nothing else.
TEST(StationLine, SaysWhyACurrentControllerWasWrittenAnyway) {
  cli::TRunResult r;
  r.port = "/dev/ttyUSB0";
  r.exitStatus = 0;
  r.resultText = "Update SD CARD V2.10 succesfully completed.";
  EXPECT_EQ(cli::ResultLine(r).find(session::kLoggerIncompleteText), std::string::npos);
  r.previousRunIncomplete = true;
  EXPECT_NE(cli::ResultLine(r).find(session::kLoggerIncompleteText), std::string::npos) << cli::ResultLine(r);
}

}  // namespace
