#include "session/port_run.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/sd_comm_thread.h"
#include "engine/sd_identify_thread.h"
#include "engine/failures.h"
#include "engine/sd_skip_current_thread.h"
#include "session/exit_status.h"
#include "session/history.h"
#include "session/history_last_run.h"
#include "session/traceability.h"
#include "session/usb_identity.h"

namespace session {
namespace {

// Passes everything on but the outcome, which waits until the history has the
// run: what the operator reads as done is on disk.
class THoldOutcome final : public IRunnerOutput {
 public:
  explicit THoldOutcome(IRunnerOutput& inner) : inner_(inner) {}
  void Report(const std::string& text) override { inner_.Report(text); }
  void ProgressReport(const std::string& text) override { inner_.ProgressReport(text); }
  void Info(const std::string& text) override { held_.push_back(text); }
  void Progress(int percent) override { inner_.Progress(percent); }
  void Beep() override { inner_.Beep(); }
  void EndOfRun() override { inner_.EndOfRun(); }
  void Idle() override { inner_.Idle(); }
  void Release() {
    for (const std::string& text : held_) inner_.Info(text);
    held_.clear();
  }

 private:
  IRunnerOutput& inner_;
  std::vector<std::string> held_;
};

// The port a checked run opened before its tag command, handed to the run's
// first worker; every later open (an automatic restart) is by name, checked
// again. Workers of one run follow one another, never at once.
class TCheckedOpener {
 public:
  TCheckedOpener(TPortCheck checked, std::unique_ptr<engine::ISerialPort> held)
      : checked_(std::move(checked)), held_(std::move(held)) {}
  std::unique_ptr<engine::ISerialPort> Open(const std::string& name, int baud, std::string& error) {
    {
      std::lock_guard lock(mutex_);
      if (held_ && baud == engine::kLineBaud) return std::move(held_);
      held_.reset();
    }
    std::string changed;
    auto port = OpenCheckedPort(name, checked_, baud, error, changed);
    if (!changed.empty()) error = name + ": not the port checked when it appeared: " + changed;
    return port;
  }

