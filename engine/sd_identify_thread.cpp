#include "engine/sd_identify_thread.h"

#include "engine/etarvo.h"

namespace engine {

TWorkerClass TSDIdentifyThread::Class() {
  return [](const TWorkerEnv& env, int32_t cmd, const std::string& sPort) -> std::unique_ptr<TCommThread> {
    return std::make_unique<TSDIdentifyThread>(env, cmd, sPort);
  };
}

void TSDIdentifyThread::RunProcedure() {
  try {
    IdentifyAndSelect();
  } catch (const ETarvo& e) {
    // These fail after the controller was woken: put it back to work first.
    // The first failure is the one to report; a restart that fails as well
    // (often for the same reason) must not replace it.
    if (e.iException == Code(TFailure::LastLineWrong) || e.iException == Code(TFailure::NoMatchingImage) ||
        e.iException == Code(TFailure::WrongControllerAnswer)) {
      try {
        RestartController();
      } catch (const ETarvo&) {
      }
    }
    throw;
  }
  RestartController();
}

}  // namespace engine
