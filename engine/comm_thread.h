#pragma once
// The worker of one update run.
//
// Thread safety: the constructor and CreateWorker run on the front end's thread;
// everything else runs on the worker's own std::thread. The worker reaches its
// front end only by posting to its INotificationSink; the front end reaches
// the worker only through TUpdateContext::CancelRequested (and, for the chosen
// image, Catalogue.SelectedImage).
//
// Lifetime: the front end owns the worker (TWorkerPtr) and keeps the sink,
// the context and the clock alive for as long as it holds it. Only
// CreateWorker starts a worker, and it hands it over in a TWorkerPtr, whose
// deleter joins the thread before any destructor runs: no part of a worker
// (a subclass's members included) dies under its running thread, whatever
// the subclass does. The worker posts exactly one final notification (done
// 0, failure 10 or repeat 13) as the last thing it does, after its port is
// closed, so the join then returns at once. A front end that quits during
// a run sets CancelRequested and destroys the worker: every blocking step is
// bounded (a read 208 ms, a pause at most 2000 ms), so the worker stops at its
// next command attempt, closes its port and ends within about 2.5 s.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/clock.h"
#include "engine/line_drain.h"
#include "engine/notifications.h"
#include "engine/serial_port.h"
#include "engine/update_context.h"

namespace engine {

// What a worker uses from outside; all of it outlives the worker.
struct TWorkerEnv {
  INotificationSink* sink = nullptr;  // where every notification goes
  TUpdateContext* context = nullptr;
  IClock* clock = nullptr;        // nullptr: the real clock
  TPortOpener openPort;           // empty: OpenComPort
};

class TCommThread;

// The class reference that a front end instantiates for every run; tests
// replace it with a scripted worker.
using TWorkerClass = std::function<std::unique_ptr<TCommThread>(const TWorkerEnv& env, int32_t cmd,
                                                                 const std::string& sPort)>;

// Deletes a worker after joining its thread.
struct TJoinFirst {
  void operator()(TCommThread* worker) const;
};
// A started worker.
using TWorkerPtr = std::unique_ptr<TCommThread, TJoinFirst>;

class TCommThread {
 public:
  TCommThread(const TWorkerEnv& env, int32_t cmd, std::string sPort);
  virtual ~TCommThread();  // the thread was joined before (TJoinFirst)
  TCommThread(const TCommThread&) = delete;
  TCommThread& operator=(const TCommThread&) = delete;

  // Waits for the thread (no-op when it was never started or already joined).
  void Join();

  const std::string& PortName() const { return FsPort; }
  // For a notification the front end is handling: why the port did not open
  // (failure 10), or the failed operation and the system's reason when it
  // failed during the run (failure 11, e.g. "read: Input/output error");
  // else empty. The worker writes it just before it posts its final
  // failure, and may still be running while earlier notifications are
  // handled: only that final one reads it.
  std::string PortErrorFor(int32_t code) const { return code == kNotifyFailure ? portError_ : std::string(); }

 protected:
  // The frame of a run: open, link reset, RunProcedure, close, final notification.
  void Execute();
  // The device procedure; raises ETarvo on failure.
  virtual void RunProcedure() = 0;

  void ReportProgress(int32_t done, int32_t total);
  void ResetProgress() { FnProgres = 0; }
  // Builds the frame and exchanges it, up to 5 attempts; returns true or raises ETarvo.
  bool SendCommand(bool replyExpected, uint8_t command, uint8_t p1 = 0, uint8_t p2 = 0,
                   uint8_t p3 = 0, uint8_t p4 = 0, uint8_t p5 = 0, uint8_t p6 = 0);
  // One write of the frame and, if asked, one read of the reply. False: this
  // attempt failed; a failed port operation raises ETarvo 11.
  bool ExchangeFrame(bool replyExpected);

  void Notify(int32_t code, int32_t value) { FhWindow->Post(code, value); }
  void Pause(uint32_t ms) { clock_->Sleep(ms); }
  TUpdateContext& Context() { return *context_; }

  int32_t FCmd;
  std::array<uint8_t, 1001> FTxBuffer{};
  std::array<uint8_t, 1001> FRxBuffer{};
  int32_t FRxCnt = 0;
  INotificationSink* FhWindow;
  std::string FsPort;
  std::unique_ptr<ISerialPort> FhPort;  // nullptr: no port
  int32_t FnProgres = 0;

 private:
  // A pause between frames that drains the line meanwhile (a late reply,
  // or the rest of one, must not pass for the next reply).
  void DrainingPause(uint32_t ms, TDrainedReplies* replies = nullptr);
  // Before the first frame of a run: drains the line until the replies an
  // earlier run left on their way are in (TUpdateContext::RepliesDueUntilNs).
  void DrainEarlierRuns();
  // As the run ends: hands on when its own late replies may still come.
  void HandOnRepliesDue();
  // The last exchange read no byte at all: its reply may still come.
  bool nothingRead_ = false;
  // A retry succeeded after attempts that read nothing and whose replies
  // have not turned up since: the reply it read may have been one of those,
  // with the retry's own reply still to come, or the retry's own, overtaking
  // the late one. Until the late reply limit after the retry was written,
  // what arrives is discarded; the wait ends early once as many whole replies
  // as are owed have come, as then no more can. (After a damaged or short
  // reply the device has answered that attempt; the next frame then follows
  // at once.)
  bool retryWindowOpen_ = false;
  size_t retryWindowReplies_ = 0;
  IClock::TTime lastWrite_{};
  IClock::TTime retryWindowEnd_{};
  // The latest time a reply to a frame of this run may still arrive: the
  // late reply limit after an attempt that read nothing was written.
  IClock::TTime repliesDueUntil_{};

  TUpdateContext* context_;
  IClock* clock_;
  TPortOpener openPort_;
  std::string portError_;
  std::thread thread_;

  // Starts the thread; Execute runs once on it. Only CreateWorker does, so
  // that every running worker is held by a TWorkerPtr.
  void Start();
  friend TWorkerPtr CreateWorker(const TWorkerClass& workerClass, const TWorkerEnv& env, int32_t cmd,
                                 const std::string& sPort);
};

// Create: a new worker of `workerClass`, already started.
TWorkerPtr CreateWorker(const TWorkerClass& workerClass, const TWorkerEnv& env, int32_t cmd,
                        const std::string& sPort);

// As a session lets the port go for good: opens it once more and drains it
// until the replies its runs left on their way are in
// (TUpdateContext::RepliesDueUntilNs), so that the next program to open it
// (the tool started again after failure 44) does not read them as its own.
// A run of the same program drains before its first frame instead; a port
// that does not open (unplugged) is left alone.
void WaitOutRepliesDue(const TWorkerEnv& env, const TUpdateContext& context, const std::string& port);

}  // namespace engine
