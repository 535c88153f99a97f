/*
 * Supplies the window's longer texts and derives its control states from the phase.
 */
#include "window/texts.h"

namespace window {

const char* const kHeaderFormat =
    "A firmware file begins with 8 header lines of the form key=value (device class, version, "
    "platform, print, date, bootloader) before its Intel HEX lines; a plain .hex file has none.";

TQuestion CloseQuestion() { return {"The update is not finished!\nDo you really close the program ?", false}; }

TControlStates ControlStates(TPhase phase) {
  const bool idle = phase == TPhase::Idle;
  // Running can stand for Programming and Pausing too, as KeyRow rests the keyboard on the window
  // in all three.
  const TKeyRest rest = KeyRow(idle ? TKeyPhase::Idle : TKeyPhase::Running).rest;
  return {idle, idle, !idle, idle, idle, idle, idle, !idle, rest};
}

}  // namespace window
