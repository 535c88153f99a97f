// The main window's decisions without any widget: the questions and their
// port, Cancel's question, when a refreshed port list opens, the exit status.
#include <gtest/gtest.h>

#include "window/window_rules.h"

namespace {

// Level 0 is asked either way; levels 1 and 2 only when the update clears measurements. The
// clearing text replaces the saving one: level 0 with the flag set expects only the clearing
// question, level 1 without it expects nothing. An empty port still gets its line, worded as none
// given.
TEST(WindowRules, UpdateQuestionNamesThePort) {
  const std::string save = "Do you save your measurements ?\nDo you really continue without saving ?";
  const std::string clears = "This update clears all measurements!\nDo you really continue ?";
  struct Case {
    bool clearsMeasurements;
    int internalLevel;
    std::string port;
    std::string question;  // empty: none asked
  } cases[] = {
      {false, 0, "/dev/ttyUSB0", save + "\nPort: \"/dev/ttyUSB0\""},
      {true, 0, "/dev/ttyUSB0", clears + "\nPort: \"/dev/ttyUSB0\""},
      {true, 1, "/dev/ttyACM1", clears + "\nPort: \"/dev/ttyACM1\""},
      {true, 2, "/dev/ttyACM1", clears + "\nPort: \"/dev/ttyACM1\""},
      {false, 1, "/dev/ttyUSB0", ""},
      {false, 2, "/dev/ttyUSB0", ""},
      {false, 0, "", save + "\nPort: none given (the port box is empty)"},
      // Already made visible by the caller: shown as given.
      {false, 0, "/dev/tty\\x1b[2J", save + "\nPort: \"/dev/tty\\x1b[2J\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + " mode " + std::to_string(c.internalLevel) + (c.clearsMeasurements ? " mf:+" : ""));
    engine::TSettings settings;
    settings.ClearsMeasurements = c.clearsMeasurements;
    settings.InternalLevel = c.internalLevel;
    // The whole text is compared, so a row with an empty question also proves that no port line is
    // returned alone.
    EXPECT_EQ(window::UpdateQuestion(settings, c.port), c.question);
  }
}

TEST(WindowRules, CancelAsksOnlyOnceProgrammingHasBegun) {
  EXPECT_FALSE(window::CancelAsksFirst(false));
  EXPECT_TRUE(window::CancelAsksFirst(true));
  const std::string question = window::kCancelQuestion;
  // rfind with position 0 can match only at the start, so this checks the opening words and leaves
  // the rest of the text free.
  EXPECT_EQ(question.rfind("Cancel the update?\nThe SD controller's firmware will", 0), 0u) << question;
}

// The first row meets every condition, and the refusing rows break at least one. Keyboard focus in
// the port box refuses by itself, even 60000 ms after the last typing. With the keys elsewhere the
// limit is inclusive: kTypingQuietMs - 1 still refuses, kTypingQuietMs opens.
TEST(WindowRules, RefreshOpensTheDropDownOnlyAwayFromTheOperatorsKeys) {
  struct Case {
    const char* name;
    // Filled by position: program active, run under way, window free, port box has the keyboard,
    // milliseconds since typing. The first row shows that a missing time does not hold the list
    // back.
    window::TPortRefresh at;
    bool opens;
  } cases[] = {
      {"idle, active, nothing over it, keys elsewhere", {true, false, true, false, std::nullopt}, true},
      {"another program active", {false, false, true, false, std::nullopt}, false},
      {"a run under way", {true, true, true, false, std::nullopt}, false},
      {"a box or menu of ours over the window", {true, false, false, false, std::nullopt}, false},
      {"the port box has the keyboard", {true, false, true, true, std::nullopt}, false},
      {"the port box has the keyboard, typed long ago", {true, false, true, true, 60000}, false},
      {"typed a moment ago, keys elsewhere now", {true, false, true, false, 300}, false},
      {"typed just under the quiet time ago", {true, false, true, false, window::kTypingQuietMs - 1}, false},
      {"typed the quiet time ago", {true, false, true, false, window::kTypingQuietMs}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window::RefreshOpensDropDown(c.at), c.opens);
  }
}

// The session's status counts only when the end cut a run short: 10 becomes 0 when idle, while 20
// and 44 pass through unchanged. A cut-short run that still succeeded gives 0.
TEST(WindowRules, ExitStatusIsTheStatusOfTheRunTheEndCutShort) {
  struct Case {
    const char* name;
    bool cutShort;
    int sessionStatus;
    int exitStatus;
  } cases[] = {
      {"idle after a success", false, 0, 0},
      // The outcome was in its box; ending the program later is no failure.
      {"idle after a failure", false, 10, 0},
      {"a run cancelled by a close or a signal", true, 20, 20},
      {"a run that ended as the close came", true, 0, 0},
      {"a run that failed as the close came", true, 44, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session::TRunResult result;
    result.exitStatus = c.sessionStatus;
    EXPECT_EQ(window::ExitStatusAtEnd(c.cutShort, result), c.exitStatus);
  }
}

}  // namespace
