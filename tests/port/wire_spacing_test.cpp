// The spacing of frames on a real line: the engine's worker with the real
// clock and the termios port, the test playing the device on the
// pseudo-terminal's master. Each frame is time-stamped by the sender, as its
// write returns (a device thread's stamps would measure how late that thread
// woke on a loaded machine). Every wait of the worker is bounded from below
// by a monotonic deadline, so lower bounds hold per gap; upper bounds are
// generous and asked of the best gap only, so late wake-ups of the worker do
// not fail the test. The exact spacing is checked on the clock seam
// (engine_tests); here a wait for a quiet line (a second per frame on a
// noisy line) would show.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/comm_thread.h"
#include "engine/frame.h"
#include "tests/engine/test_sink.h"
#include "tests/port/pty_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using TFrame = std::array<uint8_t, 8>;

// The real port, stamping every whole frame as its write returns.
class TStampingPort final : public engine::ISerialPort {
 public:
  TStampingPort(std::unique_ptr<engine::ISerialPort> port, Clock::time_point start, std::vector<double>& stamps)
      : port_(std::move(port)), start_(start), stamps_(stamps) {}
  bool ClearError() override { return port_->ClearError(); }
  bool Purge() override { return port_->Purge(); }
  // Stamped as the write begins: the device may read the frame (and start
  // its reply's delay) before a write descheduled on a busy machine returns.
  bool Write(const uint8_t* data, size_t n, size_t& written) override {
    const double at = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    const bool ok = port_->Write(data, n, written);
    if (ok && written == 8) stamps_.push_back(at);
    return ok;
  }
  bool Read(uint8_t* data, size_t n, size_t& got) override { return port_->Read(data, n, got); }
  bool Drain(uint32_t ms, size_t& discarded) override { return port_->Drain(ms, discarded); }
  std::vector<uint8_t> Discarded() const override { return port_->Discarded(); }

 private:
  std::unique_ptr<engine::ISerialPort> port_;
  Clock::time_point start_;
  std::vector<double>& stamps_;
};

// A worker whose procedure sends the given commands, each expecting a reply.
class TCommandWorker final : public engine::TCommThread {
 public:
  TCommandWorker(const engine::TWorkerEnv& env, std::string port, std::vector<uint8_t> commands)
      : TCommThread(env, 0, std::move(port)), commands_(std::move(commands)) {}

 protected:
  void RunProcedure() override {
    for (uint8_t c : commands_) SendCommand(true, c);
  }

 private:
  std::vector<uint8_t> commands_;
};

std::vector<uint8_t> GoodReply() {
  std::vector<uint8_t> r{0, 0x42, 0, 0, 0, 0, 0, 0};
  r[7] = engine::Crc8(r.data(), 7);
  return r;
}

// The device: answers each frame (by its index) at once or `delayMs` later,
// and sends a stray byte every `noiseMs` if asked. Frame times are
// milliseconds from the start.
class TWireDevice {
 public:
  std::function<std::vector<uint8_t>(size_t frame)> answer = [](size_t) { return std::vector<uint8_t>{}; };
  std::function<int(size_t frame)> delayMs = [](size_t) { return 0; };
  int noiseMs = 0;
  uint8_t noiseByte = 0x55;

  explicit TWireDevice(TPtyDevice& pty) : pty_(pty) {}

  void Start() {
    start_ = Clock::now();
    thread_ = std::thread([this] { Serve(); });
  }
  std::vector<double> Stop() {
    stop_ = true;
    thread_.join();
    return frameMs_;
  }

 private:
  void Serve() {
    auto nextNoise = start_;
    size_t inFrame = 0;
    std::vector<std::pair<Clock::time_point, std::vector<uint8_t>>> due;  // delayed replies, in order
    while (!stop_) {
      int wait = 5;
      while (!due.empty() && due.front().first <= Clock::now()) {
        pty_.Send(due.front().second);
        due.erase(due.begin());
      }
      if (!due.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due.front().first - Clock::now()).count();
        wait = std::clamp(static_cast<int>(left), 0, wait);
      }
      if (noiseMs > 0) {
        const auto now = Clock::now();
        if (now >= nextNoise) {
          pty_.Send({noiseByte});
          nextNoise += std::chrono::milliseconds(noiseMs);
        }
        wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextNoise - Clock::now()).count());
        wait = std::clamp(wait, 0, 5);
        if (!due.empty()) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(due.front().first - Clock::now()).count();
          wait = std::clamp(static_cast<int>(left), 0, wait);
        }
      }
      pollfd p{pty_.Master(), POLLIN, 0};
      if (poll(&p, 1, wait) <= 0) continue;
      uint8_t buf[64];
      const ssize_t r = read(pty_.Master(), buf, sizeof buf);
      if (r <= 0) continue;
      const double at = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
      for (ssize_t i = 0; i < r; ++i) {
        if (++inFrame < 8) continue;
        inFrame = 0;
        frameMs_.push_back(at);
        const std::vector<uint8_t> reply = answer(frameMs_.size() - 1);
        const int delay = delayMs(frameMs_.size() - 1);
        if (reply.empty()) continue;
        if (delay == 0) {
          pty_.Send(reply);
        } else {
          due.emplace_back(Clock::now() + std::chrono::milliseconds(delay), reply);
          std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        }
      }
    }
  }

  TPtyDevice& pty_;
  Clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<double> frameMs_;
};

