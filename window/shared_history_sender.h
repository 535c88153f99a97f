#pragma once
// Sends the history's pending entries to the shared database off the window
// thread: a send may take up to its deadline while the database is away, and
// neither a run nor its box may wait for that.
#include <atomic>
#include <functional>
#include <thread>

#include "session/shared_history.h"

namespace window {

// One send at a time. A send asked for while one is under way is remembered
// and made once that one has ended, so an entry never waits for a later run
// only because it came during a send.
class TSharedHistorySender {
 public:
  using TSync = std::function<session::TSharedHistorySync()>;
  // Called on the sending thread with each send's outcome.
  using TDone = std::function<void(const session::TSharedHistorySync&)>;

  TSharedHistorySender(TSync sync, TDone done);
  ~TSharedHistorySender();
  TSharedHistorySender(const TSharedHistorySender&) = delete;
  TSharedHistorySender& operator=(const TSharedHistorySender&) = delete;

  // From the window thread; after Stop it does nothing. False when no thread
  // could be started (the entries stay pending in the file).
  bool Request();
  // No further send starts; waits for the one under way, which its deadline
  // bounds. From the window thread; repeating it does nothing.
  void Stop();
  // True from the start of Stop on.
  bool Stopping() const { return stopped_.load(); }

 private:
  enum : int { kIdle, kSending, kSendAgain };
  void Run();

  TSync sync_;
  TDone done_;
  // Only the window thread leaves kIdle; only the sending thread returns to it.
  std::atomic<int> state_{kIdle};
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

}  // namespace window
