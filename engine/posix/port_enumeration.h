#pragma once
// The serial ports a logger can be on: USB serial adapters (ttys whose device
// hangs off USB, e.g. ttyUSB*, ttyACM*), then the ports that running
// simulators publish as links in their runtime folder.
#include <string>
#include <vector>

#include "engine/port_list.h"

namespace engine {

// One tty as the system enumerates it.
struct TTtyDevice {
  std::string devNode;  // /dev/ttyUSB0
  bool onUsb = false;   // some parent device belongs to the usb subsystem
};

// The ttys of this machine, in libudev's enumeration order.
std::vector<TTtyDevice> EnumerateTtys();

// Only the ttys that hang off USB, in enumeration order, duplicates kept.
std::vector<std::string> KeepUsbPorts(const std::vector<TTtyDevice>& devices);

// Where simulators publish their ports: $XDG_RUNTIME_DIR/tarvo-sim when that
// is an absolute path, else /tmp/tarvo-sim-<uid>.
std::string SimPortDir();

// The links in `dir` to pseudo-terminals whose simulator still runs and
// holds the pty (engine/posix/sim_link_check.h), sorted by name, as full
// paths; none unless `dir` is a folder (not a link) of this user with mode 0700. A
// link to another link (a simulator's announcement of its --link) stands for
// that other link.
std::vector<std::string> SimPorts(const std::string& dir);

// SystemPorts() here: USB ports, then simulator ports.

}  // namespace engine
