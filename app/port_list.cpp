/*
 * Converts the engine's port names to Qt strings, keeping their order and asking afresh each call.
 */
#include "app/port_list.h"

#include "engine/port_list.h"

namespace app {

QStringList TSystemPortSource::Ports() {
  QStringList list;
  for (const auto& s : engine::SystemPorts()) list.append(QString::fromStdString(s));
  return list;
}

void FillPortList(IPortSource& source, QStringList& items) { items = source.Ports(); }

}  // namespace app
