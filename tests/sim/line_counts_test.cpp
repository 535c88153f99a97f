// The real tarvo-sim counts what crossed the line the way the update
// benchmark reads it: every frame is an exchange, a link reset or unanswered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/device_model.h"
#include "tests/support/sim_process.h"

namespace {

// Reads up to `want` bytes, or until nothing comes for `ms`.
std::string ReadUpTo(int fd, size_t want, int ms) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    // The timeout starts afresh on each pass, so `ms` limits the silence between two chunks and
    // not the whole call.
    if (poll(&p, 1, ms) <= 0) break;
    char c[64];
    // Asking for no more than is missing keeps the result within `want`. Surplus reply bytes stay
    // unread, so only the replies_sent count can reveal them.
    const ssize_t n = read(fd, c, std::min(sizeof c, want - got.size()));
    if (n <= 0) break;
    got.append(c, static_cast<size_t>(n));
  }
  return got;
}

// Parses key=value lines and skips those without an equals sign. A file that cannot be opened
// gives an empty map, which the test reports as a missing key; a value that is not a number makes
// stoull throw.
std::map<std::string, uint64_t> ReadStats(const std::string& path) {
  std::map<std::string, uint64_t> stats;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) stats[line.substr(0, eq)] = std::stoull(line.substr(eq + 1));
  }
  return stats;
}

TEST(SimLineCounts, EveryFrameIsAnExchangeALinkResetOrUnanswered) {
  const sim::TFrame identify = sim::Sealed({0x81, 0, 0, 0, 0, 0, 0, 0});
  sim::TFrame badCrc = identify;
  badCrc[7] ^= 1;
  // Sealed again after the command lost its top bit, so the checksum is no reason to leave this
  // frame unanswered.
  const sim::TFrame noBit7 = sim::Sealed({0x01, 0, 0, 0, 0, 0, 0, 0});
  const sim::TFrame reset{};

  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<sim::TFrame> frames;  // written at once
    size_t replyBytes;
    // The three outcomes must add up to frames_received: 1 + 1 + 2 = 4 in the first case, 1 + 1 +
    // 1 = 3 in the second.
    std::map<std::string, uint64_t> expected;
  };
  const Case cases[] = {
      {"unpaced",
       {},
       {reset, badCrc, identify, noBit7},
       8,
       {{"frames_received", 4},
        {"exchanges", 1},
        {"link_resets", 1},
        {"unanswered", 2},
        {"ignored_while_busy", 0},
        {"replies_sent", 1}}},
      // The second identify arrives while the device still works on the
      // first; the reset behind it still occupies the line.
      {"paced, device busy",
       {"--baud", "9600", "--latency-ms", "50"},
       {identify, identify, reset},
       8,
       {{"frames_received", 3},
        {"exchanges", 1},
        {"link_resets", 1},
        {"unanswered", 1},
        {"ignored_while_busy", 1},
        {"replies_sent", 1}}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--stats", "@stats.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    testsupport::TSimProcess sim(args, TARVO_SIM_PATH);
    ASSERT_TRUE(sim.Ready()) << sim.ReadyLine();

    const int fd = testsupport::OpenRaw(sim.Link());
    ASSERT_GE(fd, 0) << strerror(errno);
    std::vector<uint8_t> burst;
    for (const auto& f : c.frames) burst.insert(burst.end(), f.begin(), f.end());
    // A single write keeps the frames back to back, which the paced case needs. At 9600 baud and
    // ten bits a byte a frame takes about 8.3 ms, so the second identify is complete at about 16.7
    // ms, well within the 50 ms latency that follows the first.
    ASSERT_EQ(write(fd, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    EXPECT_EQ(ReadUpTo(fd, c.replyBytes, 2000).size(), c.replyBytes);
    close(fd);

    // Stop waits for the process to exit, so the statistics are read only when nothing can still
    // be writing them.
    const int status = sim.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const auto counts = ReadStats(sim.Path("stats.txt"));
    for (const auto& [key, value] : c.expected) {
      // Checked first because at() throws on a missing key, which would hide the key's name.
      ASSERT_TRUE(counts.count(key)) << key;
      EXPECT_EQ(counts.at(key), value) << key;
    }
  }
}

}  // namespace
