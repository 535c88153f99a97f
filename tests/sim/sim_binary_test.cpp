// The real tarvo-sim on a pseudo-terminal, opened as the tool opens a port.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "engine/frame.h"
#include "sim/device_model.h"

extern char** environ;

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
  char dir[] = "/tmp/sim-binary-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/port";
  const std::string stats = std::string(dir) + "/stats.txt";

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string path = TARVO_SIM_PATH;
  std::vector<std::string> args = {path, "--link", link, "--class", "26118", "--stats", stats};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  const std::string ready = ReadSome(out[0], 4096, 10000, true);
  EXPECT_EQ(ready, "ready " + link + "\n");

  const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << strerror(errno);
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  cfmakeraw(&tio);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
  const sim::TFrame identify = sim::Sealed({0x81, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(write(fd, identify.data(), identify.size()), 8);
  const std::string reply = ReadSome(fd, 8, 2000, false);
  ASSERT_EQ(reply.size(), 8u);
  const auto* r = reinterpret_cast<const uint8_t*>(reply.data());
  EXPECT_EQ(engine::Crc8(r, 7), r[7]);
  EXPECT_EQ(engine::MakeWord(r[2], r[3]), 26118);
  EXPECT_EQ(engine::MakeWord(r[4], r[5]), 0x0203);
  close(fd);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(out[0]);

  struct stat st{};
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link outlived the simulator";
  std::ifstream in(stats);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("frames_received=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("replies_sent=1\n"), std::string::npos) << text;
  unlink(stats.c_str());
  rmdir(dir);
}

}  // namespace
