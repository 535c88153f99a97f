/*
 * Decides from metadata alone whether a path may be used as a serial port, so that no device is
 * opened just to find out. CheckPortKind runs a series of refusals, from the file type through the
 * tty subsystem and consoles to terminals in use, and the first that applies supplies the error
 * text. The helpers read /sys, /proc and the file system type, and devices are compared by number,
 * so several names for one device are treated alike.
 */
#include "engine/posix/port_kind.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "engine/posix/port_path.h"
#include "engine/posix/proc_scan.h"

namespace engine {
namespace {

constexpr long kDevptsMagic = 0x1cd1;
constexpr unsigned kTtyAuxMajor = 5;      // /dev/tty, /dev/console, /dev/ptmx, ttyprintk
constexpr unsigned kVirtualConsoleMajor = 4;  // tty0..63 (ttyS* start at minor 64)
constexpr unsigned kVirtualConsoleMinors = 64;

// The subsystem link of a tty ends in "/tty"; the slash is part of the comparison so that a longer
// name with the same ending does not match. readlink() adds no terminator, hence the string is
// built from the returned length.
bool InTtySubsystem(dev_t rdev) {
  const std::string link = "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) +
                           "/subsystem";
  char target[512];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string t(target, static_cast<size_t>(n));
  return t.size() >= 4 && t.compare(t.size() - 4, 4, "/tty") == 0;
}

bool OnDevpts(const std::string& path) {
  struct statfs fs{};
  return statfs(path.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == kDevptsMagic;
}

// The controlling terminal from /proc (field 7 of stat), without opening /dev/tty.
bool ControllingTerminal(dev_t& rdev) {
  std::ifstream in("/proc/self/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  // The command name (field 2) may hold spaces and parentheses: start after the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  long long ttyNr = 0;
  // The kernel reports 0 for a process without a controlling terminal, which counts as a failure
  // here and leaves rdev untouched.
  if (!(fields >> state >> ppid >> pgrp >> session >> ttyNr) || ttyNr == 0) return false;
  rdev = TtyNrDevice(static_cast<unsigned long long>(ttyNr));
  return true;
}

// Devices the kernel writes its messages to (e.g. ttyS0 on a serial console).
bool IsKernelConsole(dev_t rdev) {
  std::ifstream in("/sys/class/tty/console/active");
  std::string name;
  // The file can list several consoles separated by spaces, so each name is tried.
  while (in >> name) {
    struct stat st{};
    if (stat(("/dev/" + name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) return true;
  }
  return false;
}

}  // namespace

// stat() and statfs() both follow links, so a link that leads to a pseudo-terminal counts as one.
bool IsPseudoTerminal(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && OnDevpts(path);
}

// On true the error is empty; on false it holds the whole message for the user.
bool CheckPortKind(const std::string& path, std::string& error) {
  error.clear();
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    const int err = errno;
    error = "cannot open " + path + ": " + ErrnoText(err);
    return false;
  }
  if (!S_ISCHR(st.st_mode)) {
    error = path + ": not a serial port (not a character device)";
    return false;
  }
  const dev_t rdev = st.st_rdev;
  // Pseudo-terminal slaves have no such entry in sysfs, so being on devpts is accepted in its
  // place.
  if (!OnDevpts(path) && !InTtySubsystem(rdev)) {
    error = path + ": not a serial port (a character device outside the tty subsystem); it was not opened";
    return false;
  }
  // Major 4 is shared: 4:1 is the virtual console tty1 and is refused, while 4:64 is ttyS0 and
  // passes unless the kernel uses it as a console.
  const bool consoleDevice = major(rdev) == kTtyAuxMajor ||
                             (major(rdev) == kVirtualConsoleMajor && minor(rdev) < kVirtualConsoleMinors) ||
                             IsKernelConsole(rdev);
  if (consoleDevice) {
    error = path + ": a console or terminal device, not a serial port; it was not opened";
    return false;
  }
  dev_t own{};
  bool ownTerminal = ControllingTerminal(own) && own == rdev;
  // Standard input, output and error are compared as well, because a process may be attached to a
  // terminal that is not its controlling one, for example after setsid.
  for (int fd = 0; fd <= 2 && !ownTerminal; ++fd) {
    struct stat fst{};
    ownTerminal = isatty(fd) == 1 && fstat(fd, &fst) == 0 && S_ISCHR(fst.st_mode) && fst.st_rdev == rdev;
  }
  if (ownTerminal) {
    error = path + ": the terminal this program runs in, not a serial port; it was not opened";
    return false;
  }
  // Someone's shell or program runs in it (a terminal window, an ssh login):
  // frames would land on that screen and leave it raw.
  if (const auto sessions = FindTerminalSessions("/proc", rdev); !sessions.empty()) {
    error = path + ": a terminal in use (the controlling terminal of pid " + std::to_string(sessions[0].pid) + " " +
            sessions[0].comm + "), not a serial port; it was not opened";
    return false;
  }
  return true;
}

}  // namespace engine
