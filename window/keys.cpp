#include "window/keys.h"

namespace window {

TKeyRow KeyRow(TKeyPhase phase) {
  switch (phase) {
    case TKeyPhase::Idle: return {phase, TKeyRest::PortBox, false, false};
    case TKeyPhase::Asking: return {phase, TKeyRest::Question, false, false};
    case TKeyPhase::Running: return {phase, TKeyRest::Window, false, false};
    case TKeyPhase::Programming: return {phase, TKeyRest::Window, false, true};
    case TKeyPhase::Pausing: return {phase, TKeyRest::Window, false, false};
    case TKeyPhase::Closing: return {phase, TKeyRest::Question, false, true};
  }
  return {phase, TKeyRest::Window, false, true};
}

bool PlainKeyActs(TKeyPhase phase, TPlainKey key, TKeyTarget target) {
  // During a run nothing in the main window acts on a plain key: the only
  // button that could (Cancel) wants a click, and the port box is disabled.
  // With a box open or the program ending the main window takes no key.
  if (phase != TKeyPhase::Idle) return false;
  switch (target) {
    case TKeyTarget::PortBox:
      // Typing, moving in the text and picking from the list; Return there
      // starts nothing, Escape closes a list.
      return true;
    case TKeyTarget::Button:
      // A focused button is pressed on purpose with Space or Return; a letter
      // would be an access letter without Alt.
      return key == TPlainKey::Space || key == TPlainKey::Return || key == TPlainKey::Tab ||
             key == TPlainKey::Arrow;
    case TKeyTarget::Window:
      // From the window itself only Tab leads on, into the port box first.
      return key == TPlainKey::Tab;
  }
  return false;
}

}  // namespace window
