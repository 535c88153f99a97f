// The key table both faces apply: where the keyboard rests per phase and
// which plain keys act. No display: the faces' own tests press real keys.
#include <gtest/gtest.h>

#include <string>

#include "window/keys.h"
#include "window/texts.h"

namespace window {
namespace {

constexpr TKeyPhase kPhases[] = {TKeyPhase::Idle,        TKeyPhase::Asking,  TKeyPhase::Running,
                                 TKeyPhase::Programming, TKeyPhase::Pausing, TKeyPhase::Closing};
constexpr TPlainKey kKeys[] = {TPlainKey::Letter, TPlainKey::Digit, TPlainKey::Space, TPlainKey::Return,
                               TPlainKey::Escape, TPlainKey::Tab,   TPlainKey::Arrow, TPlainKey::Other};
constexpr TKeyTarget kTargets[] = {TKeyTarget::PortBox, TKeyTarget::Button, TKeyTarget::Window};

TEST(WindowKeys, WhereTheKeyboardRests) {
  const struct {
    TKeyPhase phase;
    TKeyRest rest;
    bool cancelAsks;
  } rows[] = {
      {TKeyPhase::Idle, TKeyRest::PortBox, false},       {TKeyPhase::Asking, TKeyRest::Question, false},
      {TKeyPhase::Running, TKeyRest::Window, false},     {TKeyPhase::Programming, TKeyRest::Window, true},
      {TKeyPhase::Pausing, TKeyRest::Window, false},     {TKeyPhase::Closing, TKeyRest::Question, true},
  };
  for (const auto& row : rows) {
    const TKeyRow got = KeyRow(row.phase);
    EXPECT_EQ(got.phase, row.phase);
    EXPECT_EQ(got.rest, row.rest) << static_cast<int>(row.phase);
    EXPECT_EQ(got.cancelAsks, row.cancelAsks) << static_cast<int>(row.phase);
    // Cancel never takes the keyboard: Tab and Space would stop the run.
    EXPECT_FALSE(got.cancelTakesKeyboard) << static_cast<int>(row.phase);
  }
  // The control states carry the rest of their phase.
  EXPECT_EQ(ControlStates(TPhase::Idle).rest, TKeyRest::PortBox);
  EXPECT_EQ(ControlStates(TPhase::Running).rest, TKeyRest::Window);
}

// From the moment a run starts to the moment it ends, and while a box is
// open over the window, no plain key that reaches the main window acts.
TEST(WindowKeys, NoPlainKeyActsOutsideIdle) {
  for (const TKeyPhase phase : kPhases) {
    if (phase == TKeyPhase::Idle) continue;
    for (const TPlainKey key : kKeys)
      for (const TKeyTarget target : kTargets)
        EXPECT_FALSE(PlainKeyActs(phase, key, target))
            << static_cast<int>(phase) << " " << static_cast<int>(key) << " " << static_cast<int>(target);
  }
}

TEST(WindowKeys, IdleKeysPerTarget) {
  const struct {
    const char* name;
    TKeyTarget target;
    TPlainKey key;
    bool acts;
  } rows[] = {
      // Typing a port ("COM5"), moving in it and picking from the list.
      {"letter in the port box", TKeyTarget::PortBox, TPlainKey::Letter, true},
      {"digit in the port box", TKeyTarget::PortBox, TPlainKey::Digit, true},
      {"arrow in the port box", TKeyTarget::PortBox, TPlainKey::Arrow, true},
      {"tab from the port box", TKeyTarget::PortBox, TPlainKey::Tab, true},
      // A letter on a button would be its access letter without Alt.
      {"letter on a button", TKeyTarget::Button, TPlainKey::Letter, false},
      {"digit on a button", TKeyTarget::Button, TPlainKey::Digit, false},
      {"escape on a button", TKeyTarget::Button, TPlainKey::Escape, false},
      {"space on a button", TKeyTarget::Button, TPlainKey::Space, true},
      {"return on a button", TKeyTarget::Button, TPlainKey::Return, true},
      {"tab on a button", TKeyTarget::Button, TPlainKey::Tab, true},
      // The window itself: Tab leads into the controls, nothing else acts.
      {"letter on the window", TKeyTarget::Window, TPlainKey::Letter, false},
      {"return on the window", TKeyTarget::Window, TPlainKey::Return, false},
      {"space on the window", TKeyTarget::Window, TPlainKey::Space, false},
      {"arrow on the window", TKeyTarget::Window, TPlainKey::Arrow, false},
      {"tab on the window", TKeyTarget::Window, TPlainKey::Tab, true},
  };
  for (const auto& row : rows) EXPECT_EQ(PlainKeyActs(TKeyPhase::Idle, row.key, row.target), row.acts) << row.name;
}

// Access letters act with Alt only; the Confirm box's answers have none, so a
// letter typed at a box answers nothing. The captions read as designed.
TEST(WindowKeys, CaptionsAndTheirAccessLetters) {
  const auto shown = [](std::string caption) {
    std::string out;
    for (const char c : caption)
      if (c != '&') out += c;
    return out;
  };
  EXPECT_EQ(shown(kButtonUpdate), "Update");
  EXPECT_EQ(shown(kButtonFile), "File");
  EXPECT_EQ(shown(kButtonClose), "Close");
  EXPECT_EQ(shown(kButtonCancel), "Cancel");
  EXPECT_EQ(std::string(kYesCaption), "Yes");
  EXPECT_EQ(std::string(kNoCaption), "No");
}

}  // namespace
}  // namespace window
