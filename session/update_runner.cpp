/*
 * Drives one session on the calling thread. The worker posts notifications to the queue, Run takes
 * them off one at a time, the session answers each with a list of outputs, and Execute carries
 * these out in order, which may end or replace the worker. A cancel travels the other way, through
 * CancelRequested in the shared context.
 */
#include "session/update_runner.h"

#include <thread>

namespace session {

TUpdateRunner::TUpdateRunner(engine::TUpdateContext& context, engine::TWorkerClass workerClass,
                             engine::TWorkerEnv env, std::string port, IRunnerOutput& out,
                             TRunnerOptions options)
    : context_(context),
      session_(context, port,
               {options.maxRestarts, options.identifyOnly, options.imageFile, options.skipCurrent,
                options.historyPath, options.previousIncomplete, std::move(options.stamp)}),
      workerClass_(std::move(workerClass)),
      env_(std::move(env)),
      port_(std::move(port)),
      out_(out) {
  // Replaces whatever sink and context the caller put in `env`. The worker gets a pointer to this
  // object's own queue, so it must be gone before the queue is.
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
  // Cleared before the new worker exists, or a cancel left from the run before would stop it too.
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
    // Set again on each round, since StartUpdate clears it: an interrupt thus reaches a restarted
    // worker as well.
    if (interrupted.load()) context_.CancelRequested = true;
    auto n = queue_.WaitNext(std::chrono::milliseconds(50));
    if (!n) {
      out_.Idle();
      continue;
    }
    if (Execute(n->code, n->value)) break;
  }
  engine::WaitOutRepliesDue(env_, context_, port_);
  return session_.Result().exitStatus;
}

bool TUpdateRunner::Execute(int32_t code, int32_t value) {
  // The port error is fetched before any output runs, because EndUpdate and StartUpdate destroy
  // the worker that holds it.
  const TStep step = session_.Handle(code, value, FCommThread ? FCommThread->PortErrorFor(code) : std::string());
  for (const auto& o : step.outputs) {
    switch (o.kind) {
      case engine::TOutputKind::Report:
        if (code == engine::kNotifyProgress)
          out_.ProgressReport(o.text);
        else
          out_.Report(o.text);
        break;
      case engine::TOutputKind::SetStatus: break;  // the report line carries the same text
      case engine::TOutputKind::Title: break;
      case engine::TOutputKind::ShowInfo: out_.Info(o.text); break;
      case engine::TOutputKind::Beep: out_.Beep(); break;
      case engine::TOutputKind::Progress: out_.Progress(o.value); break;
      case engine::TOutputKind::EndUpdate: EndUpdate(); break;
      // StartUpdate clears the flag, so its value is kept here until the session asks for it back
      // with RestoreCancel.
      case engine::TOutputKind::RememberCancel: rememberedCancel_ = context_.CancelRequested.load(); break;
      case engine::TOutputKind::Pause: PauseMs(o.value); break;
      case engine::TOutputKind::StartUpdate: StartUpdate(o.value); break;
      case engine::TOutputKind::RestoreCancel: context_.CancelRequested = rememberedCancel_; break;
    }
  }
  return step.ended;
}

}  // namespace session
