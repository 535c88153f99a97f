#pragma once
// The serial ports offered in the port box, as the engine's port list gives
// them for this system (app/posix/port_list_posix.h has Linux's parts).
#include <QString>
#include <QStringList>

namespace app {

class IPortSource {
 public:
  virtual ~IPortSource() = default;
  virtual QStringList Ports() = 0;
};

// The system's ports: on Linux USB ports, then simulator ports; on Windows
// the USB serial driver's virtual COM ports.
class TSystemPortSource final : public IPortSource {
 public:
  QStringList Ports() override;
};

// Replaces `items` by the ports of `source`.
void FillPortList(IPortSource& source, QStringList& items);

}  // namespace app
