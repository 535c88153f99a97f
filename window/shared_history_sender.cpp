#include "window/shared_history_sender.h"

#include <exception>
#include <system_error>
#include <utility>

namespace window {

TSharedHistorySender::TSharedHistorySender(TSync sync, TDone done)
    : sync_(std::move(sync)), done_(std::move(done)) {}

TSharedHistorySender::~TSharedHistorySender() { Stop(); }

bool TSharedHistorySender::Request() {
  if (stopped_.load()) return true;  // the entries go with the next start
  int state = state_.load();
  for (;;) {
    if (state == kSendAgain) return true;
    if (state == kSending) {
      // Fails when the send has just ended: then start one below.
      if (state_.compare_exchange_weak(state, kSendAgain)) return true;
      continue;
    }
    // Idle: the thread of the last send has finished its loop.
    if (thread_.joinable()) thread_.join();
    state_.store(kSending);
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      state_.store(kIdle);
      return false;
    }
    return true;
  }
}

void TSharedHistorySender::Stop() {
  stopped_.store(true);
  if (thread_.joinable()) thread_.join();
}

void TSharedHistorySender::Run() {
  for (;;) {
    session::TSharedHistorySync result;
    try {
      result = sync_();
    } catch (const std::exception& e) {
      // Nothing may end the program from here; the entries stay pending.
      result.error = e.what();
    }
    done_(result);
    int state = kSending;
    if (state_.compare_exchange_strong(state, kIdle)) return;
    // Asked again during the send; a stop drops that: the entries stay
    // pending in the file and go with the next run.
    if (stopped_.load()) {
      state_.store(kIdle);
      return;
    }
    state_.store(kSending);
  }
}

}  // namespace window
