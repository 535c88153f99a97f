/*
 * Lists the USB and simulator ports and hides the monitor that waits for changes behind a pointer,
 * so the public class needs none of its types.
 */
#include "engine/port_watch.h"

#include "engine/posix/port_enumeration.h"
#include "engine/posix/port_monitor.h"

namespace engine {
namespace {

// The list and the monitor both resolve an empty folder here and so look at the same one.
std::string SimDirOr(const std::string& simDir) { return simDir.empty() ? SimPortDir() : simDir; }

}  // namespace

std::vector<std::string> WatchedPorts(const std::string& simDir) {
  std::vector<std::string> ports = KeepUsbPorts(EnumerateTtys());
  for (auto& p : SimPorts(SimDirOr(simDir))) ports.push_back(std::move(p));
  return ports;
}

struct TPortWatch::TImpl {
  explicit TImpl(const std::string& simDir) : monitor(simDir) {}
  TPortMonitor monitor;
};

TPortWatch::TPortWatch(const std::string& simDir) : impl_(std::make_unique<TImpl>(SimDirOr(simDir))) {}
TPortWatch::~TPortWatch() = default;

bool TPortWatch::Wait(int timeoutMs) { return impl_->monitor.Wait(timeoutMs); }

}  // namespace engine
