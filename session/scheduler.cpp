#include "session/scheduler.h"

#include <algorithm>
#include <chrono>

namespace session {

TScheduler::TScheduler(const TPortRunOptions& options, const std::atomic<bool>& interrupted)
    : options_(options), interrupted_(interrupted) {}

TScheduler::~TScheduler() {
  for (TJob& job : jobs_)
    if (job.thread.joinable()) job.thread.join();
}

size_t TScheduler::Start(const std::string& port, IRunnerOutput& out, std::function<void(const std::string&)> warn,
                         std::optional<TPortCheck> checked) {
  TJob& job = jobs_.emplace_back();
  job.index = started_++;
  job.port = port;
  job.out = &out;
  job.warn = std::move(warn);
  job.checked = std::move(checked);
  job.thread = std::jthread([this, &job] {
    const auto warned = [&job](const std::string& w) {
      job.warning += (job.warning.empty() ? "" : "; ") + w;
      if (job.warn) job.warn(w);
    };
    job.result = job.checked
                     ? RunCheckedPort(job.port, *job.checked, options_, interrupted_, *job.out, warned, job.leftAlone)
                     : RunPort(job.port, options_, interrupted_, *job.out, warned);
    job.endOrder = endedCount_.fetch_add(1);
    job.done = true;
  });
  return job.index;
}

bool TScheduler::Busy(const std::string& port) const {
  return std::any_of(jobs_.begin(), jobs_.end(), [&](const TJob& j) { return j.port == port; });
}

void TScheduler::WaitForEnd(int ms) const {
  // Polled: a face's own loop (a redraw, a port watch) runs at this pace anyway.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  const auto anyDone = [this] {
    return std::any_of(jobs_.begin(), jobs_.end(), [](const TJob& j) { return j.done.load(); });
  };
  while (!anyDone() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
}

std::vector<TEndedRun> TScheduler::TakeEnded() {
  std::vector<std::pair<size_t, TEndedRun>> ended;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (!it->done.load()) {
      ++it;
      continue;
    }
    if (it->thread.joinable()) it->thread.join();
    ended.push_back({it->endOrder, {it->index, it->port, std::move(it->result), std::move(it->warning), std::move(it->leftAlone)}});
    it = jobs_.erase(it);
  }
  std::sort(ended.begin(), ended.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TEndedRun> runs;
  for (auto& e : ended) runs.push_back(std::move(e.second));
  return runs;
}

std::vector<TEndedRun> TScheduler::TakeAll() {
  for (TJob& job : jobs_)
    if (job.thread.joinable()) job.thread.join();
  return TakeEnded();
}

}  // namespace session