struct TRun {
  std::vector<double> frameMs;  // as the sender began to write each frame
  size_t framesSeen = 0;        // by the device
  std::vector<enginetest::TNote> notes;
};

TRun RunWorker(TPtyDevice& pty, TWireDevice& device, std::vector<uint8_t> commands) {
  enginetest::TQueueSink sink;
  engine::TUpdateContext context;
  TRun run;
  const Clock::time_point start = Clock::now();
  engine::TWorkerEnv env{&sink, &context, nullptr,
                         [&](const std::string& name, int baud, std::string& error) -> std::unique_ptr<engine::ISerialPort> {
                           auto port = engine::OpenComPort(name, baud, error);
                           if (!port) return nullptr;
                           return std::make_unique<TStampingPort>(std::move(port), start, run.frameMs);
                         }};
  device.Start();
  {
    auto worker = engine::CreateWorker(
        [&commands](const engine::TWorkerEnv& e, int32_t, const std::string& port) -> std::unique_ptr<engine::TCommThread> {
          return std::make_unique<TCommandWorker>(e, port, std::move(commands));
        },
        env, 0, pty.SlavePath());
    worker->Join();
  }
  run.framesSeen = device.Stop().size();
  run.notes = sink.Notes();
  return run;
}

std::vector<double> Gaps(const std::vector<double>& t, size_t from, size_t to) {
  std::vector<double> g;
  for (size_t i = from + 1; i <= to && i < t.size(); ++i) g.push_back(t[i] - t[i - 1]);
  return g;
}

void Print(const char* what, const std::vector<double>& gaps) {
  std::printf("%s:", what);
  for (double g : gaps) std::printf(" %.1f", g);
  std::printf(" ms\n");
}

// A device that never answers: 100 ms after each link reset, then five
// attempts one read time (208 ms) plus 100 ms apart, then the repeat.
TEST(WireSpacing, SilentDeviceFiveAttemptsAtTheSpecifiedSpacing) {
  TPtyDevice pty;
  TWireDevice device(pty);
  const TRun run = RunWorker(pty, device, {1});
  ASSERT_EQ(run.frameMs.size(), 7u);
  EXPECT_EQ(run.framesSeen, 7u);
  EXPECT_EQ(run.notes.back().code, 13);
  const std::vector<double> resets = Gaps(run.frameMs, 0, 2);
  const std::vector<double> attempts = Gaps(run.frameMs, 2, 6);
  Print("link reset gaps", resets);
  Print("attempt gaps", attempts);
  for (double g : resets) EXPECT_GE(g, 100);
  for (double g : attempts) EXPECT_GE(g, 308);
  // Generous: the worker's wake-ups on a loaded machine add to every gap.
  // The exact spacing (no wait after the pause) is on the clock seam.
  EXPECT_LE(*std::min_element(resets.begin(), resets.end()), 200);
  EXPECT_LE(*std::min_element(attempts.begin(), attempts.end()), 400);
}

