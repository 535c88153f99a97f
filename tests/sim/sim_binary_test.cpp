// The real tarvo-sim on a pseudo-terminal, opened as the tool opens a port.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "engine/frame.h"
#include "sim/device_model.h"
#include "tests/support/sim_process.h"

namespace {

// Reads until `want` bytes or a newline arrived, or nothing comes for `ms`.
std::string ReadSome(int fd, size_t want, int ms, bool toNewline) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    char c[64];
    const ssize_t n = read(fd, c, toNewline ? 1 : std::min(sizeof c, want - got.size()));
    if (n <= 0) break;
    got.append(c, static_cast<size_t>(n));
    if (toNewline && got.back() == '\n') break;
  }
  return got;
}

TEST(SimBinary, ServesAnIdentifyAndStopsCleanlyOnSigterm) {
  testsupport::TSimProcess sim({"--class", "26118", "--stats", "@stats.txt"}, TARVO_SIM_PATH);
  ASSERT_TRUE(sim.Ready()) << sim.ReadyLine();

  const int fd = testsupport::OpenRaw(sim.Link());
  ASSERT_GE(fd, 0) << strerror(errno);
  const sim::TFrame identify = sim::Sealed({0x81, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(write(fd, identify.data(), identify.size()), 8);
  const std::string reply = ReadSome(fd, 8, 2000, false);
  ASSERT_EQ(reply.size(), 8u);
  const auto* r = reinterpret_cast<const uint8_t*>(reply.data());
  EXPECT_EQ(engine::Crc8(r, 7), r[7]);
  EXPECT_EQ(engine::MakeWord(r[2], r[3]), 26118);
  EXPECT_EQ(engine::MakeWord(r[4], r[5]), 0x0203);
  close(fd);

  const int status = sim.Stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  struct stat st{};
  EXPECT_NE(lstat(sim.Link().c_str(), &st), 0) << "the link outlived the simulator";
  std::ifstream in(sim.Path("stats.txt"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("frames_received=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("replies_sent=1\n"), std::string::npos) << text;
}

bool Exclusive(int fd) {
  int on = 0;
  return ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
}

// The exclusive-use flag behaves as on a real port: a refused second opener
// leaves the first one's flag; only when the client that set it is gone
// without clearing it (killed) does the simulator clear it, so the next
// update can open the port.
TEST(SimBinary, ExclusiveFlagStaysWithTheClientThatSetIt) {
  testsupport::TSimProcess sim({}, TARVO_SIM_PATH);
  ASSERT_TRUE(sim.Ready()) << sim.ReadyLine();
  const int first = testsupport::OpenRaw(sim.Link());
  ASSERT_GE(first, 0) << strerror(errno);
  ASSERT_EQ(ioctl(first, TIOCEXCL), 0);
  const sim::TFrame identify = sim::Sealed({0x81, 0, 0, 0, 0, 0, 0, 0});
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Refused with EBUSY; root is let in, and its close is a close all the same.
    const int second = open(sim.Link().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (geteuid() != 0) {
      EXPECT_LT(second, 0);
    }
    if (second >= 0) close(second);
    // An exchange after the close: the simulator has seen the close event by its reply.
    ASSERT_EQ(write(first, identify.data(), identify.size()), 8);
    ASSERT_EQ(ReadSome(first, 8, 2000, false).size(), 8u);
    EXPECT_TRUE(Exclusive(first)) << "a second opener's close cleared the first one's flag";
  }
  close(first);  // as a client killed mid-run: the flag is left on the tty
  bool cleared = false;
  for (int tries = 0; tries < 200 && !cleared; ++tries) {
    const int probe = open(sim.Link().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (probe >= 0) {
      cleared = !Exclusive(probe);
      close(probe);
    }
    if (!cleared) usleep(10000);
  }
  EXPECT_TRUE(cleared) << "the flag of a client that went stayed on the port";
}

}  // namespace
