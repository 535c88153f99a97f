/*
 * Gathers the notifications of one update session into a result and appends it to the history as
 * JSON when the session ends. The first notification after that opens the next session with an
 * emptied result.
 */
#include "app/run_history.h"

#include "cli/history.h"
#include "cli/result_collector.h"
#include "cli/update_runner.h"
#include "engine/notifications.h"

namespace app {

TRunHistory::TRunHistory() = default;
TRunHistory::~TRunHistory() = default;

std::string TRunHistory::Handle(int32_t code, int32_t value, const std::vector<engine::TOutput>& outputs,
                                const engine::TUpdateContext& context, const std::string& port) {
  if (!session_) {
    result_ = {};
    session_ = std::make_unique<cli::TResultCollector>(result_, context);
    session_->Begin(port, false);
  }
  session_->Notification(code, value);
  std::string info;
  bool restarts = false;
  // With several ShowInfo outputs the last text wins.
  for (const engine::TOutput& o : outputs) {
    if (o.kind == engine::TOutputKind::ShowInfo) info = o.text;
    if (o.kind == engine::TOutputKind::StartUpdate) restarts = true;
  }
  if (restarts) session_->Restarted();
  // A failure whose reactions include StartUpdate does not end the session: the new attempt goes
  // into the same history entry.
  const bool ended = code == engine::kNotifyDone || (code == engine::kNotifyFailure && !restarts);
  if (!ended) return "";
  const int status = code == engine::kNotifyDone ? 0 : cli::ExitStatusForFailure(value);
  // Only a failure gets this substitute text; a successful end may keep an empty one.
  if (info.empty() && code == engine::kNotifyFailure) info = engine::FailureText(value, port);
  session_->End(status, info);
  session_.reset();
  return cli::AppendHistory(cli::DefaultHistoryPath(), cli::ToJson(result_));
}

}  // namespace app
