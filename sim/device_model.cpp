#include "sim/device_model.h"

#include <algorithm>

#include "engine/frame.h"

namespace sim {
namespace {

constexpr uint8_t kIdentify = 1;
constexpr uint8_t kSubWakeFirst = 1;
constexpr uint8_t kSubWakeLast = 2;
constexpr uint8_t kSubWakeSecond = 3;
constexpr uint8_t kSubWord0 = 0x80;
constexpr uint8_t kSubPass = 11;
constexpr uint8_t kSubFetch = 10;

constexpr uint8_t kRequestLength = 5;
constexpr uint8_t kRecordLength = 68;
constexpr uint8_t kIdentLength = 10;

constexpr uint8_t kRequestIdentify = 32;
constexpr uint8_t kRequestBegin = 49;
constexpr uint8_t kRequestEnd = 50;

uint8_t Hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Lo(uint16_t v) { return static_cast<uint8_t>(v); }

}  // namespace

std::optional<TRoute> RouteFor(uint16_t loggerClass) {
  switch (loggerClass) {
    case 26117:
      return TRoute{2, 200};
    case 26113:
    case 26118:
    case 26119:
      return TRoute{5, 20};
    default:
      return std::nullopt;
  }
}

TFrame Sealed(TFrame frame) {
  frame[7] = engine::Crc8(frame.data(), 7);
  return frame;
}

TDeviceModel::TDeviceModel(const TDeviceConfig& config, TFaultInjector& faults, TPersistent kept)
    : config_(config), faults_(faults), kept_(std::move(kept)), endFailuresLeft_(config.EndFailures) {}

void TDeviceModel::LosePowerDuring(const TFrame& in, uint32_t roll) {
  const bool commit = in[2] == kSubPass && in[6] == kRecordLength;
  if (commit) {
    cutRoll_ = roll;
    HandleFrame(in);
    cutRoll_.reset();
  } else if (roll & 1) {
    HandleFrame(in);
  }
}

void TDeviceModel::PowerUp() {
  wake_ = TWake::Asleep;
  fetch_ = TFetch::None;
  committed_.reset();
  lastWord_.reset();
  words_.fill(0);
  lastSub_ = 0;
  busyLeft_ = 0;
  // An erased or half-written application keeps the bootloader running;
  // a completed one starts.
  if (kept_.Phase == TPhase::Ended) kept_.Phase = TPhase::Idle;
  ++kept_.PowerUps;
  ++keptChanges_;
}

std::optional<TFrame> TDeviceModel::HandleFrame(const TFrame& in) {
  // The link-reset frame (eight zeros) is well formed but wants no answer.
  if (in == TFrame{}) return std::nullopt;
  if (engine::Crc8(in.data(), 7) != in[7] || !(in[0] & 0x80)) return std::nullopt;
  const uint8_t command = in[0] & 0x7F;
  if (command == kIdentify) return LoggerReply(in);

  const auto route = RouteFor(config_.LoggerClass);
  if (!route || command != route->Command || in[1] != route->Parameter) return std::nullopt;
  if (in[2] == 0) {
    // Route check: reply byte 0 below 32 means the controller can be reached.
    return Sealed({static_cast<uint8_t>(config_.NotReady ? in[0] : 0), 0, 0, 0, 0, 0, 0, 0});
  }
  if (config_.NotReady) return std::nullopt;

  const bool wordFrame = in[2] >= kSubWord0 && in[2] < kSubWord0 + kWords;
  if (wordFrame && lastWord_ && lastWord_->first == in) return lastWord_->second;
  const TResult r = Controller(in[2], &in[3]);
  const TFrame reply = Sealed({0, r.Status, in[2], r.Data[0], r.Data[1], r.Data[2], r.Data[3], 0});
  if (wordFrame) {
    lastWord_.emplace(in, reply);
  } else {
    lastWord_.reset();
  }
  return reply;
}

TFrame TDeviceModel::LoggerReply(const TFrame& in) {
  // A new identification starts a new conversation with the controller.
  words_.fill(0);
  fetch_ = TFetch::None;
  committed_.reset();
  lastWord_.reset();
  return Sealed({in[0], 0, Hi(config_.LoggerClass), Lo(config_.LoggerClass), Hi(config_.LoggerVersion),
                 Lo(config_.LoggerVersion), 0, 0});
}

TDeviceModel::TResult TDeviceModel::Controller(uint8_t sub, const uint8_t* data) {
  TResult r;
  const uint8_t previous = lastSub_;
  lastSub_ = sub;
  if (sub >= kSubWord0 && sub < kSubWord0 + kWords) {
    // A transfer word answers with its old content complemented, then takes
    // the new one; a read is a store of zeros.
    uint8_t* word = &words_[(sub - kSubWord0) * 4u];
    for (int j = 0; j < 4; ++j) {
      r.Data[j] = static_cast<uint8_t>(~word[j]);
      word[j] = data[j];
    }
    return r;
  }
  switch (sub) {
    case kSubWakeFirst:
      wake_ = TWake::Step1;
      break;
    case kSubWakeSecond:
      if (wake_ == TWake::Step1) wake_ = TWake::Step2;
      break;
    case kSubWakeLast:
      if (previous == kSubWakeFirst && kept_.Phase == TPhase::Ended) {
        // 1 then 2 after the end of programming: the controller restarts
        // into its new firmware and has to be woken again.
        ++restarts_;
        ++kept_.ControllerRestarts;
        ++keptChanges_;
        kept_.Phase = TPhase::Idle;
        wake_ = TWake::Asleep;
        fetch_ = TFetch::None;
        committed_.reset();
        words_.fill(0);
      } else if (wake_ == TWake::Step2) {
        wake_ = TWake::Awake;
      }
      break;
    case kSubPass:
      r.Status = wake_ == TWake::Awake ? Pass(data[3]) : status::kAsleep;
      break;
    case kSubFetch:
      r.Status = wake_ == TWake::Awake ? Fetch(data[3]) : status::kAsleep;
      break;
    default:
      r.Status = status::kBadRequest;
      break;
  }
  return r;
}

uint8_t TDeviceModel::Pass(uint8_t n) {
  if (n == kRequestLength) {
    if (words_[0] != 1 || words_[1] != 0 || words_[2] != 0 || words_[3] != 5) return status::kBadRequest;
    return Request(words_[4]);
  }
  if (n == kRecordLength) return Commit();
  return status::kBadRequest;
}

uint8_t TDeviceModel::Request(uint8_t value) {
  switch (value) {
    case kRequestIdentify:
      fetch_ = TFetch::Identification;
      return status::kOk;
    case kRequestBegin:
      // The bootloader erases the application area before it takes records:
      // from here on the old firmware is gone until the new one is complete.
      ++begun_;
      ++kept_.ProgrammingBegun;
      ++keptChanges_;
      kept_.Phase = TPhase::Programming;
      kept_.Flash.Erase();
      committed_.reset();
      return status::kOk;
    case kRequestEnd:
      // A repeated end (its first reply lost) must not turn into a failure.
      if (kept_.Phase == TPhase::Ended) return status::kOk;
      if (kept_.Phase != TPhase::Programming) return status::kNotProgramming;
      if (endFailuresLeft_ > 0) {
        --endFailuresLeft_;
        faults_.NoteEndFail();
        return status::kEndFailed;
      }
      kept_.Phase = TPhase::Ended;
      ++kept_.ProgrammingEnded;
      ++keptChanges_;
      return status::kOk;
    default:
      return status::kBadRequest;
  }
}

uint8_t TDeviceModel::Commit() {
  if (kept_.Phase != TPhase::Programming) return status::kNotProgramming;
  const uint8_t count = words_[0];
  const uint16_t address = engine::MakeWord(words_[1], words_[2]);
  const uint8_t type = words_[3];
  committed_.reset();
  if (type != 0 || count == 0 || count > 64 || address + count > TFlash::kSize) return status::kBadRecord;
  if (faults_.CommitFails()) return status::kCommitFailed;
  std::array<uint8_t, 64> data{};
  std::copy_n(&words_[4], count, data.begin());
  faults_.MaybeFlip(data.data(), count);
  // Power lost in the middle of the write: part of the record, or none of it.
  const uint8_t written = cutRoll_ ? static_cast<uint8_t>(*cutRoll_ % (count + 1u)) : count;
  kept_.Flash.Write(address, data.data(), written);
  ++kept_.Commits;
  ++keptChanges_;
  committed_ = TCommitted{address, count, type};
  busyLeft_ = config_.BusyPolls;
  return status::kOk;
}

uint8_t TDeviceModel::Fetch(uint8_t n) {
  if (n == kIdentLength) {
    if (fetch_ != TFetch::Identification) return status::kNothingToFetch;
    const std::array<uint8_t, 12> ident = {
        static_cast<uint8_t>(config_.BadMagic ? 0xFF : 6),
        0,
        0,
        5,
        Hi(config_.Platform),
        Lo(config_.Platform),
        Hi(config_.Print),
        Lo(config_.Print),
        Hi(config_.ControllerVersion),
        Lo(config_.ControllerVersion),
        0,
        0};
    std::copy(ident.begin(), ident.end(), words_.begin());
    return status::kOk;
  }
  if (n == kRecordLength) {
    if (!committed_) return status::kNothingToFetch;
    if (busyLeft_ > 0) {
      --busyLeft_;
      faults_.NoteBusyPoll();
      return status::kBusy;
    }
    // The record as the flash now holds it, in the layout it was sent in.
    words_.fill(0);
    words_[0] = committed_->Count;
    words_[1] = Hi(committed_->Address);
    words_[2] = Lo(committed_->Address);
    words_[3] = committed_->Type;
    for (uint8_t i = 0; i < committed_->Count; ++i) words_[4 + i] = kept_.Flash.At(committed_->Address + i);
    return status::kOk;
  }
  return status::kBadRequest;
}

}  // namespace sim
