#pragma once
// Seeded faults, so a failing run can be replayed with the same --seed.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim/frame_assembler.h"
#include "sim/frame_kind.h"

namespace sim {

struct TFaultConfig {
  // Probabilities per reply.
  double Drop = 0;      // no reply at all
  double Corrupt = 0;   // one flipped bit
  double Truncate = 0;  // only the first 1..7 bytes
  double Late = 0;      // the reply late by LateMinMs..LateMaxMs
  uint32_t LateMinMs = 300;
  uint32_t LateMaxMs = 300;
  // Probability per reply to the first try of a frame of OutOfOrderKinds:
  // the adapter holds the reply back, the replies to the next
  // OutOfOrderFrames frames overtake it (the retry's own among them), and it
  // follows when the frame after those arrives, or OutOfOrderMs after it was
  // due, whichever comes first.
  double OutOfOrder = 0;
  uint32_t OutOfOrderFrames = 1;
  uint32_t OutOfOrderMs = 565;
  TFrameKinds OutOfOrderKinds{};  // empty: every kind
  // Probabilities per record commit.
  double CommitFail = 0;  // commit status non-zero, nothing written
  double VerifyFlip = 0;  // one bit of the stored record flipped
};

enum class TReplyFault { None, Drop, Corrupt, Truncate, Late };

struct TFaultCounts {
  uint64_t Drop = 0, Corrupt = 0, Truncate = 0, Late = 0, OutOfOrder = 0;
  uint64_t CommitFail = 0, VerifyFlip = 0, BusyPoll = 0, EndFail = 0;
  uint64_t Total() const {
    return Drop + Corrupt + Truncate + Late + OutOfOrder + CommitFail + VerifyFlip + BusyPoll + EndFail;
  }
};

// "MIN:MAX" or "MS" (both ends the same), milliseconds, MIN <= MAX.
bool ParseDelayRange(const std::string& text, uint32_t& minMs, uint32_t& maxMs);

class TFaultInjector {
 public:

  TFaultInjector(const TFaultConfig& config, uint32_t seed) : config_(config), rng_(seed) {}

  // At most one fault per reply, tried in the order drop, corrupt, truncate, late.
  TReplyFault NextReplyFault();
  // The bytes that go on the line for `reply` under `fault` (empty for a drop).
  std::vector<uint8_t> Apply(TReplyFault fault, const TFrame& reply);

  // The delay of a late reply, uniform over the configured range.
  int64_t LateDelayNs();

  // Whether the reply to `frame`, which left without a reply fault, is held
  // back and overtaken. A repeat of the frame before it (the tool's retry)
  // is never held: its reply is the one that overtakes.
  bool HoldsBack(const TFrame& frame, bool repeat);
  uint32_t OutOfOrderFrames() const { return config_.OutOfOrderFrames; }
  int64_t OutOfOrderNs() const { return static_cast<int64_t>(config_.OutOfOrderMs) * 1'000'000; }

  bool CommitFails();
  // A number drawn from the seed (how far a frame got when the power failed).
  uint32_t Draw() { return static_cast<uint32_t>(rng_()); }
  // Maybe flips one bit in data[0..n); true when it did.
  bool MaybeFlip(uint8_t* data, size_t n);

  // Faults that the device model decides on its own (counted here so that
  // every injected fault shows in one place).
  void NoteBusyPoll() { ++counts_.BusyPoll; }
  void NoteEndFail() { ++counts_.EndFail; }

  const TFaultCounts& Counts() const { return counts_; }

 private:
  bool Roll(double p);
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  TFaultConfig config_;
  std::mt19937 rng_;
  TFaultCounts counts_;
};

}  // namespace sim
