/*
 * Runs each session on a thread of its own and hands its outcome back to the caller. Start adds a
 * job to the list; the job's thread fills in the outcome and sets `done` last, and TakeEnded reads
 * an outcome only after seeing that flag. The list has no lock, so one thread must make all the
 * calls that use it. With a shared history, an ending job raises a flag that wakes the one sender
 * thread, which syncs the history file.
 */
#include "session/scheduler.h"

#include <algorithm>
#include <chrono>

#include "session/shared_history.h"

namespace session {

TScheduler::TScheduler(const TPortRunOptions& options, const std::atomic<bool>& interrupted,
                       std::function<void(const std::string&)> sendWarn)
    : options_(options), interrupted_(interrupted), sendWarn_(std::move(sendWarn)) {
  if (!options_.identifyOnly && !options_.historyPath.empty() && !options_.historyDb.empty())
    sender_ = std::jthread([this](std::stop_token stop) { Send(stop); });
}

TScheduler::~TScheduler() {
  // Jobs are joined before the sender is stopped, because each raises `toSend_` as it ends;
  // stopped earlier, the sender could leave with the last entries unsent. `sendBy_` is set before
  // the stop, so the sender finds it as soon as it sees the request.
  for (TJob& job : jobs_)
    if (job.thread.joinable()) job.thread.join();
  if (sender_.joinable()) {
    {
      std::lock_guard lock(sendMutex_);
      sendBy_ = std::chrono::steady_clock::now() + kSharedHistoryDeadline;
    }
    sender_.request_stop();
    sender_.join();
  }
}

void TScheduler::Send(std::stop_token stop) {
  for (;;) {
    auto deadline = kSharedHistoryDeadline;
    {
      std::unique_lock lock(sendMutex_);
      // On a stop the wait returns the value of `toSend_`, so a run that ended during the previous
      // send still gets a last pass. The flag is cleared before the sync: a run ending meanwhile
      // raises it again, and several ends merge into one pass.
      if (!sendWanted_.wait(lock, stop, [this] { return toSend_; })) return;  // stopping, nothing new
      toSend_ = false;
      if (stop.stop_requested()) {
        // What ended during the last send, within what is left of the one deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(sendBy_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;  // pending in the file for the next run
        deadline = std::min(deadline, left);
      }
    }
    const TSharedHistorySync sent = SyncSharedHistory(options_.historyPath, options_.historyDb, deadline);
    if (!sent.notice.empty() && sendWarn_) sendWarn_(SharedHistoryNotice(options_.historyDb, sent));
    if (!sent.error.empty() && sendWarn_) sendWarn_(SharedHistoryWarning(options_.historyDb, sent));
  }
}

size_t TScheduler::Start(const std::string& port, IRunnerOutput& out, std::function<void(const std::string&)> warn,
                         std::optional<TPortCheck> checked, std::string runId) {
  // The job's thread keeps a reference to this element, which a std::list leaves valid while
  // others are added or erased.
  TJob& job = jobs_.emplace_back();
  job.index = started_++;
  job.port = port;
  job.out = &out;
  job.warn = std::move(warn);
  job.runId = std::move(runId);
  job.checked = std::move(checked);
  job.thread = std::jthread([this, &job] {
    const auto warned = [&job](const std::string& w) {
      job.warning += (job.warning.empty() ? "" : "; ") + w;
      if (job.warn) job.warn(w);
    };
    job.result = job.checked ? RunCheckedPort(job.port, *job.checked, options_, interrupted_, *job.out, warned,
                                              job.leftAlone, job.runId)
                             : RunPort(job.port, options_, interrupted_, *job.out, warned, job.runId);
    job.endOrder = endedCount_.fetch_add(1);
    job.done = true;
    if (sender_.joinable()) {
      {
        std::lock_guard lock(sendMutex_);
        toSend_ = true;
      }
      sendWanted_.notify_one();
    }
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
  // The last sleep may overrun: with `ms` 50, three sleeps of 20 take about 60.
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
    // A thread that has set `done` may still be waking the sender.
    if (it->thread.joinable()) it->thread.join();
    ended.push_back({it->endOrder, {it->index, it->port, std::move(it->result), std::move(it->warning), std::move(it->leftAlone)}});
    it = jobs_.erase(it);
  }
  // The list is in start order: if run 2 ends first, its endOrder is 0 and it moves ahead of runs
  // 0 and 1.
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
