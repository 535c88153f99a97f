#pragma once
// The logger and the SD controller behind it, as the update tool sees them:
// one command frame in, at most one reply frame out. No I/O and no clock,
// so the whole conversation can be driven in-process.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "sim/fault_injector.h"
#include "sim/flash.h"
#include "sim/frame_assembler.h"

namespace sim {

struct TDeviceConfig {
  uint16_t LoggerClass = 26117;
  uint16_t LoggerVersion = 0x0203;
  uint16_t Platform = 11;
  uint16_t Print = 17;
  uint16_t ControllerVersion = 0x020A;
  bool NotReady = false;   // route check answers with reply byte 0 >= 32
  bool BadMagic = false;   // identification does not begin 6,0,0,5
  uint32_t BusyPolls = 0;  // polls answered busy after each commit
  uint32_t EndFailures = 0;  // end-programming requests answered 1 first
};

// Controller status in reply byte 1.
namespace status {
inline constexpr uint8_t kOk = 0;
inline constexpr uint8_t kEndFailed = 1;
inline constexpr uint8_t kBusy = 2;
inline constexpr uint8_t kBadRequest = 3;
inline constexpr uint8_t kNothingToFetch = 4;
inline constexpr uint8_t kCommitFailed = 5;
inline constexpr uint8_t kBadRecord = 6;
inline constexpr uint8_t kAsleep = 7;
inline constexpr uint8_t kNotProgramming = 8;
}  // namespace status

// The route by which a logger class reaches its controller; nullopt for a
// class that has none.
struct TRoute {
  uint8_t Command;
  uint8_t Parameter;
};
std::optional<TRoute> RouteFor(uint16_t loggerClass);

// A frame with its CRC byte set.
TFrame Sealed(TFrame frame);

enum class TPhase { Idle, Programming, Ended };

// What the logger keeps without power: the flash, whether programming began
// and has not ended, and counters over its whole life (every process that
// served it with the same state file).
struct TPersistent {
  TFlash Flash;
  TPhase Phase = TPhase::Idle;
  uint64_t ProgrammingBegun = 0;  // begin-programming requests accepted
  uint64_t ProgrammingEnded = 0;
  uint64_t Commits = 0;  // records written, whole or cut by a power loss
  uint64_t ControllerRestarts = 0;
  uint64_t PowerUps = 0;  // replugs, restarts after a power loss, new processes
};

class TDeviceModel {
 public:
  static constexpr size_t kWords = 17;

  TDeviceModel(const TDeviceConfig& config, TFaultInjector& faults, TPersistent kept = {});

  // The reply to one received frame, nullopt when the device stays silent.
  std::optional<TFrame> HandleFrame(const TFrame& in);

  // Power fails while `in` is being handled: no reply. `roll` decides how
  // far it got: a record commit writes its first roll % (count + 1) bytes,
  // any other frame takes effect when roll is odd.
  void LosePowerDuring(const TFrame& in, uint32_t roll);
  // Power comes back (a replug, or the power after a loss): the controller
  // starts asleep with what it kept; a controller whose programming had
  // ended boots the new firmware.
  void PowerUp();

  const TFlash& Flash() const { return kept_.Flash; }
  const TPersistent& Kept() const { return kept_; }
  // Grows with every change to what the logger keeps, so the server knows
  // when to save it.
  uint64_t KeptChanges() const { return keptChanges_; }
  uint64_t ControllerRestarts() const { return restarts_; }
  // Begin-programming requests accepted: a run that must not write shows 0.
  uint64_t ProgrammingBegun() const { return begun_; }
  const std::array<uint8_t, kWords * 4>& TransferWords() const { return words_; }

 private:
  enum class TWake { Asleep, Step1, Step2, Awake };
  enum class TFetch { None, Identification };
  struct TCommitted {
    uint16_t Address;
    uint8_t Count;
    uint8_t Type;
  };
  struct TResult {
    uint8_t Status = status::kOk;
    std::array<uint8_t, 4> Data{};
  };

  TFrame LoggerReply(const TFrame& in);
  TResult Controller(uint8_t sub, const uint8_t* data);
  uint8_t Pass(uint8_t n);
  uint8_t Request(uint8_t value);
  uint8_t Commit();
  uint8_t Fetch(uint8_t n);

  TDeviceConfig config_;
  TFaultInjector& faults_;
  TPersistent kept_;
  uint64_t keptChanges_ = 0;
  // Set while a power loss cuts a commit: the bytes of the record written.
  std::optional<uint32_t> cutRoll_;
  std::array<uint8_t, kWords * 4> words_{};
  TWake wake_ = TWake::Asleep;
  TFetch fetch_ = TFetch::None;
  std::optional<TCommitted> committed_;
  // The last transfer-word frame and its reply. Reading a word also clears
  // it, so a repeat of that frame (the tool retrying after a lost reply)
  // gets the first reply again instead of the cleared word.
  std::optional<std::pair<TFrame, TFrame>> lastWord_;
  uint32_t busyLeft_ = 0;
  uint32_t endFailuresLeft_;
  uint8_t lastSub_ = 0;
  uint64_t restarts_ = 0;
  uint64_t begun_ = 0;
};

}  // namespace sim
