#pragma once
// The channel from a worker to its front end: (code, value) pairs, posted in
// order, never blocking the worker. Front ends supply the implementation
// (a Qt event, a terminal loop, a test queue).
#include <cstdint>

namespace engine {

// Notification codes.
enum : int32_t {
  kNotifyDone = 0,
  kNotifyProgress = 1,
  kNotifyFailure = 10,
  kNotifyLineVerifyError = 11,
  kNotifyLineConversionError = 12,
  kNotifyRepeat = 13,
  kNotifyTxStatusError = 14,
  kNotifyRxStatusError = 15,
  kNotifyDeviceClass = 20,
  kNotifyVersion = 21,
  kNotifyPlatform = 22,
  kNotifyPrint = 23,
  kNotifyUpdateClass = 25,
  kNotifyImageChosen = 26,
  kNotifyImageCandidate = 27,
  // The worker is about to send the begin-programming request and waits
  // until the front end answers through TUpdateContext::ProgrammingGate
  // (only when TUpdateContext::RecordsProgramming is set).
  kNotifyProgrammingBegins = 28,
};

class INotificationSink {
 public:
  virtual ~INotificationSink() = default;
  // Thread-safe, non-blocking; pairs from one thread arrive in posting order.
  virtual void Post(int32_t code, int32_t value) = 0;
};

}  // namespace engine
