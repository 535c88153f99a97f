// The frame, the retry policy and the frame of a run around the device procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "engine/etarvo.h"
#include "engine/frame.h"
#include "tests/engine/worker_rig.h"

namespace enginetest {
namespace {

using engine::ETarvo;

const TFrame kLinkReset{};

TEST(Frame, Crc8CheckValuesAndMakeWord) {
  const char* digits = "123456789";
  EXPECT_EQ(engine::Crc8(reinterpret_cast<const uint8_t*>(digits), 9), 0xA1);
  const uint8_t zeros[7] = {};
  EXPECT_EQ(engine::Crc8(zeros, 7), 0);
  EXPECT_EQ(engine::Crc8(zeros, 0), 0);
  EXPECT_EQ(engine::MakeWord(0x66, 0x05), 26117);
}

TEST(Frame, LinkResetAndCommandFramesOnTheWire) {
  TWorkerRig rig;
  rig.line.device = [](const TFrame&) { return Reply(); };
  rig.RunScripted([](TScriptedWorker& w) { w.SendCommand(true, 0x05, 20, 0x81, 1, 2, 3, 4); });
  ASSERT_EQ(rig.line.frames.size(), 3u);
  EXPECT_EQ(rig.line.frames[0], kLinkReset);
  EXPECT_EQ(rig.line.frames[1], kLinkReset);
  const TFrame expected{0x85, 20, 0x81, 1, 2, 3, 4, engine::Crc8(rig.line.frames[2].data(), 7)};
  EXPECT_EQ(rig.line.frames[2], expected);
  EXPECT_EQ(rig.line.openedBaud, 9600);
  EXPECT_EQ(rig.line.openedName, "ttyFAKE");
}

enum class TFault { ShortWrite, ShortRead, BadCrc, NoReply };

struct TRetryCase {
  TFault fault;
  int faults;  // attempts that fail before the device answers properly
};

class RetryPolicy : public ::testing::TestWithParam<TRetryCase> {};

// Every attempt sends the same frame; pauses of 100 ms come only between attempts.
TEST_P(RetryPolicy, RecoversOrGivesUpAfterFiveAttempts) {
  const TRetryCase c = GetParam();
  TWorkerRig rig;
  int seen = 0;  // command frames seen by the device
  rig.line.device = [&](const TFrame& f) -> std::vector<uint8_t> {
    if (f == kLinkReset) return {};
    const bool fail = c.fault != TFault::ShortWrite && seen++ < c.faults;
    if (!fail) return Reply(0, 0x42);
    if (c.fault == TFault::ShortRead) return {1, 2, 3};
    if (c.fault == TFault::NoReply) return {};
    std::vector<uint8_t> r = Reply(0, 0x42);
    r[7] ^= 0xFF;  // bad CRC; ShortWrite never gets here
    return r;
  };
  if (c.fault == TFault::ShortWrite) {
    rig.line.writeLimit = [&](int call) -> size_t { return call >= 2 && call - 2 < c.faults ? 7 : 8; };
  }
  uint8_t status = 0;
  const auto notes = rig.RunScripted([&](TScriptedWorker& w) {
    w.SendCommand(true, 9, 1, 2, 3, 4, 5, 6);
    status = w.FRxBuffer[1];
  });

  const int attempts = std::min(c.faults + 1, 5);
  EXPECT_EQ(rig.line.writeCalls - 2, attempts);
  for (size_t i = 2; i < rig.line.frames.size(); ++i) EXPECT_EQ(rig.line.frames[i], Command(9, 1, 2, 3, 4, 5, 6));
  // On the wire: 100 ms after each link reset; between attempts the read's
  // time (208 ms when no whole reply came, none without a read) and 100 ms.
  const std::vector<double>& at = rig.line.writeMs;
  ASSERT_EQ(at.size(), static_cast<size_t>(2 + attempts));
  EXPECT_DOUBLE_EQ(at[1] - at[0], 100);
  EXPECT_DOUBLE_EQ(at[2] - at[1], 100);
  const double read = c.fault == TFault::NoReply || c.fault == TFault::ShortRead ? 208 : 0;
  for (size_t i = 3; i < at.size(); ++i) EXPECT_DOUBLE_EQ(at[i] - at[i - 1], read + 100) << "attempt " << i - 1;
  EXPECT_TRUE(rig.clock.Pauses().empty()) << "no pause of the procedure itself";
  if (c.faults < 5) {
    EXPECT_EQ(status, 0x42);
    EXPECT_EQ(notes, (std::vector<TNote>{{0, TWorkerRig::kCmd}}));
  } else {
    EXPECT_EQ(notes, (std::vector<TNote>{{13, TWorkerRig::kCmd}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RetryPolicy,
    ::testing::Values(TRetryCase{TFault::BadCrc, 0}, TRetryCase{TFault::BadCrc, 1}, TRetryCase{TFault::BadCrc, 4},
                      TRetryCase{TFault::BadCrc, 5}, TRetryCase{TFault::ShortRead, 4},
                      TRetryCase{TFault::ShortRead, 5}, TRetryCase{TFault::NoReply, 2},
                      TRetryCase{TFault::NoReply, 5}, TRetryCase{TFault::ShortWrite, 3},
                      TRetryCase{TFault::ShortWrite, 5}));

// Bytes of an earlier frame must not pass for the reply to a new one. The
// pauses drain the line (after the link resets, between attempts). A retry
// that succeeds after an attempt that read nothing may have read that
// attempt's late reply, with its own still to come, or its own, with the
// late one still to come: the next frame waits until the late reply limit
// (700 ms) after the retry, or until the reply owed has come, whichever is
// first. Where that attempt's reply turned up in the pause, or the device
// answered the attempt (a damaged or short reply), nothing is owed and the
// next frame follows at once.
TEST(RetryPolicy, LateReplyProtectionLastsOnlyWhereAReplyIsOutstanding) {
  const struct {
    const char* name;
    TFault first;
    uint32_t firstDelayMs;  // of the first attempt's reply (NoReply: none)
    uint32_t retryDelayMs;  // of the retry's own reply; UINT32_MAX: it sends none
    double nextFrameAfterRetryMs;
  } cases[] = {
      {"lost", TFault::NoReply, 0, 0, 700},
      {"late, in the pause", TFault::NoReply, 250, 0, 0},
      {"late, read by the retry, its own reply behind", TFault::NoReply, 320, 20, 20},
      {"late, read by the retry, no reply of its own", TFault::NoReply, 320, UINT32_MAX, 700},
      {"damaged", TFault::BadCrc, 0, 0, 0},
      {"short", TFault::ShortRead, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TWorkerRig rig;
    int calls = 0;
    // Command 1: attempt 1 fails, attempt 2 is answered. Commands 2 and 3: answered at once.
    rig.line.device = [&](const TFrame& f) -> std::vector<uint8_t> {
      if (f == TFrame{}) return {};
      ++calls;
      if (calls == 2 && c.retryDelayMs == UINT32_MAX) return {};
      if (calls > 1) return Reply(0x81);
      if (c.first == TFault::NoReply) return c.firstDelayMs > 0 ? Reply(0x81) : std::vector<uint8_t>{};
      if (c.first == TFault::ShortRead) return {0x81, 0x00};
      std::vector<uint8_t> r = Reply(0x81);
      r[7] ^= 0x01;
      return r;
    };
    rig.line.replyDelayMs = [&](const TFrame&) -> uint32_t {
      if (calls == 1) return c.firstDelayMs;
      if (calls == 2 && c.retryDelayMs != UINT32_MAX) return c.retryDelayMs;
      return 0;
    };
    const auto notes = rig.RunScripted([](TScriptedWorker& w) {
      w.SendCommand(true, 1);
      w.SendCommand(true, 2);
      w.SendCommand(true, 3);
    });
    EXPECT_EQ(notes, (std::vector<TNote>{{0, TWorkerRig::kCmd}})) << c.name;
    const std::vector<double>& at = rig.line.writeMs;
    ASSERT_EQ(at.size(), 6u) << c.name;
    EXPECT_DOUBLE_EQ(at[3] - at[2], c.first == TFault::BadCrc ? 100 : 308) << c.name << ": attempt to retry";
    EXPECT_DOUBLE_EQ(at[4] - at[3], c.nextFrameAfterRetryMs) << c.name;
    EXPECT_DOUBLE_EQ(at[5] - at[4], 0) << c.name << ": a first-try success leaves nothing outstanding";
    // Drains: the two link-reset pauses, the pause between the attempts, and
    // the protection where it applies.
    std::vector<size_t> drainedAfter;
    for (const auto& d : rig.line.drains) {
      if (drainedAfter.empty() || drainedAfter.back() != d.afterFrames) drainedAfter.push_back(d.afterFrames);
    }
    std::vector<size_t> expected{1, 2, 3};
    if (c.nextFrameAfterRetryMs > 0) expected.push_back(4);
    EXPECT_EQ(drainedAfter, expected) << c.name;
  }
}

// A run that ends while a reply may still be on its way (failure 44 right
// after a retried read-back starts the next run at once) hands that on: the
// next run drains the line until the late reply limit after the last
// attempt before its first frame, wherever the run before ended. A run that
// owes nothing starts at once.
// One command whose first `silent` attempts go unanswered; link resets never are.
void RunAfterSilentAttempts(TWorkerRig& rig, int silent) {
  auto calls = std::make_shared<int>(0);
  rig.line.device = [calls, silent](const TFrame& f) -> std::vector<uint8_t> {
    if (f == TFrame{}) return {};
    if (++*calls <= silent) return {};
    return Reply(0x81);
  };
  rig.RunScripted([](TScriptedWorker& w) { w.SendCommand(true, 1); });
}

TEST(RetryPolicy, TheNextRunWaitsOutTheRepliesTheRunBeforeLeftOnTheirWay) {
  const struct {
    const char* name;
    int silentAttempts;  // of the run before
    double firstFrameAfterMs;
  } cases[] = {{"answered at once", 0, 0},
               {"retried after a silent attempt", 1, 700},
               {"five silent attempts (failure 30)", 5, 700}};
  for (const auto& c : cases) {
    TWorkerRig rig;
    RunAfterSilentAttempts(rig, c.silentAttempts);
    const size_t framesBefore = rig.line.writeMs.size();
    const double lastBefore = rig.line.writeMs.back();
    const size_t drainsBefore = rig.line.drains.size();
    rig.RunScripted([](TScriptedWorker& w) { w.SendCommand(true, 1); });
    ASSERT_GT(rig.line.writeMs.size(), framesBefore) << c.name;
    EXPECT_DOUBLE_EQ(rig.line.writeMs[framesBefore] - lastBefore, c.firstFrameAfterMs) << c.name;
    ASSERT_GT(rig.line.drains.size(), drainsBefore) << c.name;
    EXPECT_EQ(rig.line.drains[drainsBefore].afterFrames, c.firstFrameAfterMs > 0 ? framesBefore : framesBefore + 1)
        << c.name << ": the first drain of the next run comes before its first frame only where a reply is owed";
  }
}

// The tool started again after a failure knows nothing of the replies the
// run before left on their way: the session that ends opens its port once
// more and drains it until they are in; where none is owed it opens nothing.
TEST(RetryPolicy, TheEndingSessionWaitsOutTheRepliesItsRunsLeftOnTheirWay) {
  const struct {
    const char* name;
    int silentAttempts;
    bool unplugged;
    int opens;          // by the wait
    double drainedToMs;  // after the last frame; 0: not drained
  } cases[] = {{"answered at once", 0, false, 0, 0},
               {"retried after a silent attempt", 1, false, 1, 700},
               {"retried, then unplugged", 1, true, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TWorkerRig rig;
    RunAfterSilentAttempts(rig, c.silentAttempts);
    const double lastFrame = rig.line.writeMs.back();
    const int opens = rig.line.opens;
    const size_t drains = rig.line.drains.size();
    rig.line.refuseOpen = c.unplugged;
    engine::WaitOutRepliesDue(rig.Env(), rig.context, "ttyFAKE");
    EXPECT_EQ(rig.line.opens - opens, c.opens);
    EXPECT_EQ(rig.line.drains.size() > drains, c.drainedToMs > 0);
    if (c.drainedToMs > 0) {
      EXPECT_DOUBLE_EQ(rig.clock.Ms(rig.clock.Now()) - lastFrame, c.drainedToMs);
    }
  }
}

// Noise is never taken for the reply owed: stray bytes in the pause after
// an attempt that read nothing leave the protection in place.
TEST(RetryPolicy, StrayBytesDoNotPassForALateReply) {
  TWorkerRig rig;
  rig.line.noiseMs = 30;
  int calls = 0;
  rig.line.device = [&](const TFrame& f) -> std::vector<uint8_t> {
    if (f == TFrame{}) return {};
    return ++calls == 1 ? std::vector<uint8_t>{} : Reply(0x81);
  };
  rig.RunScripted([](TScriptedWorker& w) {
    w.SendCommand(true, 1);
    w.SendCommand(true, 2);
  });
  const std::vector<double>& at = rig.line.writeMs;
  ASSERT_EQ(at.size(), 5u);
  EXPECT_GE(at[4] - at[3], 700) << "the late reply limit is waited out";
  EXPECT_LE(at[4] - at[3], 700 + 9);
}

// A line that never goes quiet (a stray byte every 10 ms) delays no frame by
// more than one frame time past its pause, and five unanswered attempts give
// up in about the specified 1.5 s.
TEST(RetryPolicy, NoisyLineKeepsTheSpecifiedSpacing) {
  TWorkerRig rig;
  rig.line.noiseMs = 10;
  rig.line.device = [](const TFrame&) { return std::vector<uint8_t>{}; };
  const auto notes = rig.RunScripted([](TScriptedWorker& w) { w.SendCommand(true, 1); });
  EXPECT_EQ(notes, (std::vector<TNote>{{13, TWorkerRig::kCmd}}));
  const std::vector<double>& at = rig.line.writeMs;
  ASSERT_EQ(at.size(), 7u);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_GE(at[i] - at[i - 1], 100);
    EXPECT_LE(at[i] - at[i - 1], 109) << "link reset " << i;
  }
  for (size_t i = 3; i < at.size(); ++i) {
    EXPECT_GE(at[i] - at[i - 1], 308);
    EXPECT_LE(at[i] - at[i - 1], 317) << "attempt " << i - 1;
  }
  const double failedAfter = rig.clock.Ms(rig.clock.Now()) - at[2];
  EXPECT_GE(failedAfter, 5 * 208 + 4 * 100);
  EXPECT_LE(failedAfter, 5 * 208 + 4 * 109);
}

TEST(RetryPolicy, EightZeroBytesAreAValidReply) {
  TWorkerRig rig;
  rig.line.device = [](const TFrame& f) { return f == TFrame{} ? std::vector<uint8_t>{} : std::vector<uint8_t>(8, 0); };
  const auto notes = rig.RunScripted([](TScriptedWorker& w) { w.SendCommand(true, 1); });
  EXPECT_EQ(rig.line.frames.size(), 3u);
  EXPECT_EQ(notes, (std::vector<TNote>{{0, TWorkerRig::kCmd}}));
}

TEST(RetryPolicy, LinkResetThatNeverGetsThroughRepeatsTheRun) {
  TWorkerRig rig;
  rig.line.writeLimit = [](int) -> size_t { return 3; };
  bool procedureRan = false;
  const auto notes = rig.RunScripted([&](TScriptedWorker&) { procedureRan = true; });
  EXPECT_FALSE(procedureRan);
  EXPECT_EQ(rig.line.writeCalls, 5);
  EXPECT_EQ(notes, (std::vector<TNote>{{13, TWorkerRig::kCmd}}));
}

// The cancel flag is read before every attempt: a flag set before the first
// attempt sends nothing; one set during an attempt stops the next one.
TEST(RetryPolicy, CancelStopsBeforeTheNextAttempt) {
  struct {
    int cancelAtFrame;  // -1: set before the run
    size_t framesSent;
  } cases[] = {{-1, 0}, {0, 1}, {2, 3}, {3, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cancelAtFrame);
    TWorkerRig rig;
    if (c.cancelAtFrame < 0) rig.context.CancelRequested = true;
    int frame = 0;
    rig.line.device = [&](const TFrame&) -> std::vector<uint8_t> {
      if (frame++ == c.cancelAtFrame) rig.context.CancelRequested = true;
      return {};
    };
    const auto notes = rig.RunScripted([](TScriptedWorker& w) { w.SendCommand(true, 1); });
    EXPECT_EQ(rig.line.frames.size(), c.framesSent);
    EXPECT_EQ(notes, (std::vector<TNote>{{10, 20}}));
  }
}

TEST(RetryPolicy, PortOperationFailureIsNotRetried) {
  struct {
    TPortOp op;
    int failAfter;
    const char* message;
    size_t frames;
  } cases[] = {
      {TPortOp::ClearError, 2, "ClearCommError", 2},
      {TPortOp::Purge, 0, "PurgeComm", 0},
      {TPortOp::Write, 1, "WriteFile", 1},
      {TPortOp::Read, 0, "ReadFile", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TWorkerRig rig;
    rig.line.device = [](const TFrame&) { return Reply(); };
    rig.line.failOp = c.op;
    rig.line.failAfter = c.failAfter;
    std::string message;
    const auto notes = rig.RunScripted([&](TScriptedWorker& w) {
      try {
        w.SendCommand(true, 1);
      } catch (const ETarvo& e) {
        message = e.what();
        throw;
      }
    });
    EXPECT_EQ(notes, (std::vector<TNote>{{10, 11}}));
    EXPECT_EQ(rig.line.frames.size(), c.frames);
    if (c.frames >= 2) {
      EXPECT_EQ(message, c.message);  // raised inside the procedure
    }
  }
}

TEST(Worker, PortThatDoesNotOpenGivesOnlyFailureTen) {
  TWorkerRig rig;
  rig.line.refuseOpen = true;
  bool procedureRan = false;
  const engine::TWorkerPtr worker = rig.Start([&](TScriptedWorker&) { procedureRan = true; }, 3);
  worker->Join();
  EXPECT_FALSE(procedureRan);
  EXPECT_EQ(rig.sink.Notes(), (std::vector<TNote>{{10, 10}}));
  EXPECT_EQ(worker->PortErrorFor(engine::kNotifyFailure), "No such file or directory");
  EXPECT_EQ(rig.line.writeCalls, 0);
}

// Exactly one final notification, always after the port was closed.
TEST(Worker, FinalNotificationFollowsTheClose) {
  struct {
    const char* name;
    std::function<void()> procedure;
    TNote final;
  } cases[] = {
      {"done", [] {}, {0, 7}},
      {"failure", [] { throw ETarvo(41); }, {10, 41}},
      {"repeat", [] { throw ETarvo(30); }, {13, 7}},
      {"other exception", [] { throw std::runtime_error("boom"); }, {10, 0}},
      {"non-standard exception", [] { throw 5; }, {10, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TWorkerRig rig;
    bool openAtPost = true;
    rig.sink.onPost = [&](int32_t, int32_t) { openAtPost = rig.line.open; };
    const auto notes = rig.RunScripted([&](TScriptedWorker&) {
      EXPECT_TRUE(rig.line.open);
      c.procedure();
    });
    EXPECT_EQ(notes, std::vector<TNote>{c.final});
    EXPECT_FALSE(openAtPost);
    EXPECT_EQ(rig.line.opens, 1);
  }
}

TEST(Worker, ProgressIsPostedWhenThePercentageChanges) {
  struct {
    int32_t done, total;
    int32_t posted;  // -1: nothing posted
  } cases[] = {
      {0, 258, -1}, {1, 258, -1}, {3, 258, 1}, {257, 258, 98}, {5, 0, -1},
      {300, 258, 99}, {-5, 258, -1}, {3, -258, -1}, {2000000000, 3, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.done << "/" << c.total);
    TWorkerRig rig;
    const auto notes = rig.RunScripted([&](TScriptedWorker& w) {
      w.ReportProgress(c.done, c.total);
      w.ReportProgress(c.done, c.total);  // the same value twice is posted once
    });
    std::vector<TNote> expected;
    if (c.posted >= 0) expected.push_back({1, c.posted});
    expected.push_back({0, TWorkerRig::kCmd});
    EXPECT_EQ(notes, expected);
  }
}

TEST(Worker, DestroyingARunningWorkerAfterCancelEndsIt) {
  TWorkerRig rig;
  rig.line.device = [](const TFrame&) { return std::vector<uint8_t>{}; };  // never answers
  {
    const engine::TWorkerPtr worker = engine::CreateWorker(engine::TSDCommThread::Class(), rig.Env(), 0, "ttyFAKE");
    rig.context.CancelRequested = true;
  }
  const auto notes = rig.sink.Notes();
  ASSERT_FALSE(notes.empty());
  EXPECT_TRUE(notes.back() == (TNote{10, 20}) || notes.back() == (TNote{13, 0})) << notes.back();
  EXPECT_FALSE(rig.line.open);
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

// A subclass that does nothing about its thread: its members must still
// outlive the run, because the thread is joined before any destructor runs.
class TCarelessWorker final : public engine::TCommThread {
 public:
  TCarelessWorker(const engine::TWorkerEnv& env, std::atomic<bool>& started, std::atomic<bool>& endedFirst)
      : TCommThread(env, 0, "ttyFAKE"), started_(started), endedFirst_(endedFirst) {}
  ~TCarelessWorker() override { endedFirst_ = ended_.load(); }

 protected:
  void RunProcedure() override {
    started_ = true;
    while (!Context().CancelRequested.load()) Pause(1);
    ended_ = true;
  }

 private:
  std::atomic<bool>& started_;
  std::atomic<bool>& endedFirst_;
  std::atomic<bool> ended_{false};
};

TEST(Worker, ARunningWorkerIsJoinedBeforeItsSubclassIsDestroyed) {
  TWorkerRig rig;
  std::atomic<bool> started{false}, endedFirst{false};
  engine::TWorkerPtr worker = engine::CreateWorker(
      [&](const engine::TWorkerEnv& env, int32_t, const std::string&) -> std::unique_ptr<engine::TCommThread> {
        return std::make_unique<TCarelessWorker>(env, started, endedFirst);
      },
      rig.Env(), 0, "ttyFAKE");
  // Under way in its procedure before it is told to stop and dropped.
  while (!started.load()) std::this_thread::yield();
  rig.context.CancelRequested = true;
  worker.reset();
  EXPECT_TRUE(endedFirst.load()) << "the subclass was destroyed under its running thread";
}

}  // namespace
}  // namespace enginetest
