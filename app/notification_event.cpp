#include "app/notification_event.h"

#include <QCoreApplication>

namespace app {

QEvent::Type TNotificationEvent::EventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void TWindowSink::Post(int32_t code, int32_t value) {
  QCoreApplication::postEvent(target_, new TNotificationEvent(code, value));
}

}  // namespace app
