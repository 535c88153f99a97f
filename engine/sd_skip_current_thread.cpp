#include "engine/sd_skip_current_thread.h"

namespace engine {

TWorkerClass TSDSkipCurrentThread::Class() {
  return [](const TWorkerEnv& env, int32_t cmd, const std::string& sPort) -> std::unique_ptr<TCommThread> {
    return std::make_unique<TSDSkipCurrentThread>(env, cmd, sPort);
  };
}

void TSDSkipCurrentThread::RunProcedure() {
  const int32_t nLast = IdentifyAndSelect();
  const firmware::TBl3FileHeader image = Context().Catalogue.ImageHeader(Context().Catalogue.SelectedImage.load());
  const bool current = FControllerVersion == ((image.tarvo_verH & 0xFF) << 8 | (image.tarvo_verL & 0xFF));
  // After a begin-programming request of this session the version read says
  // nothing about what the flash holds: write it again.
  if (current && !Context().FirmwareIncomplete.load()) {
    RestartController();
    return;
  }
  ProgramImage(nLast);
}

}  // namespace engine
