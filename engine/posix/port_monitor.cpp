#include "engine/posix/port_monitor.h"

#include <dirent.h>
#include <libudev.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "engine/posix/sim_link_check.h"

namespace engine {

bool IsPortChange(const std::string& action, const std::string& subsystem) {
  return subsystem == "tty" && (action == "add" || action == "remove");
}

TPortMonitor::TPortMonitor(std::string simDir) : simDir_(std::move(simDir)) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  udev_ = udev_new();
  if (udev_) {
    // Without a udev daemon nothing arrives on the "udev" group; take the raw kernel events instead.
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
  if (monitor_) Watch(udev_monitor_get_fd(monitor_));
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  Watch(inotify_);
  WatchSimDir();
  WatchSimulators();
}

TPortMonitor::~TPortMonitor() {
  for (const auto& [pid, fd] : simulators_)
    if (fd >= 0) close(fd);
  if (inotify_ >= 0) close(inotify_);
  if (epoll_ >= 0) close(epoll_);
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

void TPortMonitor::Watch(int fd) {
  if (epoll_ < 0 || fd < 0) return;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = fd;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
}

void TPortMonitor::WatchSimDir() {
  if (inotify_ < 0) return;
  constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF;
  // The folder appears with the first simulator: watch its parent until then.
  if (parentWatch_ < 0)
    parentWatch_ = inotify_add_watch(inotify_, std::filesystem::path(simDir_).parent_path().c_str(), kMask);
  if (dirWatch_ < 0) dirWatch_ = inotify_add_watch(inotify_, simDir_.c_str(), kMask);
}

void TPortMonitor::WatchSimulators() {
  // The names alone (one read of the folder): the pid is part of a simulator's link name.
  std::set<int> named;
  if (DIR* dir = opendir(simDir_.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (const int pid = SimulatorPidOf(entry->d_name); pid > 0) named.insert(pid);
    closedir(dir);
  }
  for (auto it = simulators_.begin(); it != simulators_.end();) {
    if (named.count(it->first)) {
      ++it;
      continue;
    }
    if (it->second >= 0) close(it->second);  // leaves the epoll set with its last descriptor
    it = simulators_.erase(it);
  }
  for (const int pid : named) {
    if (simulators_.count(pid)) continue;
    // Readable once that process has ended; fails (-1) when it has already.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    simulators_[pid] = fd;
    Watch(fd);
  }
}

TPortEvents TPortMonitor::TakeEvents() {
  TPortEvents events;
  if (inotify_ >= 0) {
    // In the parent only the folder itself counts: /tmp or the runtime folder see other files all day.
    const std::string folderName = std::filesystem::path(simDir_).filename().string();
    alignas(inotify_event) char buf[4096];
    ssize_t n = 0;
    while ((n = read(inotify_, buf, sizeof buf)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->wd != parentWatch_ || (e->len > 0 && folderName == e->name)) events.simulators = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    if (events.simulators) {
      // The folder may have been created or removed meanwhile.
      std::error_code ec;
      if (dirWatch_ >= 0 && !std::filesystem::exists(simDir_, ec)) {
        inotify_rm_watch(inotify_, dirWatch_);
        dirWatch_ = -1;
      }
      WatchSimDir();
      WatchSimulators();
    }
  }
  if (monitor_) {
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
      const char* action = udev_device_get_action(dev);
      const char* subsystem = udev_device_get_subsystem(dev);
      if (action && subsystem && IsPortChange(action, subsystem)) events.devices = true;
      udev_device_unref(dev);
    }
  }
  for (auto& [pid, fd] : simulators_) {
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || poll(&p, 1, 0) != 1) continue;
    close(fd);  // ended: its link, if left behind, no longer counts
    fd = -1;
    events.simulators = true;
  }
  return events;
}

bool TPortMonitor::Wait(int timeoutMs) {
  if (epoll_ >= 0) {
    epoll_event events[8];
    if (epoll_wait(epoll_, events, 8, timeoutMs) > 0 && TakeEvents().Any()) return true;
  } else {
    poll(nullptr, 0, timeoutMs);
  }
  return Blind();
}

}  // namespace engine
