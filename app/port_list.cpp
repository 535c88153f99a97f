#include "app/port_list.h"

#include <libudev.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <memory>

namespace app {

QStringList KeepUsbPorts(const std::vector<TTtyDevice>& devices) {
  QStringList ports;
  for (const TTtyDevice& d : devices)
    if (d.onUsb && !d.devNode.empty()) ports.append(QString::fromStdString(d.devNode));
  return ports;
}

bool IsPortChange(const std::string& action, const std::string& subsystem) {
  return subsystem == "tty" && (action == "add" || action == "remove");
}

QString SimPortDir() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) return QString::fromLocal8Bit(runtime) + "/tarvo-sim";
  return QString("/tmp/tarvo-sim-%1").arg(getuid());
}

QStringList SimPorts(const QString& dir) {
  QStringList ports;
  const QFileInfoList entries =
      QDir(dir).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& e : entries)
    if (e.isSymLink() && e.exists()) ports.append(e.absoluteFilePath());  // exists(): target alive
  return ports;
}

std::vector<TTtyDevice> EnumerateTtys() {
  std::vector<TTtyDevice> devices;
  using TUdev = std::unique_ptr<udev, decltype(&udev_unref)>;
  using TEnum = std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)>;
  TUdev u(udev_new(), &udev_unref);
  if (!u) return devices;
  TEnum en(udev_enumerate_new(u.get()), &udev_enumerate_unref);
  if (!en) return devices;
  udev_enumerate_add_match_subsystem(en.get(), "tty");
  udev_enumerate_scan_devices(en.get());
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
    udev_device* dev = udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry));
    if (!dev) continue;
    TTtyDevice d;
    if (const char* node = udev_device_get_devnode(dev)) d.devNode = node;
    // The parent is owned by `dev`; no unref.
    d.onUsb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", nullptr) != nullptr;
    devices.push_back(std::move(d));
    udev_device_unref(dev);
  }
  return devices;
}

QStringList TSystemPortSource::Ports() {
  QStringList ports = KeepUsbPorts(EnumerateTtys());
  ports.append(SimPorts(SimPortDir()));
  return ports;
}

void FillPortList(IPortSource& source, QStringList& items) { items = source.Ports(); }

}  // namespace app
