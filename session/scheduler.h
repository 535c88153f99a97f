#pragma once
// Sessions of several loggers at once, one thread each: the one scheduler of
// every face that serves several ports (-p A -p B, --all, the station). Each
// session is RunPort on its own thread with its own context; the face starts
// them, and takes the ended ones on its own thread in the order they ended.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/port_run.h"
#include "session/run_result.h"
#include "session/update_runner.h"

namespace session {

struct TEndedRun {
  size_t index = 0;     // the order in which the runs were started, from 0
  std::string port;
  TRunResult result;
  std::string warning;  // the history could not be written, if so
  // A checked port that was no longer what was checked: why it was left
  // alone. `result` is then no run (nothing sent, nothing recorded).
  std::string leftAlone;
};

class TScheduler {
 public:
  // `options` and `interrupted` outlive the scheduler; once `interrupted` is
  // true every session under way cancels its run. With a shared history
  // (options.historyDb) each ended run's entry is sent on a thread of its
  // own, so neither the run's outcome nor the next run waits for the
  // network; `sendWarn`, if any, gets each failed send's warning there.
  TScheduler(const TPortRunOptions& options, const std::atomic<bool>& interrupted,
             std::function<void(const std::string&)> sendWarn = {});
  // Waits for every session still under way, then for the send under way
  // and one last one for what ended after it began, both within one deadline.
  ~TScheduler();
  TScheduler(const TScheduler&) = delete;
  TScheduler& operator=(const TScheduler&) = delete;

  // Starts a session on `port`. `out` outlives the session; `warn`, if any,
  // gets a history warning on the session's thread before its outcome shows.
  // With `checked`, the port must still be what it was when checked
  // (RunCheckedPort). `runId`, if given, is the session's run id. Returns the
  // session's index (TEndedRun::index).
  size_t Start(const std::string& port, IRunnerOutput& out, std::function<void(const std::string&)> warn = {},
               std::optional<TPortCheck> checked = std::nullopt, std::string runId = "");
  // A session on `port` is under way or ended but not yet taken.
  bool Busy(const std::string& port) const;
  // Sessions started and not yet taken.
  size_t Pending() const { return jobs_.size(); }
  // Waits until a session has ended (one not yet taken) or `ms` have passed.
  void WaitForEnd(int ms) const;
  // The sessions that have ended since the last call, in the order they ended.
  std::vector<TEndedRun> TakeEnded();
  // Waits for every session under way, then takes them all.
  std::vector<TEndedRun> TakeAll();

 private:
  struct TJob {
    size_t index = 0;
    std::string port;
    IRunnerOutput* out = nullptr;
    std::function<void(const std::string&)> warn;
    std::string runId;
    std::optional<TPortCheck> checked;
    TRunResult result;        // written by the job's thread before `done`
    std::string warning;      // likewise
    std::string leftAlone;    // likewise
    size_t endOrder = 0;      // likewise
    std::atomic<bool> done{false};
    std::jthread thread;      // last: joined before the rest goes
  };

  void Send(std::stop_token stop);

  const TPortRunOptions& options_;
  const std::atomic<bool>& interrupted_;
  std::list<TJob> jobs_;
  size_t started_ = 0;
  std::atomic<size_t> endedCount_{0};

  std::function<void(const std::string&)> sendWarn_;
  std::mutex sendMutex_;
  std::condition_variable_any sendWanted_;
  bool toSend_ = false;                          // guarded by sendMutex_
  std::chrono::steady_clock::time_point sendBy_;  // likewise: the last send's end, once stopping
  std::jthread sender_;                          // last: stopped before the rest goes
};

}  // namespace session
