#include "session/port_run.h"

#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#include "engine/sd_comm_thread.h"
#include "engine/sd_identify_thread.h"
#include "engine/failures.h"
#include "engine/sd_skip_current_thread.h"
#include "session/exit_status.h"
#include "session/history.h"
#include "session/history_last_run.h"
#include "session/result_collector.h"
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

// Why an update run is not started: it could not be recorded.
std::string NotRecordedText(const std::string& why) {
  return "refused: the run cannot be recorded in the history (" + why +
         "); nothing was sent. Free space or fix the file, or run with --no-history";
}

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
  std::shared_ptr<TSameDeviceOpener> opener;
  if (checked) {
    std::string error, changed;
    std::unique_ptr<engine::ISerialPort> first = OpenCheckedPort(port, *checked, engine::kLineBaud, error, changed);
    if (!changed.empty()) {
      *leftAlone = LeftAloneLine(changed);
      return {};
    }
    // Another failure to open is the worker's to report, when it opens.
    opener = std::make_shared<TSameDeviceOpener>(*checked, std::move(first));
  } else {
    opener = std::make_shared<TSameDeviceOpener>();
  }
  THoldOutcome held(out);
  const auto stampRun = [&](TRunResult& r, const std::map<std::string, std::string>& tags,
                            const std::string& loggerKey) {
    if (!runId.empty()) r.runId = runId;  // before anything records it
    r.tags = tags;
    r.loggerKey = loggerKey;
    if (!options.station.empty()) r.station = options.station;
    if (!options.operatorName.empty()) r.operatorName = options.operatorName;
  };
  // Before anything is sent, and before a scanner is asked for the unit: a
  // run that could change the controller without its entry on disk first
  // is not started. The run's time includes its tag command: a refusal
  // after a 30 s wait is not a 0.0 s run.
  const auto began = std::chrono::system_clock::now();
  if (!options.identifyOnly && options.requireHistory) {
    const std::string why = CheckRecordable(options.historyPath);
    if (!why.empty()) {
      const std::string text = NotRecordedText(why);
      TRunResult refused = NotStarted(port, false, engine::kExitUsage, text);
      refused.start = began;
      stampRun(refused, options.tags, "");
      held.Info(text);
      held.Release();
      return refused;
    }
  }
  engine::TWorkerEnv env;
  env.clock = options.clock;
  env.openPort = TSameDeviceOpener::Opener(opener);
  // The adapter, looked up once: the tag command gets it, and it is part of the logger's key.
  const std::optional<TUsbIdentity> usb = checked ? checked->usb : UsbIdentityOf(port);
  std::map<std::string, std::string> tags = options.tags;
  std::string tagFailure;
  bool tagCancelled = false;
  if (!options.tagCommand.empty()) {
    TTagCommandResult t = RunTagCommand(options.tagCommand, port, usb, options.tagTimeoutMs, &interrupted,
                                        !options.tagCommandsAtOnce);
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
  // What this logger's last run left holds for every run of it, whatever
  // this one ends with: a version read from a controller whose write broke
  // off says nothing about what its flash holds.
  const TLoggerOnRecord logger = LoggerOnRecord(options.historyPath, port, usb, tags);
  const std::string& loggerKey = logger.key;
  const bool previousIncomplete = logger.incomplete;
  const bool skipCurrent = options.skipCurrent && !previousIncomplete;
  if (previousIncomplete && options.skipCurrent && !options.identifyOnly) workerClass = engine::TSDCommThread::Class();
  if (previousIncomplete)
    held.Report(options.skipCurrent && !options.identifyOnly ? kPreviousRunIncompleteText : kLoggerIncompleteText);
  TRunResult result;
  if (!tagFailure.empty()) {
    // Nothing has been sent: the logger has not been touched.
    // Ctrl-C while the command ran ends the run as any cancel does.
    const int32_t cancelled = engine::Code(engine::TFailure::Cancelled);
    const std::string text = tagCancelled ? engine::FailureText(cancelled, port) : tagFailure;
    result = NotStarted(port, options.identifyOnly,
                        tagCancelled ? ExitStatusForFailure(cancelled) : kTagCommandExitStatus, text);
    result.start = began;
    // Untouched, but still what the last run left.
    SettleIncomplete(result, false, previousIncomplete);
    stampRun(result, tags, loggerKey);
    held.Info(text);
  } else {
    TRunnerOptions runnerOptions;
    runnerOptions.maxRestarts = options.maxRestarts;
    runnerOptions.identifyOnly = options.identifyOnly;
    if (options.file) runnerOptions.imageFile = options.file->path;
    runnerOptions.skipCurrent = skipCurrent;
    runnerOptions.historyPath = options.identifyOnly ? std::string() : options.historyPath;
    runnerOptions.previousIncomplete = previousIncomplete;
    runnerOptions.stamp = [&](TRunResult& r) { stampRun(r, tags, loggerKey); };
    TUpdateRunner runner(ctx, std::move(workerClass), env, port, held, runnerOptions);
    runner.Run(interrupted);
    result = runner.Result();
  }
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
