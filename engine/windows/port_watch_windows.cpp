#include <chrono>
#include <thread>

#include "engine/port_list.h"
#include "engine/port_watch.h"

namespace engine {

std::vector<std::string> WatchedPorts(const std::string&) { return SystemPorts(); }

// No notification is listened to: the caller's list is read again after
// every wait, which is cheap (one registry key).
struct TPortWatch::TImpl {};

TPortWatch::TPortWatch(const std::string&) : impl_(std::make_unique<TImpl>()) {}
TPortWatch::~TPortWatch() = default;

bool TPortWatch::Wait(int timeoutMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  return true;
}

}  // namespace engine
