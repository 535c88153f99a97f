/*
 * Loads a firmware file once, runs one port's session from start to result, and folds the results
 * of several ports into one exit status. RunPort builds its own context, collector and runner for
 * the call, so sessions share only what the caller passes in. The order at its end matters: the
 * run finishes, the history gets the result, and only then are the held outcome texts let through.
 */
#include "cli/multi_runner.h"

#include <exception>
#include <vector>

#include "cli/history.h"
#include "cli/result_collector.h"
#include "engine/sd_comm_thread.h"
#include "engine/sd_identify_thread.h"
#include "firmware/firmware_file.h"
#include "firmware/image_check.h"
#include "firmware/visible_text.h"

namespace cli {
namespace {

// Passes everything on but the outcome, which waits until the history has the
// run: what the operator reads as done is on disk.
class THoldOutcome final : public IRunnerOutput {
 public:
  explicit THoldOutcome(IRunnerOutput& inner) : inner_(inner) {}
  void Report(const std::string& text) override { inner_.Report(text); }
  void ProgressReport(const std::string& text) override { inner_.ProgressReport(text); }
  // Held back in order of arrival until Release; the other calls pass through at once.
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

}  // namespace

int LoadFirmware(const std::string& path, TLoadedFile& file, std::ostream& err,
                 const std::atomic<bool>* interrupted) {
  file.path = path;
  const std::string shown = firmware::VisibleText(path);
  try {
    // Only a regular file of sane size, checked before it is opened.
    firmware::CheckFirmwareFile(path);
    if (!firmware::LoadFirmwareFile(path, file.header, file.lines, interrupted)) {
      // The loader only says that the header failed. Reading the header alone once more is meant
      // to throw the reason; if it does not, the text stays "unknown reason".
      std::string reason = "unknown reason";
      try {
        firmware::TBl3FileHeader probe;
        firmware::ReadFirmwareFileHeader(path, probe);
      } catch (const std::exception& e) {
        reason = e.what();
      }
      err << "sdcard-update: cannot read the header of firmware file \"" << shown << "\": " << reason << "\n";
      return 2;
    }
  } catch (const firmware::ELoadCancelled& e) {
    err << "sdcard-update: " << e.what() << "\n";
    // A cancelled load gets the same status as a cancelled run, not the 2 of a refused file.
    return 20;
  } catch (const std::exception& e) {
    err << "sdcard-update: cannot read firmware file \"" << shown << "\": " << e.what() << "\n";
    return 2;
  }
  // Records the controller would never receive would end in a false success.
  if (const auto problem = firmware::FindUnwritableLine(file.lines)) {
    err << "sdcard-update: firmware file \"" << shown << "\" refused, nothing was sent: "
        << firmware::ImageProblemText(*problem, file.lines) << "\n";
    return 2;
  }
  return 0;
}

TRunResult RunPort(const std::string& port, const TPortRunOptions& options, const std::atomic<bool>& interrupted,
                   IRunnerOutput& out, const std::function<void(const std::string&)>& warn) {
  engine::TUpdateContext ctx;
  ctx.Settings.CheckClass = !options.noClassCheck;
  if (options.file) {
    ctx.Catalogue.FileHeader = options.file->header;
    ctx.Catalogue.FileLines = options.file->lines;
    // Index 0 is the place of the loaded file in the catalogue. Without a file the selection is
    // left as the context set it up.
    ctx.Catalogue.SelectedImage = 0;
  }
  engine::TWorkerClass workerClass = options.workerClass;
  if (!workerClass)
    workerClass = options.identifyOnly ? engine::TSDIdentifyThread::Class() : engine::TSDCommThread::Class();
  TRunResult result;
  // The collector works on result and ctx by reference, so both are declared before it and outlive
  // it.
  TResultCollector collector(result, ctx);
  if (options.file) collector.SetImageFile(options.file->path);
  THoldOutcome held(out);
  engine::TWorkerEnv env;
  env.clock = options.clock;
  TRunnerOptions runnerOptions{options.maxRestarts};
  runnerOptions.identifyOnly = options.identifyOnly;
  {
    // The inner scope destroys the runner before the result is written to the history.
    TUpdateRunner runner(ctx, std::move(workerClass), env, port, held, runnerOptions);
    runner.SetCollector(&collector);
    runner.Run(interrupted);
  }
  if (!options.identifyOnly && !options.historyPath.empty()) {
    const std::string warning = AppendHistory(options.historyPath, ToJson(result));
    // A history failure is only a warning: the run's result and exit status stay as they are.
    if (!warning.empty() && warn) warn(warning);
  }
  held.Release();
  return result;
}

int CombinedExitStatus(const std::vector<TRunResult>& results) {
  int common = 0;
  for (const TRunResult& r : results) {
    if (r.exitStatus == 0) continue;
    // Successes are skipped and the first failure sets the value to compare with: 0, 20, 20 gives
    // 20, while 0, 20, 2 gives kMixedFailures.
    if (common == 0) common = r.exitStatus;
    else if (common != r.exitStatus) return kMixedFailures;
  }
  return common;
}

}  // namespace cli
