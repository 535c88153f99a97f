#pragma once
// Identification without programming: finds the logger, its SD controller and
// the image an update would write, then restarts the controller so that it
// is left as it was found. No begin-programming request is ever sent.
#include "engine/sd_comm_thread.h"

namespace engine {

class TSDIdentifyThread : public TSDCommThread {
 public:
  using TSDCommThread::TSDCommThread;
  static TWorkerClass Class();

 protected:
  void RunProcedure() override;
};

}  // namespace engine
