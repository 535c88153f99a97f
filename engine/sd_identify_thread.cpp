#include "engine/sd_identify_thread.h"

#include "engine/etarvo.h"

namespace engine {

TSDIdentifyThread::~TSDIdentifyThread() { Join(); }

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
    if (e.iException == 42 || e.iException == 47 || e.iException == 48) {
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
