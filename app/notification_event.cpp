/*
 * Wraps notifications and history outcomes in heap-allocated Qt events and queues them on a target
 * object; each event class has its own type number, by which a receiver can tell them apart.
 */
#include "app/notification_event.h"

#include <QCoreApplication>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace app {

void MarkHandedOver([[maybe_unused]] const QEvent* e) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<QEvent*>(e));
#endif
}

void MarkReceived([[maybe_unused]] const QEvent* e) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<QEvent*>(e));
#endif
}

QEvent::Type TNotificationEvent::EventType() {
  // Registered once and kept, since registerEventType returns a new number per call.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QEvent::Type TSharedHistoryEvent::EventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void PostSharedHistorySync(QObject* target, const session::TSharedHistorySync& sync) {
  auto* event = new TSharedHistoryEvent(sync);
  MarkHandedOver(event);
  QCoreApplication::postEvent(target, event);
}

void TWindowSink::Post(int32_t code, int32_t value) {
  auto* event = new TNotificationEvent(code, value);
  // Must precede postEvent, which takes ownership: the event may be deleted before that returns.
  MarkHandedOver(event);
  QCoreApplication::postEvent(target_, event);
}

}  // namespace app
