#pragma once
// Serves one session without a window: starts a worker, executes the outputs
// the session gives for every notification (restarts after a communication
// or programming error included), and ends with an exit status.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/comm_thread.h"
#include "engine/notification_queue.h"
#include "engine/reactions.h"
#include "engine/update_context.h"
#include "session/session.h"

namespace session {

// Where the runner's outputs go.
class IRunnerOutput {
 public:
  virtual ~IRunnerOutput() = default;
  virtual void Report(const std::string& text) = 0;   // a report line
  // The report line of one percent of progress ("Progress 45%").
  virtual void ProgressReport(const std::string& text) { Report(text); }
  virtual void Info(const std::string& text) = 0;     // the message-box text
  virtual void Progress(int percent) = 0;             // 0..100
  virtual void Beep() {}
  virtual void EndOfRun() {}                          // the run has ended
  virtual void Idle() {}  // called about every 50 ms while nothing arrives
};

struct TRunnerOptions {
  int maxRestarts = 10;  // automatic restarts before giving up
  bool identifyOnly = false;  // the worker only identifies: its done is no update
  std::string imageFile;      // the path of the firmware file loaded as image 0, if any
  bool skipCurrent = false;   // the worker leaves a controller at the image's version alone
  // As TSessionOptions: where the run is written before programming, what
  // the logger's last run left, the run's own facts.
  std::string historyPath{};
  bool previousIncomplete = false;
  std::function<void(TRunResult&)> stamp{};
};

class TUpdateRunner {
 public:
  TUpdateRunner(engine::TUpdateContext& context, engine::TWorkerClass workerClass,
                engine::TWorkerEnv env, std::string port, IRunnerOutput& out,
                TRunnerOptions options = {});
  ~TUpdateRunner();

  // Starts a run with command value 0 and serves it, and every automatic
  // restart, to the end. `interrupted` is polled: once true, the runner sets
  // CancelRequested (the same as pressing Cancel).
  int Run(const std::atomic<bool>& interrupted);

  int Restarts() const { return session_.Restarts(); }
  // What the session ended with (final once Run has returned).
  const TRunResult& Result() const { return session_.Result(); }

 private:
  void StartUpdate(int32_t cmd);
  void EndUpdate();
  // Executes the outputs of one notification; returns true when the session is over.
  bool Execute(int32_t code, int32_t value);
  void PauseMs(int32_t ms);

  engine::TUpdateContext& context_;
  TSession session_;
  engine::TWorkerClass workerClass_;
  engine::TWorkerEnv env_;
  std::string port_;
  IRunnerOutput& out_;
  engine::TNotificationQueue queue_;
  engine::TWorkerPtr FCommThread;
  bool rememberedCancel_ = false;
};

}  // namespace session
