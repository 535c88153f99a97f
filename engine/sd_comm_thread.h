#pragma once
// The SD-controller update: identification, image selection, programming
// with read-back, restart.
#include <array>
#include <cstdint>
#include <string>

#include "engine/comm_thread.h"
#include "firmware/hex_codec.h"

namespace engine {

class TSDCommThread : public TCommThread {
 public:
  using TCommThread::TCommThread;
  // The worker class of the real program.
  static TWorkerClass Class();

 protected:
  void RunProcedure() override;

  // Identification and image selection; returns the chosen image's last line index.
  int32_t IdentifyAndSelect();
  // Restarts the controller: sub-command 1, 2000 ms, sub-command 2.
  void RestartController();
  // Programming with read-back, end of programming and restart.
  void ProgramImage(int32_t nLast);
  // Before the first frame that changes the controller: waits until the
  // front end has the run on disk (TUpdateContext::RecordsProgramming).
  void AwaitProgrammingRecorded();

  // The controller's firmware version word, once IdentifyAndSelect has read it.
  uint16_t FControllerVersion = 0;

 private:
  // Decodes lines 0..nLast-1 of the chosen image; a line that does not
  // decode fails the run with 43 before anything is written.
  void CheckWholeImage(int32_t nLast);
  // Writes line n and checks its read-back, up to five tries; other than full
  // 64-byte data records are passed over.
  void ProgramLine(int32_t n);

  // A frame through the logger to the controller; returns the status (reply byte 1).
  uint8_t Routed(uint8_t sub, uint8_t d0 = 0, uint8_t d1 = 0, uint8_t d2 = 0, uint8_t d3 = 0);
  // Request value v in transfer words 0 and 1, then passed to the controller.
  uint8_t ControllerRequest(uint8_t v);

  uint8_t RouteCommand = 0;
  uint8_t RouteParameter = 0;
  // HexLine and HexRecord of this run.
  firmware::THexCodec FHex;
};

}  // namespace engine
