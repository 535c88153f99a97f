// The port is opened only when its name is a serial device this program may
// use; and what an open changes on the device is undone on close, no more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/posix/port_enumeration.h"
#include "engine/posix/port_kind.h"
#include "engine/serial_port.h"
#include "tests/port/pty_device.h"
#include "tests/support/pty_holder.h"

namespace {

namespace fs = std::filesystem;

class TTempDir {
 public:
  TTempDir() {
    char pattern[] = "/tmp/port-kind-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TTempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Real paths of every kind. Each refusal comes from the name alone: a FIFO
// would block an open, /dev/watchdog-like devices act on one.
TEST(PortKind, OnlySerialDevicesThatAreNotOurOwnTerminal) {
  TTempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string regular = dir / "regular";
  std::ofstream(regular) << "not a port";
  TPtyDevice pty;
  const std::string link = dir / "link-to-pty";
  fs::create_symlink(pty.SlavePath(), link);

  const struct {
    std::string path;
    const char* says;  // empty: accepted
  } cases[] = {
      {pty.SlavePath(), ""},
      {link, ""},
      {"/dev/null", "outside the tty subsystem"},
      {"/dev/zero", "outside the tty subsystem"},
      {regular, "not a character device"},
      {fifo, "not a character device"},
      {dir / "missing", "No such file"},
      {"/dev/tty", "console or terminal"},
      {"/dev/console", "console or terminal"},
      {"/dev/ptmx", "console or terminal"},
      {"/dev/tty0", "console or terminal"},
      {"/dev/tty1", "console or terminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.path.rfind("/dev/tty", 0) == 0 && c.path != "/dev/tty" && !fs::exists(c.path)) continue;
    std::string error;
    const bool ok = engine::CheckPortKind(c.path, error);
    if (*c.says == '\0') {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      // OpenComPort refuses it for the same reason.
      std::string openError;
      EXPECT_EQ(engine::OpenComPort(c.path, 9600, openError), nullptr);
      EXPECT_EQ(openError, error);
    }
  }
}

// The terminal a technician typed the command in: frames would land on the
// screen and the terminal would be left raw. A child with the pty as its
// controlling terminal must refuse it, and leave its settings alone.
TEST(PortKind, ControllingTerminalIsRefused) {
  TPtyDevice pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.Master(), &before), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (setsid() < 0) _exit(10);
    const int fd = open(pty.SlavePath().c_str(), O_RDWR);  // becomes the controlling terminal
    if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(11);
    std::string error;
    if (engine::CheckPortKind(pty.SlavePath(), error)) _exit(12);
    if (error.find("terminal this program runs in") == std::string::npos) _exit(13);
    if (engine::OpenComPort(pty.SlavePath(), 9600, error) != nullptr) _exit(14);
    // /dev/tty names the same terminal.
    if (engine::CheckPortKind("/dev/tty", error)) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.Master(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// A port on the standard output is the user's terminal as well.
TEST(PortKind, TerminalOnAStandardDescriptorIsRefused) {
  TPtyDevice pty;
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || dup2(fd, 2) != 2) _exit(10);
    std::string error;
    _exit(engine::CheckPortKind(pty.SlavePath(), error) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PortRelease, LineSettingsAreRestoredOnClose) {
  TPtyDevice pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.Master(), &before), 0);
  ASSERT_NE(before.c_lflag & ECHO, 0u) << "a fresh pty echoes";
  {
    std::string error;
    auto port = engine::OpenComPort(pty.SlavePath(), 9600, error);
    ASSERT_NE(port, nullptr) << error;
    termios during{};
    ASSERT_EQ(tcgetattr(pty.Master(), &during), 0);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.Master(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

// The exclusive-use flag belongs to whoever set it: a second instance that
// fails to get the port, or an instance that found the flag already set,
// must leave it as it was.
TEST(PortRelease, ExclusiveFlagIsClearedOnlyByTheOpenThatSetIt) {
  TPtyDevice pty;
  const int probe = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  auto exclusive = [probe] {
    int on = -1;
    EXPECT_EQ(ioctl(probe, TIOCGEXCL, &on), 0);
    return on != 0;
  };
  std::string error;
  {
    auto first = engine::OpenComPort(pty.SlavePath(), 9600, error);
    ASSERT_NE(first, nullptr) << error;
    ASSERT_TRUE(exclusive());
    // Root ignores TIOCEXCL, so the second open gets as far as the lock.
    EXPECT_EQ(engine::OpenComPort(pty.SlavePath(), 9600, error), nullptr);
    EXPECT_TRUE(exclusive()) << "the failed second open cleared the first one's flag";
  }
  EXPECT_FALSE(exclusive()) << "the first open set the flag and clears it on close";

  // Someone else's flag: set before this program opens the port (as root).
  ASSERT_EQ(ioctl(probe, TIOCEXCL), 0);
  if (geteuid() == 0) {
    auto port = engine::OpenComPort(pty.SlavePath(), 9600, error);
    ASSERT_NE(port, nullptr) << error;
    port.reset();
    EXPECT_TRUE(exclusive());
  }
  close(probe);
}

}  // namespace

namespace {

// The simulator folder in a shared /tmp: only a folder of this user that
// nobody else can write to is listed from, and only its links to ptys.
TEST(SimPorts, TrustOnlyOwnPrivateFolderAndLinksToPtys) {
  TTempDir tmp;
  testsupport::TPtyHolder sim("tarvo-sim");
  testsupport::TPtyHolder sim2("tarvo-sim");
  const std::string a = "tarvo-sim-" + std::to_string(sim.Pid());
  const std::string b = "tarvo-sim-" + std::to_string(sim2.Pid()) + "-2";
  const std::string regular = tmp / "regular";
  std::ofstream(regular) << "x";
  auto makeFolder = [&](const std::string& name, mode_t mode) {
    const std::string dir = tmp / name;
    fs::create_directory(dir);
    EXPECT_EQ(chmod(dir.c_str(), mode), 0);
    fs::create_symlink(sim2.SlavePath(), dir + "/" + b);
    fs::create_symlink(sim.SlavePath(), dir + "/" + a);
    fs::create_symlink("/dev/null", dir + "/null");
    fs::create_symlink("/dev/tty", dir + "/tty");
    fs::create_symlink(regular, dir + "/file");
    fs::create_symlink(tmp / "gone", dir + "/dead");
    std::ofstream(dir + "/notes") << "x";
    return dir;
  };
  const std::string good = makeFolder("good", 0700);
  std::vector<std::string> both{good + "/" + a, good + "/" + b};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(engine::SimPorts(good), both);

  const std::string open = makeFolder("open", 0755);
  const std::string sticky = makeFolder("sticky", 01777);
  const std::string linked = tmp / "linked";
  fs::create_directory_symlink(good, linked);
  const struct {
    const char* name;
    std::string dir;
  } refused[] = {{"readable by others", open}, {"writable by all", sticky}, {"a link to a folder", linked},
                 {"missing", tmp / "missing"}};
  for (const auto& c : refused) EXPECT_TRUE(engine::SimPorts(c.dir).empty()) << c.name;

  if (geteuid() == 0) {  // a folder of another user
    const std::string theirs = makeFolder("theirs", 0700);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(engine::SimPorts(theirs).empty());
  }
}

TEST(SimPorts, FolderFollowsAnAbsoluteRuntimeDirOnly) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved ? saved : "";
  const std::string fallback = "/tmp/tarvo-sim-" + std::to_string(getuid());
  const struct {
    const char* value;  // nullptr: unset
    std::string folder;
  } cases[] = {
      {"/run/user/1234", "/run/user/1234/tarvo-sim"},
      {"run/user/1234", fallback},  // relative: ignored, as the XDG rules say
      {"", fallback},
      {nullptr, fallback},
  };
  for (const auto& c : cases) {
    if (c.value) setenv("XDG_RUNTIME_DIR", c.value, 1);
    else unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(engine::SimPortDir(), c.folder) << (c.value ? c.value : "(unset)");
  }
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

// A simulator killed with SIGKILL leaves its link; the kernel gives its pty
// to the next terminal. Only a link whose named simulator runs and holds
// that very pty's master is a simulated logger.
TEST(SimPorts, OnlyLinksOfARunningSimulatorHoldingThePty) {
  testsupport::TPtyHolder sim("tarvo-sim");
  testsupport::TPtyHolder other("tarvo-sim");  // a simulator serving another pty
  testsupport::TPtyHolder shell("bash");       // a live process that is no simulator
  testsupport::TPtyHolder killed("tarvo-sim");
  killed.Kill();  // its pty lives on, held by the test as a terminal would hold it
  const std::string pid = std::to_string(sim.Pid());
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::vector<std::string> listed;
  } cases[] = {
      {"its own link", {{"tarvo-sim-" + pid, sim.SlavePath()}}, {"tarvo-sim-" + pid}},
      {"one of several loggers", {{"tarvo-sim-" + pid + "-3", sim.SlavePath()}}, {"tarvo-sim-" + pid + "-3"}},
      {"two links to one pty: offered once",
       {{"tarvo-sim-" + pid + "-b", sim.SlavePath()}, {"tarvo-sim-" + pid + "-a", sim.SlavePath()}},
       {"tarvo-sim-" + pid + "-a"}},
      {"killed, pty taken by a terminal", {{"tarvo-sim-" + std::to_string(killed.Pid()), killed.SlavePath()}}, {}},
      {"pid of a process that is no simulator", {{"tarvo-sim-" + std::to_string(shell.Pid()), shell.SlavePath()}},
       {}},
      {"a pty the named simulator does not hold", {{"tarvo-sim-" + pid, other.SlavePath()}}, {}},
      {"no pid in the name", {{"a-sim", sim.SlavePath()}}, {}},
      {"pid followed by other text", {{"tarvo-sim-" + pid + "x", sim.SlavePath()}}, {}},
      {"pid 0", {{"tarvo-sim-0", sim.SlavePath()}}, {}},
  };
  for (const auto& c : cases) {
    TTempDir tmp;
    const std::string dir = tmp / "sims";
    fs::create_directory(dir);
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    for (const auto& [name, target] : c.links) fs::create_symlink(target, dir + "/" + name);
    std::vector<std::string> expected;
    for (const auto& name : c.listed) expected.push_back(dir + "/" + name);
    EXPECT_EQ(engine::SimPorts(dir), expected) << c.name;
  }
}

}  // namespace
