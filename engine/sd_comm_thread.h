#pragma once
// The SD-controller update: identification, image selection, programming
// with read-back, restart.
#include "engine/comm_thread.h"

namespace engine {

class TSDCommThread : public TCommThread {
 public:
  using TCommThread::TCommThread;
  // The worker class of the real program.
  static TWorkerClass Class();

 protected:
  void RunProcedure() override;
};

}  // namespace engine
