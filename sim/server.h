#pragma once
// Serves the device model on the pty: cuts frames from the byte stream,
// answers them with the timing and faults asked for, and stops on a signal.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/device_model.h"
#include "sim/fault_injector.h"
#include "sim/frame_assembler.h"
#include "sim/pty_link.h"
#include "sim/reply_pacer.h"
#include "sim/stats.h"

namespace sim {

struct TServeOptions {
  TLineTiming Timing;
  uint32_t LatencyMs = 0;     // device turnaround before each reply
  uint64_t UnplugAfter = 0;   // 0: never
  uint64_t PowerLossAfter = 0;  // 0: never; the frame is handled in part, then the plug is pulled
  uint64_t SilentAfter = 0;     // 0: never; from this frame on nothing is answered, the pty stays
  // Frames whose arrival is printed on stdout ("frame N") and whose reply
  // waits PauseMs more, so a script can act while the tool waits for it.
  std::vector<uint64_t> PauseAt;
  uint32_t PauseMs = 150;
  std::FILE* FrameLog = nullptr;  // one line a frame: number, kind, bytes
  bool Once = false;          // stop after the controller restart
  // Frames that arrive while a reply is still due are answered as well, in
  // order behind it (a device whose replies are held up on their way, not
  // one that stops listening).
  bool AnswerWhileBusy = false;
  std::string FlashOut;       // empty: no flash file
  // Called once what the logger keeps has changed and the replies due went
  // out (a reply never waits for the disk).
  std::function<void()> SaveKept;
};

class TServer {
 public:
  TServer(TPtyLink& link, TDeviceModel& model, TFaultInjector& faults, const TServeOptions& options, int signalFd);

  // Returns when a signal arrived, the plug was pulled (Unplugged()) or
  // --once is done; false on an I/O error of the pty.
  bool Run();
  bool Unplugged() const { return unplugged_; }
  // The same logger on a new pty after an unplug: the line starts afresh,
  // the device powers up, the unplug and power loss are not repeated.
  void Replug(TPtyLink& link);
  // Writes the flash file if one was asked for; false (and `error`) on failure.
  bool WriteFlash(std::string& error);
  TSimStats Stats() const {
    TSimStats s = stats_;
    s.PartialsDropped = assembler_.DroppedPartials();
    return s;
  }

 private:
  // `arrivedNs`: when the frame's last byte would have arrived on the line.
  void OnFrame(const TFrame& frame, int64_t arrivedNs);
  void FlushDue(int64_t nowNs);
  // Puts a held reply on the line in one piece, behind what is already due.
  void ReleaseHeld(size_t index, int64_t atNs);
  // When the next held reply is released at the latest; -1 when none is held.
  int64_t NextHeldNs() const;
  void WaitForClientToRead();

  void NoteKept();

  TPtyLink* link_;
  TDeviceModel& model_;
  TFaultInjector& faults_;
  TServeOptions options_;
  int signalFd_;
  TFrameAssembler assembler_;
  TInboundLine inbound_;
  int64_t busyUntilNs_ = INT64_MIN;  // the last byte of the latest reply is on the line
  std::deque<TDelivery> pending_;  // in the order the bytes go on the line
  // Replies the adapter holds back (--out-of-order): each goes out when
  // frame ReleaseAtFrame arrives, or at LatestNs, whichever comes first.
  struct THeld {
    uint64_t ReleaseAtFrame;
    int64_t LatestNs;
    std::vector<uint8_t> Bytes;
  };
  std::vector<THeld> held_;
  TFrame lastFrame_{};  // the frame received before this one
  TSimStats stats_;
  bool unplugged_ = false;
  bool restartedOnce_ = false;
  uint64_t savedChanges_ = 0;
};

int64_t MonotonicNs();

}  // namespace sim
