#pragma once
// Carries a worker's notification (and a shared-history send's outcome)
// into the window thread as a posted Qt event: thread-safe, ordered and never
// blocking the worker.
#include <QEvent>
#include <cstdint>
#include <utility>

#include "engine/notifications.h"
#include "session/shared_history.h"

class QObject;

namespace app {

class TNotificationEvent final : public QEvent {
 public:
  TNotificationEvent(int32_t code, int32_t value) : QEvent(EventType()), code_(code), value_(value) {}
  static QEvent::Type EventType();
  int32_t Code() const { return code_; }
  int32_t Value() const { return value_; }

 private:
  int32_t code_;
  int32_t value_;
};

class TSharedHistoryEvent final : public QEvent {
 public:
  explicit TSharedHistoryEvent(session::TSharedHistorySync sync) : QEvent(EventType()), sync_(std::move(sync)) {}
  static QEvent::Type EventType();
  const session::TSharedHistorySync& Sync() const { return sync_; }

 private:
  session::TSharedHistorySync sync_;
};

// Qt hands a posted event to the window thread under its own locks, which
// ThreadSanitizer cannot see (Qt is not built with it): the worker marks the
// event as handed over before posting it, and the window thread marks it as
// received before reading it, so that everything the worker wrote before
// posting counts as seen. Both do nothing in other builds.
void MarkHandedOver(const QEvent* e);
void MarkReceived(const QEvent* e);

// Posts `sync` to `target` (from the sending thread).
void PostSharedHistorySync(QObject* target, const session::TSharedHistorySync& sync);

// Posts every notification to `target`, which must outlive the workers that
// use this sink.
class TWindowSink final : public engine::INotificationSink {
 public:
  explicit TWindowSink(QObject* target) : target_(target) {}
  void Post(int32_t code, int32_t value) override;

 private:
  QObject* target_;
};

}  // namespace app
