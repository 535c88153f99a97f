/*
 * Turns the worker's notifications into outputs for the face and into the run's result. Handle
 * first answers a request to begin programming, which only moves the gate in the shared context.
 * Other notifications go to the collector, then either end the session at once (identification
 * done, controller already current) or pass through the engine's reactions, where the restart
 * limit decides between another start and giving up. Once End has run, further notifications are
 * ignored.
 */
#include "session/session.h"

#include <algorithm>

#include "engine/failures.h"
#include "engine/notifications.h"
#include "session/exit_status.h"
#include "session/history.h"

namespace session {
namespace {

constexpr const char* kIdentifiedText = "Identification complete; nothing was programmed.";

bool Has(const std::vector<engine::TOutput>& outputs, engine::TOutputKind kind) {
  return std::any_of(outputs.begin(), outputs.end(), [kind](const engine::TOutput& o) { return o.kind == kind; });
}

}  // namespace

TSession::TSession(engine::TUpdateContext& context, std::string port, TSessionOptions options)
    : context_(context), port_(std::move(port)), options_(std::move(options)), collector_(result_, context) {
  // The context outlives sessions, so the flags an earlier one left are cleared before this one's
  // worker sets them. `stamp` comes last, so its values stand over what was filled in before.
  context_.FirmwareIncomplete = false;
  context_.ProgrammingBegun = false;
  context_.RecordsProgramming = !options_.historyPath.empty() && !options_.identifyOnly;
  collector_.SetImageFile(options_.imageFile);
  collector_.SetPreviousIncomplete(options_.previousIncomplete);
  collector_.Begin(port_, options_.identifyOnly);
  if (options_.stamp) options_.stamp(result_);
}

void TSession::RecordProgrammingBegins() {
  using engine::TUpdateContext;
  // One entry serves the whole session: after a restart the gate opens without a second one. If
  // the write fails, `begunRecorded_` stays false, so a later request tries again, and
  // `recordError_` is kept for the NotRecorded failure that Handle reports.
  if (!begunRecorded_) {
    recordError_ = AppendHistory(options_.historyPath, ToBegunJson(result_));
    if (!recordError_.empty()) {
      context_.ProgrammingGate = TUpdateContext::kGateRefused;
      return;
    }
    begunRecorded_ = true;
  }
  context_.ProgrammingGate = TUpdateContext::kGateOpen;
}

TStep TSession::Handle(int32_t code, int32_t value, const std::string& portError) {
  TStep step;
  // This step has `ended` false, so a session's end is signalled to the face just once.
  if (ended_) return step;
  if (code == engine::kNotifyProgrammingBegins) {
    RecordProgrammingBegins();
    return step;
  }
  collector_.Notification(code, value);
  const bool notRecorded =
      code == engine::kNotifyFailure && value == engine::Code(engine::TFailure::NotRecorded);
  if (notRecorded) step.outputs.push_back({engine::TOutputKind::Report, recordError_, 0});
  // The worker wrote why before it posted its final notification.
  if (code == engine::kNotifyFailure && (value == engine::Code(engine::TFailure::PortNotReady) ||
                                         value == engine::Code(engine::TFailure::PortFault)))
    collector_.PortError(portError);

  if (options_.identifyOnly && code == engine::kNotifyDone) {
    step.outputs = {{engine::TOutputKind::EndUpdate, "", 0}, {engine::TOutputKind::ShowInfo, kIdentifiedText, 0}};
    End(0, kIdentifiedText);
    step.ended = true;
    return step;
  }

  // The worker skips exactly such a controller (engine/sd_skip_current_thread.h).
  if (options_.skipCurrent && code == engine::kNotifyDone && Result().upToDate.value_or(false) &&
      !context_.ProgrammingBegun.load()) {
    // A controller that was written in this session does not come here, even if it was current
    // when identified; its done goes through the normal reactions below.
    step.outputs = {{engine::TOutputKind::EndUpdate, "", 0}, {engine::TOutputKind::ShowInfo, kUpToDateText, 0}};
    End(0, kUpToDateText);
    step.ended = true;
    return step;
  }

  const auto reactions = engine::ReactToNotification(code, value, {&context_.Catalogue, port_});
  // With maxRestarts 2, starts are allowed while `restarts_` is 0 or 1, and the third request
  // gives up; with 0 the first one does.
  const bool restartsLeft = options_.maxRestarts < 0 || restarts_ < options_.maxRestarts;
  std::string outcome;
  bool restarted = false;
  for (const engine::TOutput& o : reactions) {
    using K = engine::TOutputKind;
    // Identification only names the image in its summary.
    if (o.kind == K::Report && options_.identifyOnly && code == engine::kNotifyImageChosen) continue;
    if (o.kind == K::Pause && !restartsLeft) continue;
    if (o.kind == K::StartUpdate && !restartsLeft) {
      // Restarts ran out: the exit status of what kept restarting it.
      const int32_t failure = code == engine::kNotifyRepeat ? engine::Code(engine::TFailure::NoAnswer) : value;
      // A repeat notification carries no failure code in `value`, so it is counted as NoAnswer.
      // Returning from here drops the reactions that follow the refused start.
      const int status = ExitStatusForFailure(failure);
      if (!Has(step.outputs, K::EndUpdate)) step.outputs.push_back({K::EndUpdate, "", 0});
      outcome = engine::GiveUpText(failure, restarts_);
      step.outputs.push_back({K::ShowInfo, outcome, 0});
      End(status, outcome);
      step.ended = true;
      return step;
    }
    if (o.kind == K::StartUpdate) {
      ++restarts_;
      collector_.Restarted();
      restarted = true;
    }
    if (o.kind == K::ShowInfo) outcome = o.text;
    step.outputs.push_back(o);
  }
  // A failure that led to a restart leaves the session open; otherwise the last ShowInfo text, if
  // there was one, becomes the recorded outcome.
  if (code == engine::kNotifyDone) {
    End(0, outcome);
    step.ended = true;
  } else if (code == engine::kNotifyFailure && !restarted) {
    // A failure without a box ends with its own text all the same.
    if (outcome.empty()) outcome = engine::FailureText(value, port_);
    if (notRecorded && !recordError_.empty()) outcome += " (" + recordError_ + ")";
    End(ExitStatusForFailure(value), outcome);
    step.ended = true;
  }
  return step;
}

bool TSession::Abandon() {
  if (ended_) return false;
  const int32_t cancelled = engine::Code(engine::TFailure::Cancelled);
  End(ExitStatusForFailure(cancelled), engine::FailureText(cancelled, port_));
  return true;
}

// Callers check `ended_` first, so the collector gets one end per session.
void TSession::End(int exitStatus, const std::string& text) {
  ended_ = true;
  collector_.End(exitStatus, text);
}

}  // namespace session
