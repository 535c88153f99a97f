#pragma once
// How a station recognises a logger plugged in again: by its adapter's USB
// serial, and only while that serial is unique on this station. A port name
// says nothing (the kernel hands /dev/ttyUSB0 to the next adapter), and
// clone adapters share one serial: without a unique serial every plug-in is
// a new logger.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "cli/session_names.h"

namespace cli {

class TLoggerKeys {
 public:
  // The adapter on `port` has come; its key, or empty when it has no serial
  // or one that another port present at the same time has too (that serial
  // is then never trusted again on this station).
  std::string Arrived(const std::string& port, const std::optional<TUsbIdentity>& usb);
  // The port has gone.
  void Left(const std::string& port);

 private:
  std::map<std::string, std::string> present_;  // port -> key of its adapter
  std::set<std::string> shared_;                // keys seen on two ports at once
};

}  // namespace cli
