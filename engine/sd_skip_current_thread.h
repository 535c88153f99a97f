#pragma once
// The update that leaves a current controller alone: when the controller
// already runs the version of the image that would be written, it is only
// restarted, as identification leaves it; no begin-programming request is
// sent. Any other controller is programmed as the update does.
#include "engine/sd_comm_thread.h"

namespace engine {

class TSDSkipCurrentThread : public TSDCommThread {
 public:
  using TSDCommThread::TSDCommThread;
  static TWorkerClass Class();

 protected:
  void RunProcedure() override;
};

}  // namespace engine