// A line that never goes quiet (a stray byte every 10 ms): no pause waits
// for quiet beyond one frame time, so the repeat comes in about the
// specified time (stray bytes fill the reads early, so sooner).
TEST(WireSpacing, NoisyLineGivesUpInAboutTheSpecifiedTime) {
  TPtyDevice pty;
  TWireDevice device(pty);
  device.noiseMs = 10;
  const std::vector<uint8_t> stray(8, device.noiseByte);
  ASSERT_NE(engine::Crc8(stray.data(), 7), stray[7]) << "stray bytes must not make a valid reply";
  const TRun run = RunWorker(pty, device, {1});
  ASSERT_EQ(run.frameMs.size(), 7u);
  EXPECT_EQ(run.framesSeen, 7u);
  EXPECT_EQ(run.notes.back().code, 13);
  Print("noisy: link reset gaps", Gaps(run.frameMs, 0, 2));
  Print("noisy: attempt gaps", Gaps(run.frameMs, 2, 6));
  const double firstToLast = run.frameMs[6] - run.frameMs[2];
  std::printf("noisy: first to fifth attempt %.1f ms\n", firstToLast);
  for (double g : Gaps(run.frameMs, 0, 2)) EXPECT_GE(g, 100);
  EXPECT_LE(run.frameMs[2] - run.frameMs[1], 400) << "the first command waited for a quiet line";
  EXPECT_LE(firstToLast, 4 * (208 + 109) + 400) << "attempts waited for a quiet line";
}

// What one failed attempt costs the next command: after a damaged reply the
// retry's answer ends the matter (the pause only); after no reply at all the
// late reply limit (700 ms) after the retry is waited out, in case its own
// reply follows a late one or a late one follows it, unless the late reply
// has already come (in the pause) or the retry's own reply came behind it.
TEST(WireSpacing, CostOfAFailedAttempt) {
  const struct {
    const char* name;
    bool damaged;
    int firstDelayMs;  // -1: the first attempt is never answered
    int retryDelayMs;
    double minMs;  // from the retry to the next command (700 ms protected, a few ms not)
    double maxMs;
  } cases[] = {{"damaged reply", true, 0, 0, 0, 180},
               {"no reply", false, -1, 0, 700, 1e9},
               {"late reply, in the pause", false, 280, 0, 0, 180},
               {"late reply, then the retry's own", false, 320, 40, 40, 180}};
  for (const auto& c : cases) {
    TPtyDevice pty;
    TWireDevice device(pty);
    // Frames: 0, 1 link resets; 2 attempt 1 (fails); 3 retry; 4 the next command.
    device.answer = [&c](size_t frame) -> std::vector<uint8_t> {
      if (frame < 2) return {};
      std::vector<uint8_t> r = GoodReply();
      if (frame == 2) {
        if (c.firstDelayMs < 0) return {};
        if (c.damaged) r[7] ^= 0x01;
      }
      return r;
    };
    device.delayMs = [&c](size_t frame) {
      if (frame == 2) return std::max(c.firstDelayMs, 0);
      return frame == 3 ? c.retryDelayMs : 0;
    };
    const TRun run = RunWorker(pty, device, {1, 2});
    ASSERT_EQ(run.frameMs.size(), 5u) << c.name;
    EXPECT_EQ(run.framesSeen, 5u) << c.name;
    EXPECT_EQ(run.notes.back().code, 0) << c.name;
    const double retryToNext = run.frameMs[4] - run.frameMs[3];
    const double attemptToRetry = run.frameMs[3] - run.frameMs[2];
    std::printf("%s: attempt to retry %.1f ms, retry to next command %.1f ms\n", c.name, attemptToRetry,
                retryToNext);
    EXPECT_GE(retryToNext, c.minMs) << c.name;
    EXPECT_LE(retryToNext, c.maxMs) << c.name;
    EXPECT_GE(attemptToRetry, c.damaged ? 100 : 308) << c.name;
  }
}

// A device that answers at once (faster than any line): the reply is read
// as soon as it is in, so commands follow each other without a wait of the
// worker's own. The read sleeps through the line time of a frame and its
// reply only as long as the last reply took; this pseudo-terminal has none.
// The best gap is asked (the worker's and the device's wake-ups on a loaded
// machine add to each), well under the 15.6 ms such a sleep would cost.
TEST(WireSpacing, AnsweredCommandsFollowAtOnce) {
  TPtyDevice pty;
  TWireDevice device(pty);
  device.answer = [](size_t frame) { return frame < 2 ? std::vector<uint8_t>{} : GoodReply(); };
  const std::vector<uint8_t> commands(30, 1);
  const TRun run = RunWorker(pty, device, commands);
  ASSERT_EQ(run.frameMs.size(), 32u);
  EXPECT_EQ(run.notes.back().code, 0);
  const std::vector<double> gaps = Gaps(run.frameMs, 2, 31);
  const double best = *std::min_element(gaps.begin(), gaps.end());
  std::printf("answered at once: best gap %.2f ms of %zu\n", best, gaps.size());
  EXPECT_LT(best, 10.0);
}

}  // namespace
