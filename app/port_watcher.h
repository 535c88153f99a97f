#pragma once
// Tells the main window when a serial port arrives or goes: tty events of
// udev (kernel uevents where no udev daemon runs) and changes of the
// simulators' port folder.
#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace app {

class TPortWatcher final : public QObject {
  Q_OBJECT

 public:
  explicit TPortWatcher(QObject* parent = nullptr);
  ~TPortWatcher() override;

 signals:
  void PortsChanged();

 private:
  void StartUdevMonitor();
  void OnUdevReadable();
  void WatchSimDir();
  void OnSimDirChanged();

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  QFileSystemWatcher simWatcher_;
  QStringList simPorts_;
};

}  // namespace app
