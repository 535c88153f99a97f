/*
 * Decides at random which replies and commits go wrong, and damages the bytes. The draws share one
 * generator, so the order of calls matters as much as the seed: an extra draw can shift later
 * decisions. NextReplyFault picks a fault and Apply carries it out, except for Late, whose time
 * comes from LateDelayNs.
 */
#include "sim/fault_injector.h"

namespace sim {

bool TFaultInjector::Roll(double p) {
  // The two extremes return without a draw, so a fault that is switched off leaves the random
  // sequence untouched.
  if (p <= 0) return false;
  if (p >= 1) return true;
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p;
}

TReplyFault TFaultInjector::NextReplyFault() {
  if (Roll(config_.Drop)) {
    ++counts_.Drop;
    return TReplyFault::Drop;
  }
  // Reached only if Drop missed: with Drop and Corrupt both 0.5, a reply is corrupted with
  // probability 0.25.
  if (Roll(config_.Corrupt)) {
    ++counts_.Corrupt;
    return TReplyFault::Corrupt;
  }
  if (Roll(config_.Truncate)) {
    ++counts_.Truncate;
    return TReplyFault::Truncate;
  }
  if (Roll(config_.Late)) {
    ++counts_.Late;
    return TReplyFault::Late;
  }
  return TReplyFault::None;
}

std::vector<uint8_t> TFaultInjector::Apply(TReplyFault fault, const TFrame& reply) {
  std::vector<uint8_t> bytes(reply.begin(), reply.end());
  switch (fault) {
    case TReplyFault::Drop:
      bytes.clear();
      break;
    case TReplyFault::Corrupt: {
      // One of 64 bits: bit 13 is in byte 1 with mask 0x20.
      const size_t bit = Pick(bytes.size() * 8);
      bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      break;
    }
    case TReplyFault::Truncate:
      // Pick(7) gives 0..6, so 1..7 bytes remain.
      bytes.resize(1 + Pick(bytes.size() - 1));
      break;
    case TReplyFault::None:
    case TReplyFault::Late:
      break;
  }
  return bytes;
}

bool ParseDelayRange(const std::string& text, uint32_t& minMs, uint32_t& maxMs) {
  auto number = [](const std::string& t, uint32_t& out) {
    // Six digits at most, so stoul can't overflow.
    if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    out = static_cast<uint32_t>(std::stoul(t));
    return true;
  };
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    if (!number(text, minMs)) return false;
    maxMs = minMs;
    return true;
  }
  return number(text.substr(0, colon), minMs) && number(text.substr(colon + 1), maxMs) && minMs <= maxMs;
}

int64_t TFaultInjector::LateDelayNs() {
  uint32_t ms = config_.LateMinMs;
  if (config_.LateMaxMs > config_.LateMinMs)
    ms = std::uniform_int_distribution<uint32_t>(config_.LateMinMs, config_.LateMaxMs)(rng_);
  return static_cast<int64_t>(ms) * 1'000'000;
}

bool TFaultInjector::HoldsBack(const TFrame& frame, bool repeat) {
  if (repeat || config_.OutOfOrder <= 0 || !Matches(config_.OutOfOrderKinds, frame)) return false;
  if (!Roll(config_.OutOfOrder)) return false;
  ++counts_.OutOfOrder;
  return true;
}

bool TFaultInjector::CommitFails() {
  if (!Roll(config_.CommitFail)) return false;
  ++counts_.CommitFail;
  return true;
}

bool TFaultInjector::MaybeFlip(uint8_t* data, size_t n) {
  // An empty range must stop here, because Pick(0) would wrap its upper bound.
  if (n == 0 || !Roll(config_.VerifyFlip)) return false;
  const size_t bit = Pick(n * 8);
  data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
  ++counts_.VerifyFlip;
  return true;
}

}  // namespace sim
