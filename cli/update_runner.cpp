#include "cli/update_runner.h"

#include <thread>

namespace cli {

int ExitStatusForFailure(int32_t failureCode) {
  switch (failureCode) {
    case 10: case 11: case 20: case 30: case 40: case 41: case 42: case 43: case 44: case 47:
    case 48:
      return failureCode;
    default:
      return 1;  // code 0 (an unexpected error) and codes without a meaning
  }
}

TUpdateRunner::TUpdateRunner(engine::TUpdateContext& context, engine::TWorkerClass workerClass,
                             engine::TWorkerEnv env, std::string port, IRunnerOutput& out,
                             TRunnerOptions options)
    : context_(context),
      workerClass_(std::move(workerClass)),
      env_(std::move(env)),
      port_(std::move(port)),
      out_(out),
      options_(options) {
  env_.sink = &queue_;
  env_.context = &context_;
}

TUpdateRunner::~TUpdateRunner() {
  // Leaving with a run under way: the worker stops at its next command attempt
  // and closes its port; the destructor of the worker waits for that.
  if (FCommThread) {
    context_.CancelRequested = true;
    FCommThread.reset();
  }
}

void TUpdateRunner::StartUpdate(int32_t cmd) {
  out_.Report(engine::StartText(port_));
  out_.Progress(0);
  context_.CancelRequested = false;
  // A worker being replaced has already posted its final notification.
  FCommThread.reset();
  FCommThread = engine::CreateWorker(workerClass_, env_, cmd, port_);
}

void TUpdateRunner::EndUpdate() {
  FCommThread.reset();
  out_.EndOfRun();
}

void TUpdateRunner::PauseMs(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int TUpdateRunner::Run(const std::atomic<bool>& interrupted) {
  StartUpdate(0);
  for (;;) {
    if (interrupted.load()) context_.CancelRequested = true;
    auto n = queue_.WaitNext(std::chrono::milliseconds(50));
    if (n && Execute(n->code, n->value)) break;
  }
  return exitStatus_;
}

bool TUpdateRunner::Execute(int32_t code, int32_t value) {
  if (options_.identifyOnly && code == engine::kNotifyDone) {
    EndUpdate();
    out_.Info("Identification complete; nothing was programmed.");
    exitStatus_ = 0;
    return true;
  }
  const auto outputs = engine::ReactToNotification(code, value, {&context_.Catalogue, port_});
  const bool restartsLeft = restarts_ < options_.maxRestarts;
  bool remembered = false;
  bool restarted = false;
  for (const auto& o : outputs) {
    switch (o.kind) {
      case engine::TOutputKind::Report: out_.Report(o.text); break;
      case engine::TOutputKind::SetStatus: break;  // the report line carries the same text
      case engine::TOutputKind::Title: break;
      case engine::TOutputKind::ShowInfo: out_.Info(o.text); break;
      case engine::TOutputKind::Beep: out_.Beep(); break;
      case engine::TOutputKind::Progress: out_.Progress(o.value); break;
      case engine::TOutputKind::EndUpdate: EndUpdate(); break;
      case engine::TOutputKind::RememberCancel: remembered = context_.CancelRequested.load(); break;
      case engine::TOutputKind::Pause:
        if (restartsLeft) PauseMs(o.value);
        break;
      case engine::TOutputKind::StartUpdate:
        if (!restartsLeft) {
          exitStatus_ = code == engine::kNotifyRepeat ? 30 : 44;
          if (FCommThread) EndUpdate();
          out_.Info("Giving up after " + std::to_string(restarts_) + " automatic restarts.");
          return true;
        }
        ++restarts_;
        StartUpdate(o.value);
        restarted = true;
        break;
      case engine::TOutputKind::RestoreCancel: context_.CancelRequested = remembered; break;
    }
  }
  if (code == engine::kNotifyDone) {
    exitStatus_ = 0;
    return true;
  }
  if (code == engine::kNotifyFailure && !restarted) {
    exitStatus_ = ExitStatusForFailure(value);
    return true;
  }
  return false;
}

}  // namespace cli
