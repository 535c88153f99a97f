#pragma once
// Read-only scans of a /proc tree (the root is a parameter so tests can use
// a fake one).
#include <sys/types.h>

#include <string>
#include <vector>

namespace engine {

// The first line of a small text file (a /proc or /sys entry); empty when unreadable.
std::string ReadFirstLine(const std::string& file);

struct TProcessInfo {
  int pid;
  std::string comm;
};

// Processes with a descriptor on the device (by link text or by device
// number). `unreadable` counts processes whose descriptors we may not see.
std::vector<TProcessInfo> FindDeviceHolders(const std::string& proc, const std::string& device_path,
                                            dev_t rdev, int& unreadable);

// True when process `pid` holds the master side of pseudo-terminal number
// `ptyIndex` (/dev/pts/<ptyIndex>): the program that serves that port.
bool ServesPty(const std::string& proc, int pid, int ptyIndex);

// Processes whose controlling terminal is the device `rdev` (field tty_nr of
// their stat), at most one per session: the sessions that terminal belongs to.
std::vector<TProcessInfo> FindTerminalSessions(const std::string& proc, dev_t rdev);

// The device of a tty_nr field of /proc/<pid>/stat.
dev_t TtyNrDevice(unsigned long long ttyNr);

// Holders of a flock on the inode (st_dev, st_ino of the device node).
std::vector<TProcessInfo> FindFlockHolders(const std::string& proc, dev_t fs_dev, ino_t ino);

// Processes whose command name is `comm`.
std::vector<TProcessInfo> FindRunning(const std::string& proc, const std::string& comm);

// The tty driver serving a character device, from <proc>/tty/drivers.
struct TTtyDriver {
  bool readable = false;  // the driver table could be read
  bool found = false;
  std::string name;
  std::string type;  // e.g. "serial", "pty:slave"
};
TTtyDriver FindTtyDriver(const std::string& proc, dev_t rdev);

}  // namespace engine
