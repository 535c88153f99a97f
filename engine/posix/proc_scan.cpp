/*
 * Answers questions about processes and terminals by reading a proc tree: who has a device open,
 * who serves a pseudo-terminal, which sessions a terminal belongs to, who holds a flock. The
 * functions share no state; searches over all processes walk the numeric folders through one
 * helper, while the lock and driver lookups read a single table. Processes may end during a scan,
 * so entries that cannot be read are passed over and a result is only a snapshot.
 */
#include "engine/posix/proc_scan.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace engine {

std::string ReadFirstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

namespace {

namespace fs = std::filesystem;

std::string CommOf(const std::string& proc, int pid) {
  return ReadFirstLine(fs::path(proc) / std::to_string(pid) / "comm");
}

// Calls f(pid, dir) for every numeric entry of the proc root.
template <class F>
void ForEachPid(const std::string& proc, F f) {
  std::error_code ec;
  // An error while walking ends the loop quietly, so the caller keeps the processes seen up to
  // then.
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    f(static_cast<int>(std::strtol(name.c_str(), nullptr, 10)), it->path());
  }
}

}  // namespace

std::vector<TProcessInfo> FindDeviceHolders(const std::string& proc, const std::string& device_path,
                                            dev_t rdev, int& unreadable) {
  std::vector<TProcessInfo> holders;
  unreadable = 0;
  ForEachPid(proc, [&](int pid, const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir / "fd", ec);
    if (ec) {
      ++unreadable;  // another user's process, or gone meanwhile
      return;
    }
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code lec;
      const std::string target = fs::read_symlink(it->path(), lec).string();
      if (lec) continue;
      bool match = target == device_path;
      struct stat st{};
      // The link text differs when the device was opened under another name, so the device numbers
      // are compared; stat goes through the link to the open file. Sockets and pipes read like
      // "socket:[123]" and are left out by the test for a leading slash.
      if (!match && !target.empty() && target[0] == '/' && stat(it->path().c_str(), &st) == 0)
        match = S_ISCHR(st.st_mode) && st.st_rdev == rdev;
      if (match) {
        holders.push_back({pid, CommOf(proc, pid)});
        // One match is enough: a process with several descriptors on the device is listed once.
        return;
      }
    }
  });
  return holders;
}

bool ServesPty(const std::string& proc, int pid, int ptyIndex) {
  const fs::path dir = fs::path(proc) / std::to_string(pid);
  std::error_code ec;
  for (fs::directory_iterator it(dir / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code lec;
    const std::string target = fs::read_symlink(it->path(), lec).string();
    if (lec || (target != "/dev/ptmx" && target != "/dev/pts/ptmx")) continue;
    // The master's fdinfo names the pseudo-terminal it serves.
    std::ifstream info(dir / "fdinfo" / it->path().filename());
    std::string line;
    while (std::getline(info, line)) {
      // The prefix is 10 characters long and strtol skips the blanks after it, so "tty-index: 3"
      // gives 3.
      if (line.rfind("tty-index:", 0) == 0 &&
          std::strtol(line.c_str() + 10, nullptr, 10) == ptyIndex)
        return true;
    }
  }
  return false;
}

dev_t TtyNrDevice(unsigned long long ttyNr) {
  // The major number sits in bits 8 to 19, the minor in bits 0 to 7 and 20 to 31. For 0x10882C the
  // major is 0x88 (136) and the minor 0x2C | 0x100, which is 300.
  const unsigned maj = (ttyNr >> 8) & 0xFFF;
  const unsigned min = static_cast<unsigned>((ttyNr & 0xFF) | ((ttyNr >> 12) & 0xFFF00));
  return makedev(maj, min);
}

std::vector<TProcessInfo> FindTerminalSessions(const std::string& proc, dev_t rdev) {
  std::vector<TProcessInfo> found;
  std::set<long> sessions;
  ForEachPid(proc, [&](int pid, const fs::path& dir) {
    const std::string text = ReadFirstLine(dir / "stat");
    // The command name (field 2) may hold spaces and parentheses: start after the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    long long ttyNr = 0;
    if (!(fields >> state >> ppid >> pgrp >> session >> ttyNr) || ttyNr == 0) return;
    // A session is recorded only once the device matches; the first process met stands for it and
    // need not be its leader.
    if (TtyNrDevice(static_cast<unsigned long long>(ttyNr)) == rdev && sessions.insert(session).second)
      found.push_back({pid, CommOf(proc, pid)});
  });
  return found;
}

std::vector<TProcessInfo> FindFlockHolders(const std::string& proc, dev_t fs_dev, ino_t ino) {
  // Lines look like "3: FLOCK  ADVISORY  WRITE 1234 00:05:6 0 EOF"; waiting
  // requests carry an extra "->" after the number.
  std::vector<TProcessInfo> holders;
  std::ifstream in(fs::path(proc) / "locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string index, kind, advisory, mode, where;
    int pid = 0;
    words >> index >> kind;
    // Tested before the other words are read, since the arrow shifts them all by one.
    if (kind == "->") continue;  // waiting, not holding
    words >> advisory >> mode >> pid >> where;
    if (!words || kind != "FLOCK") continue;
    unsigned maj = 0, min = 0;
    unsigned long long inode = 0;
    // The device numbers are hexadecimal and the inode is decimal: "08:10:42" is major 8, minor
    // 16, inode 42.
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &maj, &min, &inode) != 3) continue;
    if (maj == major(fs_dev) && min == minor(fs_dev) && inode == ino)
      holders.push_back({pid, CommOf(proc, pid)});
  }
  return holders;
}

std::vector<TProcessInfo> FindRunning(const std::string& proc, const std::string& comm) {
  std::vector<TProcessInfo> found;
  ForEachPid(proc, [&](int pid, const fs::path& dir) {
    // The kernel keeps at most 15 characters of a process's command name, so a longer `comm`
    // matches nothing.
    if (ReadFirstLine(dir / "comm") == comm) found.push_back({pid, comm});
  });
  return found;
}

TTtyDriver FindTtyDriver(const std::string& proc, dev_t rdev) {
  // "usbserial  /dev/ttyUSB  188 0-511 serial": name, node, major, minors, type.
  TTtyDriver result;
  std::ifstream in(fs::path(proc) / "tty" / "drivers");
  if (!in) return result;
  result.readable = true;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, node, minors, type;
    unsigned maj = 0;
    if (!(words >> name >> node >> maj >> minors >> type)) continue;
    unsigned lo = 0, hi = 0;
    const int n = std::sscanf(minors.c_str(), "%u-%u", &lo, &hi);
    if (n < 1) continue;
    // A driver with a single minor has no dash: "0" gives lo = hi = 0, while "0-511" includes both
    // ends.
    if (n == 1) hi = lo;
    if (maj == major(rdev) && minor(rdev) >= lo && minor(rdev) <= hi) {
      result.found = true;
      result.name = name;
      result.type = type;
      return result;
    }
  }
  return result;
}

}  // namespace engine
