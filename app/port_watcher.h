#pragma once
// Tells the main window when a serial port arrives or goes. One
// implementation per system: app/posix/ (udev tty events, kernel uevents
// where no udev daemon runs, and the simulators' port folder) and
// app/windows/ (the device-change broadcast for port devices).
#include <QObject>
#include <memory>

namespace app {

class TPortWatcher final : public QObject {
  Q_OBJECT

 public:
  explicit TPortWatcher(QObject* parent = nullptr);
  ~TPortWatcher() override;

 signals:
  void PortsChanged();

 private:
  class TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace app
