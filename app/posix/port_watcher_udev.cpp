#include <libudev.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include "app/port_watcher.h"
#include "app/posix/port_list_posix.h"

namespace app {

class TPortWatcher::TImpl {
 public:
  explicit TImpl(TPortWatcher& owner) : owner_(owner) {
    StartUdevMonitor();
    simPorts_ = SimPorts(SimPortDir());
    QObject::connect(&simWatcher_, &QFileSystemWatcher::directoryChanged, &owner_, [this] { OnSimDirChanged(); });
    WatchSimDir();
  }

  ~TImpl() {
    delete notifier_;
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
  }

 private:
  void StartUdevMonitor() {
    udev_ = udev_new();
    if (!udev_) return;
    // Without a udev daemon nothing arrives on the "udev" group; take the raw
    // kernel events instead.
    const char* group = access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
    monitor_ = udev_monitor_new_from_netlink(udev_, group);
    if (!monitor_) return;
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr);
    if (udev_monitor_enable_receiving(monitor_) < 0) {
      udev_monitor_unref(monitor_);
      monitor_ = nullptr;
      return;
    }
    notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, &owner_, [this] { OnUdevReadable(); });
  }

  void OnUdevReadable() {
    bool changed = false;
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
      const char* action = udev_device_get_action(dev);
      const char* subsystem = udev_device_get_subsystem(dev);
      if (action && subsystem && IsPortChange(action, subsystem)) changed = true;
      udev_device_unref(dev);
    }
    if (changed) emit owner_.PortsChanged();
  }

  void WatchSimDir() {
    // The folder appears with the first simulator: watch its parent until then.
    const QString dir = SimPortDir();
    const QString parent = QFileInfo(dir).absolutePath();
    if (QFileInfo::exists(parent) && !simWatcher_.directories().contains(parent)) simWatcher_.addPath(parent);
    if (QFileInfo::exists(dir) && !simWatcher_.directories().contains(dir)) simWatcher_.addPath(dir);
  }

  void OnSimDirChanged() {
    WatchSimDir();
    // Only a changed set of ports counts; other files come and go in the parent.
    QStringList now = SimPorts(SimPortDir());
    if (now == simPorts_) return;
    simPorts_ = std::move(now);
    emit owner_.PortsChanged();
  }

  TPortWatcher& owner_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  QFileSystemWatcher simWatcher_;
  QStringList simPorts_;
};

TPortWatcher::TPortWatcher(QObject* parent) : QObject(parent), impl_(std::make_unique<TImpl>(*this)) {}

TPortWatcher::~TPortWatcher() = default;

}  // namespace app
