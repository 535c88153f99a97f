/*
 * Drives the update of one port from the first worker to an exit status. The worker posts
 * notifications to queue_; Run takes them one at a time, and Execute has
 * engine::ReactToNotification translate each into a list of outputs and carries them out in order.
 * A restart replaces the worker within the same loop, so one Run can span several attempts.
 * Cancelling goes through context_.CancelRequested, which Run sets and the worker obeys; the loop
 * still waits for the worker's final notification.
 */
#include "cli/update_runner.h"

#include <thread>

#include "cli/result_collector.h"

namespace cli {

int ExitStatusForFailure(int32_t failureCode) {
  // The listed codes double as exit statuses: 44 stays 44, while 12 becomes 1. Code 0 also becomes
  // 1, so a failure cannot end the program with the status of success.
  switch (failureCode) {
    case 10: case 11: case 20: case 30: case 40: case 41: case 42: case 43: case 44: case 47:
    case 48:
      return failureCode;
    default:
      return 1;  // code 0 (an unexpected error) and codes without a meaning
  }
}

std::string GiveUpText(int exitStatus, int restarts) {
  // One restart gives "after 1 automatic restart"; 0 and 2 take the plural.
  const std::string after = " after " + std::to_string(restarts) + " automatic restart" + (restarts == 1 ? "" : "s");
  if (exitStatus == 30) return "Aborted because the TARVO did not answer" + after + "!";
  return "Aborted because programming failed" + after + "!";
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
  // Replaces whatever sink and context the caller had put in env. The worker uses both through
  // pointers into this object and the caller's context, so it must be gone before either is.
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
  // A cancel left over from the previous attempt would stop the new worker at once.
  context_.CancelRequested = false;
  // A worker being replaced has already posted its final notification.
  FCommThread.reset();
  // Created after the old worker is destroyed, which waits until that one has closed the port;
  // both use the same one.
  FCommThread = engine::CreateWorker(workerClass_, env_, cmd, port_);
}

void TUpdateRunner::EndUpdate() {
  FCommThread.reset();
  out_.EndOfRun();
}

void TUpdateRunner::PauseMs(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int TUpdateRunner::Run(const std::atomic<bool>& interrupted) {
  if (collector_) collector_->Begin(port_, options_.identifyOnly);
  StartUpdate(0);
  for (;;) {
    // Repeated on each pass, since StartUpdate clears the flag: an interrupt that arrives around a
    // restart still reaches the new worker. The 50 ms wait bounds how long a quiet queue delays
    // it.
    if (interrupted.load()) context_.CancelRequested = true;
    auto n = queue_.WaitNext(std::chrono::milliseconds(50));
    if (!n) {
      out_.Idle();
      continue;
    }
    if (Execute(n->code, n->value)) break;
  }
  if (collector_) collector_->End(exitStatus_, outcome_);
  return exitStatus_;
}

bool TUpdateRunner::Execute(int32_t code, int32_t value) {
  if (collector_) {
    collector_->Notification(code, value);
    // The worker wrote why before it posted its final notification.
    if (code == engine::kNotifyFailure && value == 10 && FCommThread) collector_->PortError(FCommThread->PortError());
  }
  // Handled before ReactToNotification, so the texts for a finished update do not appear when
  // nothing was programmed.
  if (options_.identifyOnly && code == engine::kNotifyDone) {
    EndUpdate();
    outcome_ = "Identification complete; nothing was programmed.";
    out_.Info(outcome_);
    exitStatus_ = 0;
    return true;
  }
  const auto outputs = engine::ReactToNotification(code, value, {&context_.Catalogue, port_});
  // Fixed before the outputs run, so the pause and the restart of one notification agree. With
  // maxRestarts 2, restarts_ at 0 and 1 allows another attempt; at 2 the run gives up.
  const bool restartsLeft = restarts_ < options_.maxRestarts;
  bool remembered = false;
  bool restarted = false;
  for (const auto& o : outputs) {
    switch (o.kind) {
      case engine::TOutputKind::Report:
        if (code == engine::kNotifyProgress)
          out_.ProgressReport(o.text);
        else if (!(options_.identifyOnly && code == engine::kNotifyImageChosen))
          out_.Report(o.text);  // identification only names the image in its summary
        break;
      case engine::TOutputKind::SetStatus: break;  // the report line carries the same text
      case engine::TOutputKind::Title: break;
      case engine::TOutputKind::ShowInfo:
        outcome_ = o.text;
        out_.Info(o.text);
        break;
      case engine::TOutputKind::Beep: out_.Beep(); break;
      case engine::TOutputKind::Progress: out_.Progress(o.value); break;
      case engine::TOutputKind::EndUpdate: EndUpdate(); break;
      // Saved because StartUpdate clears the flag; RestoreCancel puts it back for the new worker.
      case engine::TOutputKind::RememberCancel: remembered = context_.CancelRequested.load(); break;
      case engine::TOutputKind::Pause:
        // No point in waiting when no attempt follows.
        if (restartsLeft) PauseMs(o.value);
        break;
      case engine::TOutputKind::StartUpdate:
        if (!restartsLeft) {
          exitStatus_ = code == engine::kNotifyRepeat ? 30 : 44;
          // An EndUpdate output may already have ended the worker; the check keeps EndOfRun from
          // being called twice.
          if (FCommThread) EndUpdate();
          outcome_ = GiveUpText(exitStatus_, restarts_);
          out_.Info(outcome_);
          return true;
        }
        ++restarts_;
        if (collector_) collector_->Restarted();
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
  // A failure that led to a restart is not the end of the run, so the loop goes on with the new
  // worker.
  if (code == engine::kNotifyFailure && !restarted) {
    exitStatus_ = ExitStatusForFailure(value);
    // Failure 44 reports without a message box; every other failure set outcome_.
    if (value == 44 || outcome_.empty()) outcome_ = engine::FailureText(value, port_);
    return true;
  }
  return false;
}

}  // namespace cli
