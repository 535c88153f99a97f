#include <QSocketNotifier>

#include "app/port_watcher.h"
#include "app/posix/port_list_posix.h"
#include "engine/posix/port_monitor.h"

namespace app {

// The engine's port monitor, the station's too, on the window's event loop.
class TPortWatcher::TImpl {
 public:
  explicit TImpl(TPortWatcher& owner)
      : owner_(owner), monitor_(engine::SimPortDir()), simPorts_(SimPorts(SimPortDir())) {
    if (monitor_.Fd() < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(monitor_.Fd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &owner_, [this] { OnEvents(); });
  }

 private:
  void OnEvents() {
    const engine::TPortEvents events = monitor_.TakeEvents();
    bool changed = events.devices;
    if (events.simulators) {
      // Only a changed set of ports counts: a stale link that goes, say, changes nothing listed.
      QStringList now = SimPorts(SimPortDir());
      if (now != simPorts_) {
        simPorts_ = std::move(now);
        changed = true;
      }
    }
    if (changed) emit owner_.PortsChanged();
  }

  TPortWatcher& owner_;
  engine::TPortMonitor monitor_;
  QStringList simPorts_;
  std::unique_ptr<QSocketNotifier> notifier_;  // goes before the monitor's descriptor is closed
};

TPortWatcher::TPortWatcher(QObject* parent) : QObject(parent), impl_(std::make_unique<TImpl>(*this)) {}

TPortWatcher::~TPortWatcher() = default;

}  // namespace app
