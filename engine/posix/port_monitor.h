#pragma once
// Wakes a front end without an event loop when a serial port may have come
// or gone: tty events of udev (raw kernel events where no udev daemon runs)
// and changes in the simulators' port folder. It says only "look again";
// the caller enumerates the ports itself.
#include <string>

struct udev;
struct udev_monitor;

namespace engine {

class TPortMonitor {
 public:
  // Watches `simDir` (or, until it exists, its parent) and udev's tty events.
  explicit TPortMonitor(std::string simDir);
  ~TPortMonitor();
  TPortMonitor(const TPortMonitor&) = delete;
  TPortMonitor& operator=(const TPortMonitor&) = delete;

  // Waits up to `timeoutMs` for an event; true when one came (all pending
  // events are consumed). A false return may still hide a change that no
  // event announced, so callers enumerate on a timer as well.
  bool Wait(int timeoutMs);

 private:
  void WatchSimDir();

  std::string simDir_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int inotify_ = -1;
  int dirWatch_ = -1;
  int parentWatch_ = -1;
};

}  // namespace engine
