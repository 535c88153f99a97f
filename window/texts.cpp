#include "window/texts.h"

namespace window {

const char* const kHeaderFormat =
    "A firmware file begins with 8 header lines of the form key=value (device class, version, "
    "platform, print, date, bootloader) before its Intel HEX lines; a plain .hex file has none.";

std::optional<TQuestion> UpdateQuestion(const engine::TSettings& s) {
  if (s.ClearsMeasurements) return TQuestion{"This update clears all measurements!\nDo you really continue ?", true};
  if (s.InternalLevel == 0)
    return TQuestion{"Do you save your measurements ?\nDo you really continue without saving ?", true};
  return std::nullopt;
}

TQuestion CloseQuestion() { return {"The update is not finished!\nDo you really close the program ?", false}; }

TControlStates ControlStates(TPhase phase) {
  const bool idle = phase == TPhase::Idle;
  return {idle, idle, !idle, idle, idle, idle, idle, !idle};
}

}  // namespace window
