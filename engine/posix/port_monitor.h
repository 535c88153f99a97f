#pragma once
// Wakes a front end when a serial port may have come or gone: tty events of
// udev (raw kernel events where no udev daemon runs), changes in the
// simulators' port folder and the end of a simulator named there (SIGKILL
// leaves its link, and no event of the folder tells). It says only "look
// again"; the caller enumerates the ports itself. One descriptor stands for
// all of it, for a caller with an event loop of its own.
#include <map>
#include <string>

struct udev;
struct udev_monitor;

namespace engine {

// Whether a udev event of `subsystem` with `action` adds or removes a port.
bool IsPortChange(const std::string& action, const std::string& subsystem);

// What the events taken said: a port device came or went (udev), or the
// simulators' folder changed or a simulator named there ended.
struct TPortEvents {
  bool devices = false;
  bool simulators = false;
  bool Any() const { return devices || simulators; }
};

class TPortMonitor {
 public:
  // Watches `simDir` (or, until it exists, its parent) and udev's tty events.
  explicit TPortMonitor(std::string simDir);
  ~TPortMonitor();
  TPortMonitor(const TPortMonitor&) = delete;
  TPortMonitor& operator=(const TPortMonitor&) = delete;

  // Readable when an event may be waiting: hand it to an event loop, and call
  // TakeEvents when it is. -1 when nothing can be watched.
  int Fd() const { return epoll_; }

  // Consumes every pending event without waiting.
  TPortEvents TakeEvents();

  // Waits up to `timeoutMs` for an event; true when one came (all pending
  // events are consumed), and after every wait when USB ports cannot be
  // watched (no udev monitor, no inotify): the caller then looks again on
  // its timer, as it must.
  bool Wait(int timeoutMs);

  // Whether ports can come or go unannounced.
  bool Blind() const { return monitor_ == nullptr || inotify_ < 0 || epoll_ < 0; }

 private:
  void WatchSimDir();
  void WatchSimulators();
  void Watch(int fd);

  std::string simDir_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int epoll_ = -1;
  int inotify_ = -1;
  int dirWatch_ = -1;
  int parentWatch_ = -1;
  std::map<int, int> simulators_;  // pid named by a link in simDir_ -> its pidfd (-1: gone already)
};

}  // namespace engine
