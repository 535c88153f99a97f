#pragma once
// Where the keyboard rests and which plain keys act, per phase of the main
// window. Both faces apply this table: they put the keyboard where it says on
// every change of phase and drop, before their toolkit sees it, every key
// without a modifier that it says does nothing. Keys with Alt (the access
// letters, the menus) and the mouse are not in it: a person means those.
//
// Why: a key pressed by accident (a letter, Space, Return, an arrow) must not
// start, retarget or stop a write. Letters never press a button; once a run
// has ended the keyboard rests where no single key starts the next one; once
// programming has begun only a click on Cancel (or Alt+N) and an explicit Yes
// stop it.
#include <cstdint>

namespace window {

enum class TKeyPhase {
  Idle,         // no run; the main window takes the operator's keys
  Asking,       // a Confirm box of the Update button is open over the window
  Running,      // a run before its begin-programming request was accepted
  Programming,  // the controller is being written
  Pausing,      // the pause before a repeat: no input at all
  Closing,      // the close question is open, or the program is ending
};

// Where the keyboard rests on entering a phase.
enum class TKeyRest {
  PortBox,   // the port box's text field: typing a port starts nothing
  Window,    // the main window itself: no control that acts has it
  Question,  // the open box, on its default button
};

// A key without Alt, Ctrl or the logo key, as a person presses one by accident.
enum class TPlainKey { Letter, Digit, Space, Return, Escape, Tab, Arrow, Other };

// What has the keyboard in the main window when the key arrives.
enum class TKeyTarget { PortBox, Button, Window };

struct TKeyRow {
  TKeyPhase phase;
  TKeyRest rest;
  // Cancel can be reached with Tab. Never: a stray Tab and Space would stop
  // the run; Cancel takes a click or Alt+N.
  bool cancelTakesKeyboard;
  // A click on Cancel asks first ("Cancel the update?", No the default).
  bool cancelAsks;
};

TKeyRow KeyRow(TKeyPhase phase);

// Whether a plain key that reaches the main window (not a box over it) acts;
// a face drops it otherwise. Boxes keep their own keys: Return takes the
// default button, Escape answers No, Tab and the arrows move between the
// buttons, and no button carries an access letter.
bool PlainKeyActs(TKeyPhase phase, TPlainKey key, TKeyTarget target);

// The Yes/No captions of every Confirm box: without access letters, so that
// a letter typed at a box answers nothing.
inline constexpr const char* kYesCaption = "Yes";
inline constexpr const char* kNoCaption = "No";

// The buttons' captions; '&' marks the access letter, which acts with Alt
// only (the text itself is shown without it).
inline constexpr const char* kButtonUpdate = "&Update";
inline constexpr const char* kButtonFile = "&File";
inline constexpr const char* kButtonClose = "&Close";
inline constexpr const char* kButtonCancel = "Ca&ncel";

}  // namespace window
