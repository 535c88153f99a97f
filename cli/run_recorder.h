#pragma once
// Collects the TRunResult of one logger's session from what its workers
// post: each worker of the session posts through a tee that notes the pair
// here first and then passes it on to the runner's queue unchanged.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "cli/run_result.h"
#include "engine/comm_thread.h"
#include "engine/notifications.h"
#include "engine/update_context.h"

namespace cli {

class TRunRecorder {
 public:
  explicit TRunRecorder(std::string port);
  TRunRecorder(const TRunRecorder&) = delete;
  TRunRecorder& operator=(const TRunRecorder&) = delete;

  // `inner`, with every worker it creates posting through this recorder. The
  // recorder must outlive the runner that uses the returned class.
  engine::TWorkerClass Observe(engine::TWorkerClass inner);

  // Notes one notification; the tee calls it for the command line, a front
  // end that sees every notification itself (the window) may call it directly.
  void Note(int32_t code, int32_t value);

  // The result once the runner has ended (every worker joined).
  TRunResult Finish(const engine::TUpdateContext& context, int exitStatus, int restarts,
                    const std::string& resultText, const std::string& imageFile);

 private:
  class TTee final : public engine::INotificationSink {
   public:
    explicit TTee(TRunRecorder& owner) : owner_(owner) {}
    void Post(int32_t code, int32_t value) override;
    std::atomic<engine::INotificationSink*> target{nullptr};

   private:
    TRunRecorder& owner_;
  };

  TTee tee_{*this};
  std::mutex mutex_;
  TRunResult result_;
  bool controllerNext_ = false;  // the next version is the controller's
  bool failed_ = false;
};

// "2.10" for a version word 0x020A: major, then the minor as two digits.
std::string VersionText(int32_t version);

}  // namespace cli
