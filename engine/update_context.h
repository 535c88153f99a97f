#pragma once
// Everything one update session shares between its front end and its worker.
// The front end owns it and outlives every worker it starts.
#include <atomic>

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
  // Fixed once start-up is over.
  TSettings Settings;
  // FileHeader, FileLines, SelectedImage and the lookups.
  firmware::TFirmwareCatalogue Catalogue;
};

}  // namespace engine
