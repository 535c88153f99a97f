#include "app/run_history.h"

#include "cli/history.h"
#include "cli/run_recorder.h"
#include "cli/update_runner.h"
#include "engine/notifications.h"

namespace app {

TRunHistory::TRunHistory() = default;
TRunHistory::~TRunHistory() = default;

std::string TRunHistory::Handle(int32_t code, int32_t value, const std::vector<engine::TOutput>& outputs,
                                const engine::TUpdateContext& context, const std::string& port) {
  if (!session_) {
    session_ = std::make_unique<cli::TRunRecorder>(port);
    restarts_ = 0;
  }
  session_->Note(code, value);
  std::string info;
  bool restarts = false;
  for (const engine::TOutput& o : outputs) {
    if (o.kind == engine::TOutputKind::ShowInfo) info = o.text;
    if (o.kind == engine::TOutputKind::StartUpdate) restarts = true;
  }
  if (restarts) ++restarts_;
  const bool ended = code == engine::kNotifyDone || (code == engine::kNotifyFailure && !restarts);
  if (!ended) return "";
  const int status = code == engine::kNotifyDone ? 0 : cli::ExitStatusForFailure(value);
  const cli::TRunResult result = session_->Finish(context, status, restarts_, info, "");
  session_.reset();
  return cli::AppendHistory(cli::DefaultHistoryPath(), cli::ToJson(result));
}

}  // namespace app
