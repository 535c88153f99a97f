#pragma once
// Fills a TRunResult from what a TUpdateRunner sees while it serves a session:
// the notifications of every run, the restarts and the outcome. It never
// looks at what was printed, so a front end with other output (or none) gets
// the same result.
#include <cstdint>
#include <string>

#include "session/run_result.h"
#include "engine/update_context.h"

namespace session {

// What a run says of its logger's firmware, once it has ended: incomplete
// when this session's programming began and did not complete
// (`begunHere`), or when the logger's last recorded run left it so
// (`previous`) and this run did not program it whole. An incomplete firmware
// is never up to date and ends the run with kExitFirmwareIncomplete; the
// result code keeps what the run ended with.
void SettleIncomplete(TRunResult& r, bool begunHere, bool previous);

class TResultCollector {
 public:
  // `context` is the session's; it outlives the collector.
  TResultCollector(TRunResult& result, const engine::TUpdateContext& context);

  // The path of the firmware file loaded as image 0, if any.
  void SetImageFile(const std::string& path) { imageFile_ = path; }
  // The logger's last recorded run left its firmware incomplete.
  void SetPreviousIncomplete(bool incomplete) { previousIncomplete_ = incomplete; }

  void Begin(const std::string& port, bool identifyOnly);
  void Notification(int32_t code, int32_t value);
  void PortError(const std::string& why) { result_.portError = why; }
  void Restarted();
  // The exit status is also the result code: 0 success, else the failure code.
  // A controller left incomplete (by this session or, not repaired by it,
  // by an earlier run) ends every session with kExitFirmwareIncomplete; the
  // result code keeps what the run ended with.
  void End(int exitStatus, const std::string& resultText);

 private:
  void ImageChosen();

  TRunResult& result_;
  const engine::TUpdateContext& context_;
  std::string imageFile_;
  bool previousIncomplete_ = false;
  bool controllerSeen_ = false;  // the next version is the controller's
};

}  // namespace session
