#pragma once
// What a face found when it checked a port before serving it (its match
// rules, its USB adapter), so that the run can tell that the name leads to
// something else by the time it opens it: a link moved to another terminal,
// another adapter under the same name.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/serial_port.h"
#include "session/run_result.h"

namespace session {

struct TPortCheck {
  std::optional<uint64_t> device;    // engine::PortDevice
  std::optional<TUsbIdentity> usb;   // UsbIdentityOf
};

// The port as it is now.
TPortCheck CheckPort(const std::string& port);

// Empty when `now` is the port `checked` found; else what differs, as a
// line's reason ("it leads to another device now").
std::string PortChange(const TPortCheck& checked, const TPortCheck& now);

// Opens `port` only when it still is what `checked` found: device number
// compared on the opened descriptor, adapter compared while the port is
// held. nullptr otherwise; `changed` then says what differs (empty when the
// open failed for another reason, which `error` gives).
std::unique_ptr<engine::ISerialPort> OpenCheckedPort(const std::string& port, const TPortCheck& checked, int baud,
                                                     std::string& error, std::string& changed);

// Every open of a run's port after the first must find the device the first
// found (its number and its USB adapter): an automatic restart that reopened
// a name leading to another logger by then would write into a logger nobody
// chose and leave the first one half-written. A checked run hands over the
// port it opened before its tag command, and the device checked then is the
// one every later open must find. Workers of one run follow one another,
// never at once; the lock only keeps the hand-over tidy.
class TSameDeviceOpener {
 public:
  TSameDeviceOpener() = default;
  TSameDeviceOpener(TPortCheck checked, std::unique_ptr<engine::ISerialPort> held)
      : checked_(std::move(checked)), known_(true), held_(std::move(held)) {}
  std::unique_ptr<engine::ISerialPort> Open(const std::string& name, int baud, std::string& error);
  // The worker's opener (engine::TWorkerEnv::openPort) through `opener`.
  static engine::TPortOpener Opener(std::shared_ptr<TSameDeviceOpener> opener);

 private:
  std::mutex mutex_;
  TPortCheck checked_;
  bool known_ = false;
  std::unique_ptr<engine::ISerialPort> held_;
};

}  // namespace session
