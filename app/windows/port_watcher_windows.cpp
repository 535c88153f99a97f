// The port watcher on Windows: the device-change broadcast that the system
// sends to every top-level window, seen through a native event filter.
#include <windows.h>
#include <dbt.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include "app/port_watcher.h"

namespace app {
namespace {

// True when a device-change broadcast says that a port device has arrived or
// has been removed; a volume or any other device type is not a port change.
bool IsPortChange(WPARAM event, LPARAM data) {
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return false;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  return header != nullptr && header->dbch_devicetype == DBT_DEVTYP_PORT;
}

}  // namespace

class TPortWatcher::TImpl final : public QAbstractNativeEventFilter {
 public:
  explicit TImpl(TPortWatcher& owner) : owner_(owner) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
  }

  ~TImpl() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_DEVICECHANGE && IsPortChange(msg->wParam, msg->lParam)) emit owner_.PortsChanged();
    return false;  // other windows may want the broadcast too
  }

 private:
  TPortWatcher& owner_;
};

TPortWatcher::TPortWatcher(QObject* parent) : QObject(parent), impl_(std::make_unique<TImpl>(*this)) {}

TPortWatcher::~TPortWatcher() = default;

}  // namespace app
