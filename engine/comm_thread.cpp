#include "engine/comm_thread.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/etarvo.h"
#include "engine/frame.h"
#include "engine/line_drain.h"

namespace engine {
namespace {

constexpr int kBaud = kLineBaud;
constexpr int kAttempts = 5;
constexpr uint32_t kAttemptPauseMs = 100;
constexpr uint32_t kLinkResetPauseMs = 100;
constexpr uint8_t kLinkReset = 255;
constexpr int32_t kNoAnswer = Code(TFailure::NoAnswer);
constexpr int32_t kCancelled = Code(TFailure::Cancelled);
constexpr int32_t kPortNotReady = Code(TFailure::PortNotReady);
constexpr int32_t kPortFault = Code(TFailure::PortFault);
// The latest a reply arrives after its frame was written. An adapter's
// buffering can hold a reply back beyond the read time and let the next
// reply overtake it (565 ms seen); a frame carries no echo of its command,
// so only time tells a late reply from the next one.
constexpr auto kLateReplyLimit = std::chrono::milliseconds(700);

int64_t ClockNs(IClock::TTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Why a port operation failed: the port's own words ("read: Input/output
// error"), else the operation the worker was at.
std::string PortFaultText(const ISerialPort* port, const std::string& operation) {
  if (port == nullptr) return "no port open";
  std::string text = port->LastError();
  return text.empty() ? operation + ": failed" : text;
}

}  // namespace

TCommThread::TCommThread(const TWorkerEnv& env, int32_t cmd, std::string sPort)
    : FCmd(cmd),
      FhWindow(env.sink),
      FsPort(std::move(sPort)),
      context_(env.context),
      clock_(env.clock != nullptr ? env.clock : &RealClock()),
      openPort_(env.openPort ? env.openPort : TPortOpener(OpenComPort)) {}

// Nothing is joined here: by now the subclass's members are gone, so the
// thread must have been joined before (TJoinFirst). A worker that was never
// started has no thread.
TCommThread::~TCommThread() = default;

void TCommThread::Start() {
  if (thread_.joinable()) return;  // a worker serves exactly one run
  thread_ = std::thread([this] { Execute(); });
}

void TCommThread::Join() {
  // Joining from the worker itself would deadlock; the owner never does that.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TCommThread::Execute() {
  int32_t code = kNotifyDone;
  int32_t value = FCmd;
  try {
    std::string error;
    FhPort = openPort_(FsPort, kBaud, error);
    if (!FhPort) {
      portError_ = error.empty() ? "cannot open " + FsPort : error;
      throw ETarvo(kPortNotReady);
    }
    ResetProgress();
    // A reply to the run before may still be on its way (failure 44 starts
    // the next run at once): the line is drained until it is in.
    DrainEarlierRuns();
    // Replies to an earlier program may still be arriving: the pauses
    // drain them.
    SendCommand(false, kLinkReset);
    DrainingPause(kLinkResetPauseMs);
    SendCommand(false, kLinkReset);
    DrainingPause(kLinkResetPauseMs);
    RunProcedure();
  } catch (const ETarvo& e) {
    code = e.iException == kNoAnswer ? kNotifyRepeat : kNotifyFailure;
    value = e.iException == kNoAnswer ? FCmd : e.iException;
    if (e.iException == kPortFault) portError_ = PortFaultText(FhPort.get(), e.what());
  } catch (...) {
    code = kNotifyFailure;
    value = 0;
  }
  HandOnRepliesDue();
  // The port is closed before the final notification, so a repeated run can
  // open it again at once.
  FhPort.reset();
  try {
    Notify(code, value);
  } catch (...) {
    // Nothing may leave the thread; a sink that cannot take the pair loses it.
  }
}

void TCommThread::ReportProgress(int32_t done, int32_t total) {
  // 64-bit so that a large count cannot overflow before the clamp.
  int64_t p = total == 0 ? 0 : static_cast<int64_t>(done) * 99 / total;
  if (p < 0) p = 0;
  if (p > 99) p = 99;
  if (p != FnProgres) {
    FnProgres = static_cast<int32_t>(p);
    Notify(kNotifyProgress, FnProgres);
  }
}

bool TCommThread::SendCommand(bool replyExpected, uint8_t command, uint8_t p1, uint8_t p2, uint8_t p3,
                              uint8_t p4, uint8_t p5, uint8_t p6) {
  if (command == kLinkReset) {
    for (size_t i = 0; i < kFrameSize; ++i) FTxBuffer[i] = 0;
  } else {
    FTxBuffer[0] = static_cast<uint8_t>(command | 0x80);
    FTxBuffer[1] = p1;
    FTxBuffer[2] = p2;
    FTxBuffer[3] = p3;
    FTxBuffer[4] = p4;
    FTxBuffer[5] = p5;
    FTxBuffer[6] = p6;
    FTxBuffer[7] = Crc8(FTxBuffer.data(), 7);
  }
  // Replies owed by earlier attempts that read nothing at all: each may
  // still come, unless a whole reply turned up in a pause since.
  size_t owed = 0;
  for (int left = kAttempts;;) {
    if (context_ != nullptr && context_->CancelRequested.load()) throw ETarvo(kCancelled);
    if (ExchangeFrame(replyExpected)) {
      if (owed > 0) {
        // Replies owed to the earlier attempts, or the retry's own, may come
        // until the limit after the retry.
        retryWindowOpen_ = true;
        retryWindowReplies_ = owed;
        retryWindowEnd_ = lastWrite_ + kLateReplyLimit;
        repliesDueUntil_ = retryWindowEnd_;
      }
      return true;
    }
    if (replyExpected && nothingRead_) ++owed;
    if (--left <= 0) throw ETarvo(kNoAnswer);
    TDrainedReplies late;
    DrainingPause(kAttemptPauseMs, &late);
    owed -= std::min(owed, late.seen);
  }
}

void TCommThread::DrainEarlierRuns() {
  if (context_ == nullptr) return;
  const IClock::TTime until{
      std::chrono::duration_cast<IClock::TTime::duration>(std::chrono::nanoseconds(context_->RepliesDueUntilNs.load()))};
  if (until <= clock_->Now()) return;
  if (!DrainUntil(*FhPort, *clock_, until)) throw ETarvo(kPortFault, "PurgeComm");
}

void TCommThread::HandOnRepliesDue() {
  // Only the worker thread of the one run under way writes it; a later run
  // starts after this one has posted its final notification.
  if (context_ == nullptr || repliesDueUntil_ <= clock_->Now()) return;
  const int64_t due = ClockNs(repliesDueUntil_);
  if (due > context_->RepliesDueUntilNs.load()) context_->RepliesDueUntilNs.store(due);
}

void TCommThread::DrainingPause(uint32_t ms, TDrainedReplies* replies) {
  if (!FhPort) throw ETarvo(kPortFault, "WriteFile");
  if (!DrainUntil(*FhPort, *clock_, clock_->Now() + std::chrono::milliseconds(ms), replies))
    throw ETarvo(kPortFault, "PurgeComm");
}

bool TCommThread::ExchangeFrame(bool replyExpected) {
  if (!FhPort) throw ETarvo(kPortFault, "WriteFile");
  if (!FhPort->ClearError()) throw ETarvo(kPortFault, "ClearCommError");
  if (retryWindowOpen_) {
    retryWindowOpen_ = false;
    TDrainedReplies late{retryWindowReplies_, 0};
    if (!DrainUntil(*FhPort, *clock_, retryWindowEnd_, &late)) throw ETarvo(kPortFault, "PurgeComm");
  }
  if (!FhPort->Purge()) throw ETarvo(kPortFault, "PurgeComm");
  size_t written = 0;
  if (!FhPort->Write(FTxBuffer.data(), kFrameSize, written)) throw ETarvo(kPortFault, "WriteFile");
  lastWrite_ = clock_->Now();
  nothingRead_ = false;
  if (written < kFrameSize) return false;
  if (!replyExpected) return true;
  size_t got = 0;
  if (!FhPort->Read(FRxBuffer.data(), kFrameSize, got)) throw ETarvo(kPortFault, "ReadFile");
  nothingRead_ = got == 0;
  if (nothingRead_) repliesDueUntil_ = lastWrite_ + kLateReplyLimit;
  return got == kFrameSize && Crc8(FRxBuffer.data(), 7) == FRxBuffer[7];
}

void TJoinFirst::operator()(TCommThread* worker) const {
  // Joined while the whole worker still exists; its destructors run after.
  worker->Join();
  delete worker;
}

void WaitOutRepliesDue(const TWorkerEnv& env, const TUpdateContext& context, const std::string& port) {
  IClock& clock = env.clock != nullptr ? *env.clock : RealClock();
  const IClock::TTime until{
      std::chrono::duration_cast<IClock::TTime::duration>(std::chrono::nanoseconds(context.RepliesDueUntilNs.load()))};
  if (until <= clock.Now()) return;
  const TPortOpener open = env.openPort ? env.openPort : TPortOpener(OpenComPort);
  std::string error;
  const std::unique_ptr<ISerialPort> p = open(port, kBaud, error);
  if (p) DrainUntil(*p, clock, until);
}

TWorkerPtr CreateWorker(const TWorkerClass& workerClass, const TWorkerEnv& env, int32_t cmd,
                        const std::string& sPort) {
  TWorkerPtr worker(workerClass(env, cmd, sPort).release());
  if (worker) worker->Start();
  return worker;
}

}  // namespace engine
