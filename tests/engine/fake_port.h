#pragma once
// An ISerialPort in front of a scripted device: every frame written in full is
// handed to `device`, whose answer becomes the bytes the next read returns.
// The line object belongs to the test and outlives the port, so the test can
// look at what was sent after the worker closed its port.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame.h"
#include "engine/serial_port.h"
#include "tests/engine/fake_clock.h"

namespace enginetest {

using TFrame = std::array<uint8_t, 8>;

// A reply frame with a correct CRC.
inline std::vector<uint8_t> Reply(uint8_t b0 = 0, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0, uint8_t b4 = 0,
                                  uint8_t b5 = 0, uint8_t b6 = 0) {
  std::vector<uint8_t> r{b0, b1, b2, b3, b4, b5, b6, 0};
  r[7] = engine::Crc8(r.data(), 7);
  return r;
}

// A command frame as the worker should build it.
inline TFrame Command(uint8_t cmd, uint8_t p1 = 0, uint8_t p2 = 0, uint8_t p3 = 0, uint8_t p4 = 0, uint8_t p5 = 0,
                      uint8_t p6 = 0) {
  TFrame f{static_cast<uint8_t>(cmd | 0x80), p1, p2, p3, p4, p5, p6, 0};
  f[7] = engine::Crc8(f.data(), 7);
  return f;
}

enum class TPortOp { None, ClearError, Purge, Write, Read };

struct TFakeLine {
  // The device: reply bytes for a complete frame (fewer than 8: a short read).
  std::function<std::vector<uint8_t>(const TFrame&)> device;
  // Bytes the given write call (0-based) gets through; default all of them.
  std::function<size_t(int writeCall)> writeLimit;
  // This port operation fails once it has succeeded `failAfter` times.
  TPortOp failOp = TPortOp::None;
  int failAfter = 0;
  // Opening: refused with this text when set.
  bool refuseOpen = false;
  std::string openError = "No such file or directory";

  // What happened.
  std::vector<TFrame> frames;  // frames that reached the device in full
  int writeCalls = 0;
  int opens = 0;
  bool open = false;
  std::string openedName;
  int openedBaud = 0;
  std::vector<uint8_t> pending;  // bytes waiting to be read

  // Time, when a clock is given: a read that finds fewer bytes than it asks
  // for waits out its time-out (200 ms + 1 ms a byte), a drain its time.
  TFakeClock* clock = nullptr;
  // A stray byte arrives every `noiseMs` (0: a silent line); only drains see it.
  uint32_t noiseMs = 0;
  // With a clock: the device's reply to a frame arrives this many ms after
  // the frame was written (0: at once). Reads and drains wait for it.
  std::function<uint32_t(const TFrame&)> replyDelayMs;
  struct TArrival {
    engine::IClock::TTime at;
    std::vector<uint8_t> bytes;
  };
  std::vector<TArrival> arrivals;  // still on their way, in time order
  // Moves what has arrived by `now` into `pending`.
  void Deliver(engine::IClock::TTime now) {
    while (!arrivals.empty() && arrivals.front().at <= now) {
      pending.insert(pending.end(), arrivals.front().bytes.begin(), arrivals.front().bytes.end());
      arrivals.erase(arrivals.begin());
    }
  }
  // The first arrival due by `until`, if any.
  const TArrival* NextBy(engine::IClock::TTime until) const {
    return !arrivals.empty() && arrivals.front().at <= until ? &arrivals.front() : nullptr;
  }
  engine::IClock::TTime nextNoise{};
  std::vector<double> writeMs;  // clock time of every write
  // Every drain: the time it was given, and the frames written before it.
  struct TDrain {
    uint32_t ms;
    size_t afterFrames;
  };
  std::vector<TDrain> drains;

  int okCalls[5] = {};
  bool Fails(TPortOp op) {
    if (op != failOp) return false;
    return okCalls[static_cast<int>(op)]++ >= failAfter;
  }
};

class TFakePort final : public engine::ISerialPort {
 public:
  explicit TFakePort(TFakeLine& line) : line_(line) { line_.open = true; }
  ~TFakePort() override { line_.open = false; }

