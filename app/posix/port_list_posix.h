#pragma once
// The Linux port list's parts for the window: USB ttys, udev events, and the
// ports that running simulators publish.
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "engine/posix/port_enumeration.h"

namespace app {

using engine::TTtyDevice;

// Only the ttys that hang off USB, in enumeration order, duplicates kept.
QStringList KeepUsbPorts(const std::vector<TTtyDevice>& devices);

// Where simulators publish their ports: $XDG_RUNTIME_DIR/tarvo-sim, else
// /tmp/tarvo-sim-<uid>.
QString SimPortDir();
// The links in `dir` whose target exists, sorted by name, as full paths.
QStringList SimPorts(const QString& dir);

}  // namespace app
