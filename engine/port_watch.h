#pragma once
// For a front end without an event loop that waits for loggers to be
// plugged in: the ports worth watching and a wait that ends early when one
// may have come or gone. Linux listens to udev, the simulators' folder and
// the simulators' ends, so an idle station lists nothing; Windows has none
// of these and says "look again" after each wait (its list is one registry key).
#include <memory>
#include <string>
#include <vector>

namespace engine {

// USB serial ports and the links of simulators in `simDir` (empty: the
// simulators' default folder; Windows has no simulators).
std::vector<std::string> WatchedPorts(const std::string& simDir);

class TPortWatch {
 public:
  explicit TPortWatch(const std::string& simDir);
  ~TPortWatch();
  TPortWatch(const TPortWatch&) = delete;
  TPortWatch& operator=(const TPortWatch&) = delete;

  // Waits up to `timeoutMs`; true when a port may have changed, and the
  // caller enumerates. A false return means nothing announced a change;
  // callers still enumerate now and then (every 30 s), for an event the
  // system dropped.
  bool Wait(int timeoutMs);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace engine
