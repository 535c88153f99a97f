#pragma once
// Everything one update session shares between its front end and its worker.
// The front end owns it and outlives every worker it starts.
#include <atomic>
#include <cstdint>

#include "firmware/catalogue.h"

namespace engine {

struct TSettings {
  bool CheckClass = true;           // image selection compares the device class
  bool ClearsMeasurements = false;  // the Update button asks the clearing question
  int InternalLevel = 0;            // 0 normal, 1 internal, 2 internal with file selection
};

struct TUpdateContext {
  // Set by Cancel, cleared by StartUpdate, read by the worker before every attempt.
  std::atomic<bool> CancelRequested{false};
  // Set by the worker once a begin-programming request was accepted on this
  // logger; cleared only when a run completes successfully. While set, the
  // controller may hold an incomplete firmware.
  std::atomic<bool> FirmwareIncomplete{false};
  // Set with FirmwareIncomplete and never cleared within a session: a run
  // that wrote the image (even completely, after a restart) did not find
  // the controller up to date.
  std::atomic<bool> ProgrammingBegun{false};
  // Set by a front end that records a run before its controller is changed:
  // the worker then posts kNotifyProgrammingBegins before every
  // begin-programming request and waits for ProgrammingGate.
  std::atomic<bool> RecordsProgramming{false};
  // kGatePending while the worker waits; the front end sets kGateOpen once
  // the run's entry is on disk, kGateRefused when it could not be written.
  std::atomic<int> ProgrammingGate{0};
  static constexpr int kGatePending = 0, kGateOpen = 1, kGateRefused = 2;
  // Until when a reply to a frame of an earlier run may still arrive, on the
  // workers' clock (nanoseconds since its epoch; 0: nothing owed). A worker
  // raises it as it ends; the next one drains the line until then before
  // its first frame, so a reply on its way across an automatic restart (or
  // a run started again at once) never meets that run's first commands.
  std::atomic<int64_t> RepliesDueUntilNs{0};
  // Fixed once start-up is over.
  TSettings Settings;
  // FileHeader, FileLines, SelectedImage and the lookups.
  firmware::TFirmwareCatalogue Catalogue;
};

}  // namespace engine
