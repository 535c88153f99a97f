// Twenty full updates in one process against one simulator, with light faults
// on the line, the way the window runs them: one context for the session, a
// runner per Update press, a worker per run. Every run must program the image,
// and nothing may pile up from run to run: memory, threads, descriptors.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "session/update_runner.h"
#include "engine/sd_comm_thread.h"
#include "tests/support/sim_process.h"

namespace {

constexpr int kRuns = 20;
constexpr int32_t kImage = 2;

// Entries in a /proc folder, "." and ".." left out.
int CountEntries(const char* path) {
  int n = 0;
  if (DIR* d = opendir(path)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n - (std::string(path) == "/proc/self/fd" ? 1 : 0);  // opendir's own descriptor
}

long VmRssKiB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
    in.ignore(4096, '\n');
  }
  return -1;
}

// The pauses of the procedure are for a real controller; the simulator needs
// none, so they are shortened to keep twenty runs within a couple of minutes.
// The pauses between frames drain the line through the port in real time
// (the clock's Now is the real one), so a damaged reply is gone before the retry.
class TShortClock final : public engine::IClock {
 public:
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10)); }
};

class TQuietOutput final : public session::IRunnerOutput {
 public:
  void Report(const std::string& text) override {
    last.push_back(text);
    if (last.size() > 20) last.erase(last.begin());
  }
  void Info(const std::string& text) override { info = text; }
  void Progress(int) override {}
  std::vector<std::string> last;
  std::string info;
};

std::vector<std::string> DataRecords(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.size() > 9 && l.compare(0, 3, ":40") == 0 && l.compare(7, 2, "00") == 0) out.push_back(l);
  return out;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

class Soak : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.Ready()) << sim_.ReadyLine(); }

  // A damaged reply costs a retry and the read time a succeeded retry waits
  // out (about 0.3 s of real time): some twenty per run keep the retry path in
  // every run without making twenty runs long.
  testsupport::TSimProcess sim_{
      {"--flash-out", "@flash.hex", "--corrupt", "0.002", "--busy-polls", "1", "--seed", "11"},
      TARVO_SIM_PATH};
  const std::string link_ = sim_.Link();
  const std::string flash_ = sim_.Path("flash.hex");
};

TEST_F(Soak, TwentyFullUpdatesProgramTheImageAndLeaveNothingBehind) {
  engine::TUpdateContext ctx;
  std::vector<std::string> image;
  for (int32_t n = 0; n <= ctx.Catalogue.ImageLastLineIndex(kImage); ++n) {
    std::string text;
    int32_t count = 0;
    firmware::TBl3FileHeader header;
    ASSERT_TRUE(ctx.Catalogue.LookupImage(kImage, 2, n, text, count, header));
    image.push_back(text);
  }
  const std::vector<std::string> expected = DataRecords(image);
  ASSERT_FALSE(expected.empty());

  const int threads0 = CountEntries("/proc/self/task");
  const int fds0 = CountEntries("/proc/self/fd");
  long rssAfter2 = 0;
  TShortClock clock;
  const std::atomic<bool> never{false};
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    unlink(flash_.c_str());  // the simulator writes it anew at the controller restart
    ctx.Catalogue.SelectedImage = -1;
    TQuietOutput out;
    engine::TWorkerEnv env;
    env.clock = &clock;
    session::TRunnerOptions options;
    options.maxRestarts = 3;
    {
      session::TUpdateRunner runner(ctx, engine::TSDCommThread::Class(), env, link_, out, options);
      const int status = runner.Run(never);
      std::string tail;
      for (const auto& l : out.last) tail += "\n  " + l;
      ASSERT_EQ(status, 0) << out.info << tail;
    }
    ASSERT_EQ(ctx.Catalogue.SelectedImage.load(), kImage);
    const std::vector<std::string> flash = ReadLines(flash_);
    ASSERT_FALSE(flash.empty()) << "no flash written";
    EXPECT_EQ(flash.back(), ":00000001FF");
    ASSERT_EQ(DataRecords(flash), expected) << "the flash differs from the image";
    EXPECT_EQ(CountEntries("/proc/self/task"), threads0);
    EXPECT_EQ(CountEntries("/proc/self/fd"), fds0);
    if (run == 2) rssAfter2 = VmRssKiB();
  }
  const long rssAfter20 = VmRssKiB();
  // Slack for the allocator's arenas settling; steady growth over 18 runs
  // means something is kept per run.
  EXPECT_LE(rssAfter20 - rssAfter2, 256) << "VmRSS " << rssAfter2 << " KiB after run 2, " << rssAfter20
                                          << " KiB after run " << kRuns;
}

}  // namespace
