// The shared history's sender: sends off the window thread, one at a time
// with none lost, and a stop that waits for the send under way only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "session/shared_history.h"
#include "window/shared_history_sender.h"

namespace {

// Bounded, so that a fault fails the test instead of hanging it.
bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(SharedHistorySender, RequestsDuringASendMakeOneMoreSend) {
  std::atomic<int> started{0};
  std::atomic<int> released{0};  // sends allowed to end
  std::atomic<int> done{0};
  window::TSharedHistorySender sender(
      [&] {
        const int n = ++started;
        WaitUntil([&] { return released.load() >= n; });
        session::TSharedHistorySync r;
        r.sent = 1;
        return r;
      },
      [&](const session::TSharedHistorySync&) { ++done; });

  ASSERT_TRUE(sender.Request());
  ASSERT_TRUE(WaitUntil([&] { return started == 1; }));
  // Three runs end while the first send waits for the database: one more send
  // takes them all.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.Request());
  released = 1;
  ASSERT_TRUE(WaitUntil([&] { return started == 2; }));
  released = 2;
  ASSERT_TRUE(WaitUntil([&] { return done == 2; }));
  // Idle again: the next run's request starts a send of its own.
  ASSERT_TRUE(sender.Request());
  ASSERT_TRUE(WaitUntil([&] { return started == 3; }));
  released = 3;
  sender.Stop();
  EXPECT_EQ(done, 3);
  EXPECT_EQ(started, 3);
}

TEST(SharedHistorySender, StopWaitsForTheSendUnderWayAndStartsNoOther) {
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  window::TSharedHistorySender sender(
      [&] {
        ++started;
        WaitUntil([&] { return release.load(); });
        session::TSharedHistorySync r;
        r.pending = 2;
        r.error = "away";
        return r;
      },
      [&](const session::TSharedHistorySync&) { ++done; });
  ASSERT_TRUE(sender.Request());
  ASSERT_TRUE(WaitUntil([&] { return started == 1; }));
  ASSERT_TRUE(sender.Request());  // remembered as "send again"
  std::thread stopper([&] { sender.Stop(); });
  const bool stopping = WaitUntil([&] { return sender.Stopping(); });
  release = true;
  stopper.join();
  ASSERT_TRUE(stopping);
  // The send under way ended (reported), the one asked again never began.
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(sender.Request());
  EXPECT_EQ(started, 1);
}

}  // namespace
