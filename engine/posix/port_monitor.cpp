#include "engine/posix/port_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

namespace engine {

TPortMonitor::TPortMonitor(std::string simDir) : simDir_(std::move(simDir)) {
  udev_ = udev_new();
  if (udev_) {
    const char* group = access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
    monitor_ = udev_monitor_new_from_netlink(udev_, group);
    if (monitor_) {
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr);
      if (udev_monitor_enable_receiving(monitor_) < 0) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
      }
    }
  }
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  WatchSimDir();
}

TPortMonitor::~TPortMonitor() {
  if (inotify_ >= 0) close(inotify_);
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

void TPortMonitor::WatchSimDir() {
  if (inotify_ < 0) return;
  constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF;
  // The folder appears with the first simulator: watch its parent until then.
  if (parentWatch_ < 0)
    parentWatch_ = inotify_add_watch(inotify_, std::filesystem::path(simDir_).parent_path().c_str(), kMask);
  if (dirWatch_ < 0) dirWatch_ = inotify_add_watch(inotify_, simDir_.c_str(), kMask);
}

bool TPortMonitor::Wait(int timeoutMs) {
  pollfd fds[2] = {{inotify_, POLLIN, 0}, {monitor_ ? udev_monitor_get_fd(monitor_) : -1, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return false;
  bool event = false;
  if (fds[0].revents & POLLIN) {
    alignas(inotify_event) char buf[4096];
    while (read(inotify_, buf, sizeof buf) > 0) event = true;
    // The folder may have been created or removed meanwhile.
    std::error_code ec;
    if (dirWatch_ >= 0 && !std::filesystem::exists(simDir_, ec)) {
      inotify_rm_watch(inotify_, dirWatch_);
      dirWatch_ = -1;
    }
    WatchSimDir();
  }
  if (fds[1].revents & POLLIN) {
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
      udev_device_unref(dev);
      event = true;
    }
  }
  return event;
}

}  // namespace engine
