/*
 * Runs real worker threads against a simulated logger. The worker sends frames through the fake
 * line, which hands them to the device model, while its notes collect in the sink. Tests set up
 * model and context first, then run and join the worker, and only then look at the results.
 */
#pragma once
// Everything a worker needs, faked: sink, clock, serial line, context. A
// scripted worker runs a test's body as its device procedure.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/comm_thread.h"
#include "engine/sd_comm_thread.h"
#include "tests/engine/device_model.h"
#include "tests/engine/fake_clock.h"
#include "tests/engine/fake_port.h"
#include "tests/engine/test_sink.h"

namespace enginetest {

class TScriptedWorker final : public engine::TCommThread {
 public:
  using TBody = std::function<void(TScriptedWorker&)>;
  // An empty body is allowed; the procedure then does nothing.
  TScriptedWorker(const engine::TWorkerEnv& env, int32_t cmd, TBody body)
      : TCommThread(env, cmd, "ttyFAKE"), body_(std::move(body)) {}

  using TCommThread::FRxBuffer;
  using TCommThread::FTxBuffer;
  using TCommThread::ReportProgress;
  using TCommThread::SendCommand;

 protected:
  void RunProcedure() override {
    if (body_) body_(*this);
  }

 private:
  TBody body_;
};

struct TWorkerRig {
  static constexpr int32_t kCmd = 7;

  engine::TUpdateContext context;
  TQueueSink sink;
  TFakeClock clock;
  TFakeLine line;
  TDeviceModel model;

  TWorkerRig() {
    // The line keeps pointers into this rig, so the rig must stay in place and outlive its
    // workers.
    line.device = [this](const TFrame& f) { return model(f); };
    line.clock = &clock;
  }

  engine::TWorkerEnv Env() { return {&sink, &context, &clock, Opener(line)}; }

  std::vector<TNote> RunScripted(TScriptedWorker::TBody body) {
    engine::TWorkerPtr worker = Start(std::move(body));
    worker->Join();
    return sink.Notes();
  }

  // A scripted worker, started as every worker is.
  engine::TWorkerPtr Start(TScriptedWorker::TBody body, int32_t cmd = kCmd) {
    // The body is captured by reference and moved out, so the factory has to run before Start
    // returns, and only once.
    return engine::CreateWorker(
        [&body](const engine::TWorkerEnv& env, int32_t c, const std::string&) -> std::unique_ptr<engine::TCommThread> {
          return std::make_unique<TScriptedWorker>(env, c, std::move(body));
        },
        Env(), cmd, "ttyFAKE");
  }

  // The sink is not emptied between runs: a second run on the same rig returns the earlier notes
  // as well.
  std::vector<TNote> RunUpdate() {
    engine::TWorkerPtr worker = engine::CreateWorker(engine::TSDCommThread::Class(), Env(), kCmd, "ttyFAKE");
    worker->Join();
    return sink.Notes();
  }
};

// Loads a file image that fits the default model (platform 11, print 17).
inline void LoadFile(TWorkerRig& rig, std::vector<std::string> lines) {
  rig.context.Catalogue.FileHeader = {26122, 3, 1, 11, 17, "01.01.2020 00:00:00", 2, 1};
  rig.context.Catalogue.FileLines = std::move(lines);
  // Index 0 selects the loaded file rather than a built-in image.
  rig.context.Catalogue.SelectedImage = 0;
}

}  // namespace enginetest
