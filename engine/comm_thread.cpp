#include "engine/comm_thread.h"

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
// One read of a reply: 200 ms + 1 ms per byte.
constexpr auto kReadWindow = std::chrono::milliseconds(208);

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
    // Replies to an earlier run (or an earlier program) may still be
    // arriving: the pauses drain them.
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
  bool replyOutstanding = false;  // an earlier attempt read nothing at all
  for (int left = kAttempts;;) {
    if (context_ != nullptr && context_->CancelRequested.load()) throw ETarvo(kCancelled);
    if (ExchangeFrame(replyExpected)) {
      if (replyOutstanding) {
        retryWindowOpen_ = true;
        retryWindowEnd_ = lastWrite_ + kReadWindow;
      }
      return true;
    }
    replyOutstanding = replyOutstanding || (replyExpected && nothingRead_);
    if (--left <= 0) throw ETarvo(kNoAnswer);
    DrainingPause(kAttemptPauseMs);
  }
}

void TCommThread::DrainingPause(uint32_t ms) {
  if (!FhPort) throw ETarvo(kPortFault, "WriteFile");
  if (!DrainUntil(*FhPort, *clock_, clock_->Now() + std::chrono::milliseconds(ms)))
    throw ETarvo(kPortFault, "PurgeComm");
}

bool TCommThread::ExchangeFrame(bool replyExpected) {
  if (!FhPort) throw ETarvo(kPortFault, "WriteFile");
  if (!FhPort->ClearError()) throw ETarvo(kPortFault, "ClearCommError");
  if (retryWindowOpen_) {
    retryWindowOpen_ = false;
    if (!DrainUntil(*FhPort, *clock_, retryWindowEnd_)) throw ETarvo(kPortFault, "PurgeComm");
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
  return got == kFrameSize && Crc8(FRxBuffer.data(), 7) == FRxBuffer[7];
}

void TJoinFirst::operator()(TCommThread* worker) const {
  // Joined while the whole worker still exists; its destructors run after.
  worker->Join();
  delete worker;
}

TWorkerPtr CreateWorker(const TWorkerClass& workerClass, const TWorkerEnv& env, int32_t cmd,
                        const std::string& sPort) {
  TWorkerPtr worker(workerClass(env, cmd, sPort).release());
  if (worker) worker->Start();
  return worker;
}

}  // namespace engine