  bool ClearError() override { return !line_.Fails(TPortOp::ClearError); }
  bool Purge() override {
    if (line_.Fails(TPortOp::Purge)) return false;
    if (line_.clock != nullptr) line_.Deliver(line_.clock->Now());
    line_.pending.clear();
    return true;
  }
  bool Drain(uint32_t ms, size_t& discarded) override {
    line_.drains.push_back({ms, line_.frames.size()});
    if (line_.clock != nullptr) line_.Deliver(line_.clock->Now());
    discarded = line_.pending.size();
    drained_ = line_.pending;
    line_.pending.clear();
    if (discarded > 0 || line_.clock == nullptr) return true;
    const auto now = line_.clock->Now();
    const auto end = now + std::chrono::milliseconds(ms);
    if (const auto* next = line_.NextBy(end); next != nullptr && (line_.noiseMs == 0 || next->at < line_.nextNoise)) {
      line_.clock->Advance(next->at - now);
      line_.Deliver(next->at);
      discarded = line_.pending.size();
      drained_ = line_.pending;
      line_.pending.clear();
      return true;
    }
    if (line_.noiseMs > 0 && line_.nextNoise <= end) {
      if (line_.nextNoise > now) line_.clock->Advance(line_.nextNoise - now);
      line_.nextNoise = std::max(line_.nextNoise, now) + std::chrono::milliseconds(line_.noiseMs);
      discarded = 1;
      drained_ = {0x55};
      return true;
    }
    line_.clock->Advance(end - now);
    return true;
  }
  bool Write(const uint8_t* data, size_t n, size_t& written) override {
    written = 0;
    if (line_.Fails(TPortOp::Write)) return false;
    const int call = line_.writeCalls++;
    if (line_.clock != nullptr) line_.writeMs.push_back(line_.clock->Ms(line_.clock->Now()));
    written = line_.writeLimit ? std::min(n, line_.writeLimit(call)) : n;
    if (written == 8) {
      TFrame f;
      std::copy_n(data, 8, f.begin());
      line_.frames.push_back(f);
      if (line_.device) {
        std::vector<uint8_t> reply = line_.device(f);
        const uint32_t delay = line_.replyDelayMs && line_.clock != nullptr ? line_.replyDelayMs(f) : 0;
        if (delay == 0) {
          line_.pending.insert(line_.pending.end(), reply.begin(), reply.end());
        } else if (!reply.empty()) {
          const TFakeLine::TArrival a{line_.clock->Now() + std::chrono::milliseconds(delay), reply};
          auto at = std::upper_bound(line_.arrivals.begin(), line_.arrivals.end(), a,
                                     [](const auto& x, const auto& y) { return x.at < y.at; });
          line_.arrivals.insert(at, a);
        }
      }
    }
    return true;
  }
  std::vector<uint8_t> Discarded() const override { return drained_; }
  bool Read(uint8_t* data, size_t n, size_t& got) override {
    got = 0;
    if (line_.Fails(TPortOp::Read)) return false;
    if (line_.clock != nullptr) {
      // Waits until n bytes are in or its time (200 ms + 1 ms a byte) is up.
      const auto start = line_.clock->Now();
      const auto deadline = start + std::chrono::milliseconds(200 + n);
      line_.Deliver(start);
      auto now = start;
      while (line_.pending.size() < n && line_.NextBy(deadline) != nullptr) {
        now = line_.NextBy(deadline)->at;
        line_.Deliver(now);
      }
      line_.clock->Advance((line_.pending.size() < n ? deadline : now) - start);
    }
    got = std::min(n, line_.pending.size());
    std::copy_n(line_.pending.begin(), got, data);
    line_.pending.erase(line_.pending.begin(), line_.pending.begin() + static_cast<std::ptrdiff_t>(got));
    return true;
  }

 private:
  TFakeLine& line_;
  std::vector<uint8_t> drained_;  // by the last drain
};

inline engine::TPortOpener Opener(TFakeLine& line) {
  return [&line](const std::string& name, int baud, std::string& error) -> std::unique_ptr<engine::ISerialPort> {
    ++line.opens;
    line.openedName = name;
    line.openedBaud = baud;
    if (line.refuseOpen) {
      error = line.openError;
      return nullptr;
    }
    return std::make_unique<TFakePort>(line);
  };
}

}  // namespace enginetest
