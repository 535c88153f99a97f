#pragma once
// What a front end does with each notification of a worker: the ordered
// outputs, with every text as the operator sees it. The windows and the
// command line execute these outputs; they never spell the texts themselves.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/failures.h"  // FailureText
#include "firmware/catalogue.h"

namespace engine {

inline constexpr const char* kAppTitle = "SDCARD Firmware Update V2014-05-28";

enum class TOutputKind {
  Report,         // a line in the report window (text)
  SetStatus,      // status bar text and hint (text)
  ShowInfo,       // modal message box (text)
  Beep,
  Progress,       // progress bar position (value)
  Title,          // application title (text)
  EndUpdate,      // end of the run: controls back to idle
  RememberCancel, // remember CancelRequested
  Pause,          // pause on the front end's thread (value ms); nothing else handled meanwhile
  StartUpdate,    // start a new run with command value (value)
  RestoreCancel,  // CancelRequested := the remembered value
};

struct TOutput {
  TOutputKind kind;
  std::string text;
  int32_t value = 0;
  friend bool operator==(const TOutput&, const TOutput&) = default;
};

// What the handler reads besides the notification.
struct TReactionInputs {
  const firmware::TFirmwareCatalogue* catalogue = nullptr;  // SelectedImage, ImageHeader
  std::string portText;                                     // text of the port box
};

// The outputs for one notification, in order. Unknown codes give none.
std::vector<TOutput> ReactToNotification(int32_t code, int32_t value, const TReactionInputs& in);

// "Start at serial port "%s"".
std::string StartText(const std::string& portText);


}  // namespace engine