 private:
  const TPortCheck checked_;
  std::mutex mutex_;
  std::unique_ptr<engine::ISerialPort> held_;
};

std::string LeftAloneLine(const std::string& change) {
  return "left alone: not the port checked when it appeared (" + change + "); nothing was sent";
}

TRunResult Serve(const std::string& port, const TPortCheck* checked, const TPortRunOptions& options,
                 const std::atomic<bool>& interrupted, IRunnerOutput& out,
                 const std::function<void(const std::string&)>& warn, std::string* leftAlone,
                 const std::string& runId) {
  engine::TUpdateContext ctx;
  ctx.Settings.CheckClass = !options.noClassCheck;
  if (options.file) {
    ctx.Catalogue.FileHeader = options.file->header;
    ctx.Catalogue.FileLines = options.file->lines;
    ctx.Catalogue.SelectedImage = 0;
  }
  engine::TWorkerClass workerClass = options.workerClass;
  if (!workerClass)
    workerClass = options.identifyOnly  ? engine::TSDIdentifyThread::Class()
                  : options.skipCurrent ? engine::TSDSkipCurrentThread::Class()
                                        : engine::TSDCommThread::Class();
  // Opened and locked before the tag command, which may take long: what the
  // run writes into is the device that was checked, not whatever the name
  // leads to once the command is done.
  std::shared_ptr<TCheckedOpener> opener;
  if (checked) {
    std::string error, changed;
    std::unique_ptr<engine::ISerialPort> first = OpenCheckedPort(port, *checked, engine::kLineBaud, error, changed);
    if (!changed.empty()) {
      *leftAlone = LeftAloneLine(changed);
      return {};
    }
    // Another failure to open is the worker's to report, when it opens.
    opener = std::make_shared<TCheckedOpener>(*checked, std::move(first));
  }
  // A version read from a controller whose last write broke off says nothing
  // about what its flash holds.
  const bool previousIncomplete =
      options.skipCurrent && !options.identifyOnly &&
      LastRunLeftIncomplete(options.historyPath, port, checked ? checked->usb : UsbIdentityOf(port));
  const bool skipCurrent = options.skipCurrent && !previousIncomplete;
  if (previousIncomplete) workerClass = engine::TSDCommThread::Class();
  THoldOutcome held(out);
  if (previousIncomplete) held.Report(kPreviousRunIncompleteText);
  engine::TWorkerEnv env;
  env.clock = options.clock;
  if (opener)
    env.openPort = [opener](const std::string& name, int baud, std::string& error) {
      return opener->Open(name, baud, error);
    };
  TRunnerOptions runnerOptions;
  runnerOptions.maxRestarts = options.maxRestarts;
  runnerOptions.identifyOnly = options.identifyOnly;
  if (options.file) runnerOptions.imageFile = options.file->path;
  runnerOptions.skipCurrent = skipCurrent;
  std::map<std::string, std::string> tags = options.tags;
  std::string tagFailure;
  bool tagCancelled = false;
  // The run's time includes its tag command: a refusal after a 30 s wait is not a 0.0 s run.
  const auto began = std::chrono::system_clock::now();
  if (!options.tagCommand.empty()) {
    TTagCommandResult t = RunTagCommand(options.tagCommand, port, checked ? checked->usb : UsbIdentityOf(port),
                                        options.tagTimeoutMs, &interrupted, !options.tagCommandsAtOnce);
    tagFailure = t.error;
    tagCancelled = t.cancelled;
    if (!t.warning.empty() && warn) warn(t.warning);
    for (auto& [key, value] : t.tags) tags[key] = value;  // the unit's own over the station's
    if (tagFailure.empty() && tags.size() > kMaxTags)
      tagFailure = "more than " + std::to_string(kMaxTags) + " tags with the station's own; nothing was sent";
    // The command's tags are of the logger behind the name when it ran.
    if (checked && tagFailure.empty()) {
      const std::string changed = PortChange(*checked, CheckPort(port));
      if (!changed.empty()) {
        *leftAlone = LeftAloneLine(changed);
        return {};
      }
    }
  }
  if (tagFailure.empty() && !tagCancelled) tagFailure = MissingTag(tags, options.requiredTags);
  TRunResult result;
  if (!tagFailure.empty()) {
    // Nothing has been sent: the logger has not been touched.
    // Ctrl-C while the command ran ends the run as any cancel does.
    const int32_t cancelled = engine::Code(engine::TFailure::Cancelled);
    const std::string text = tagCancelled ? engine::FailureText(cancelled, port) : tagFailure;
    result = NotStarted(port, options.identifyOnly,
                        tagCancelled ? ExitStatusForFailure(cancelled) : kTagCommandExitStatus, text);
    result.start = began;
    held.Info(text);
  } else {
    TUpdateRunner runner(ctx, std::move(workerClass), env, port, held, runnerOptions);
    runner.Run(interrupted);
    result = runner.Result();
  }
  if (!runId.empty()) result.runId = runId;  // before anything records it
  result.previousRunIncomplete = previousIncomplete;
  result.tags = std::move(tags);
  if (!options.station.empty()) result.station = options.station;
  if (!options.operatorName.empty()) result.operatorName = options.operatorName;
  if (!options.identifyOnly && !options.historyPath.empty()) {
    const std::string warning = AppendHistory(options.historyPath, ToJson(result));
    if (!warning.empty() && warn) warn(warning);
  }
  held.Release();
  return result;
}

}  // namespace

TRunResult RunPort(const std::string& port, const TPortRunOptions& options, const std::atomic<bool>& interrupted,
                   IRunnerOutput& out, const std::function<void(const std::string&)>& warn,
                   const std::string& runId) {
  return Serve(port, nullptr, options, interrupted, out, warn, nullptr, runId);
}

TRunResult RunCheckedPort(const std::string& port, const TPortCheck& checked, const TPortRunOptions& options,
                          const std::atomic<bool>& interrupted, IRunnerOutput& out,
                          const std::function<void(const std::string&)>& warn, std::string& leftAlone,
                          const std::string& runId) {
  leftAlone.clear();
  return Serve(port, &checked, options, interrupted, out, warn, &leftAlone, runId);
}

}  // namespace session
