#include "cli/multi_runner.h"

#include <exception>

#include "cli/history.h"
#include "cli/run_recorder.h"
#include "cli/usb_identity.h"
#include "engine/sd_comm_thread.h"
#include "engine/sd_identify_thread.h"
#include "firmware/firmware_file.h"

namespace cli {
namespace {

// Passes everything on and keeps the last message-box text: the result text.
class TCapture final : public IRunnerOutput {
 public:
  explicit TCapture(IRunnerOutput& inner) : inner_(inner) {}
  void Report(const std::string& text) override { inner_.Report(text); }
  void Info(const std::string& text) override {
    last = text;
    inner_.Info(text);
  }
  void Progress(int percent) override { inner_.Progress(percent); }
  void Beep() override { inner_.Beep(); }
  void EndOfRun() override { inner_.EndOfRun(); }
  std::string last;

 private:
  IRunnerOutput& inner_;
};

}  // namespace

int LoadFirmware(const std::string& path, TLoadedFile& file, std::ostream& err) {
  file.path = path;
  try {
    if (!firmware::LoadFirmwareFile(path, file.header, file.lines)) {
      std::string reason = "unknown reason";
      try {
        firmware::TBl3FileHeader probe;
        firmware::ReadFirmwareFileHeader(path, probe);
      } catch (const std::exception& e) {
        reason = e.what();
      }
      err << "sdcard-update: cannot read the header of firmware file \"" << path << "\": " << reason << "\n";
      return 2;
    }
  } catch (const std::exception& e) {
    err << "sdcard-update: cannot read firmware file \"" << path << "\": " << e.what() << "\n";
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
    ctx.Catalogue.SelectedImage = 0;
  }
  engine::TWorkerClass inner = options.workerClass;
  if (!inner)
    inner = options.identifyOnly ? engine::TSDIdentifyThread::Class() : engine::TSDCommThread::Class();
  // Read now: after an unplug udev no longer knows the adapter.
  auto usb = UsbIdentityOf(port);
  TRunRecorder recorder(port);
  TCapture capture(out);
  engine::TWorkerEnv env;
  env.clock = options.clock;
  TRunnerOptions runnerOptions{options.maxRestarts};
  runnerOptions.identifyOnly = options.identifyOnly;
  int status = 1;
  int restarts = 0;
  {
    TUpdateRunner runner(ctx, recorder.Observe(std::move(inner)), env, port, capture, runnerOptions);
    status = runner.Run(interrupted);
    restarts = runner.Restarts();
  }
  TRunResult result = recorder.Finish(ctx, status, restarts, capture.last, options.file ? options.file->path : "");
  result.usb = std::move(usb);
  if (!options.identifyOnly && !options.historyPath.empty()) {
    const std::string warning = AppendHistory(options.historyPath, ToJson(result));
    if (!warning.empty() && warn) warn(warning);
  }
  return result;
}

int CombinedExitStatus(const std::vector<TRunResult>& results) {
  int common = 0;
  for (const TRunResult& r : results) {
    if (r.exitStatus == 0) continue;
    if (common == 0) common = r.exitStatus;
    else if (common != r.exitStatus) return kMixedFailures;
  }
  return common;
}

}  // namespace cli
