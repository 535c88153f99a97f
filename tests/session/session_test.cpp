// The session's decisions on notifications as a worker posts them: when it
// ends, with which exit status and text, how often it restarts, and which
// incomplete-firmware mark it carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/notifications.h"
#include "session/session.h"

namespace {

using engine::TOutputKind;

struct TNote {
  int32_t code, value;
};

bool HasKind(const session::TStep& step, TOutputKind kind) {
  return std::any_of(step.outputs.begin(), step.outputs.end(), [kind](const auto& o) { return o.kind == kind; });
}

TEST(Session, EndsWithTheExitStatusAndTextOfItsLastNotification) {
  const struct {
    const char* name;
    int maxRestarts;
    std::vector<TNote> notes;
    int exitStatus;
    const char* text;
    int restarts;
  } cases[] = {
      {"done", 10, {{engine::kNotifyProgress, 50}, {engine::kNotifyDone, 0}}, 0, "Update ? V0.00 succesfully completed.", 0},
      {"cancelled", 10, {{engine::kNotifyFailure, 20}}, 20, "Process cancelled!", 0},
      {"unplugged", 10, {{engine::kNotifyFailure, 11}}, 11, "Aborted because error when reading/writing to serial port!", 0},
      {"unknown code", 10, {{engine::kNotifyFailure, 99}}, 1, "Fatal Exception has occurred!", 0},
      {"no box for 44, then done", 10, {{engine::kNotifyFailure, 44}, {engine::kNotifyDone, 0}}, 0,
       "Update ? V0.00 succesfully completed.", 1},
      {"silence until restarts ran out", 2,
       {{engine::kNotifyRepeat, 0}, {engine::kNotifyRepeat, 0}, {engine::kNotifyRepeat, 0}}, 30,
       "Aborted because the TARVO did not answer after 2 automatic restarts!", 2},
      {"programming errors until restarts ran out", 1, {{engine::kNotifyFailure, 44}, {engine::kNotifyFailure, 44}}, 44,
       "Aborted because programming failed after 1 automatic restart!", 1},
      {"the window never gives up", -1,
       {{engine::kNotifyRepeat, 0}, {engine::kNotifyRepeat, 0}, {engine::kNotifyRepeat, 0}, {engine::kNotifyFailure, 20}},
       20, "Process cancelled!", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::TUpdateContext context;
    session::TSession s(context, "/dev/ttyX", {c.maxRestarts, false, ""});
    for (size_t i = 0; i < c.notes.size(); ++i) {
      const session::TStep step = s.Handle(c.notes[i].code, c.notes[i].value, "");
      EXPECT_EQ(step.ended, i + 1 == c.notes.size()) << "notification " << i;
    }
    EXPECT_TRUE(s.Ended());
    EXPECT_EQ(s.Result().exitStatus, c.exitStatus);
    EXPECT_EQ(s.Result().resultCode, c.exitStatus);
    EXPECT_EQ(s.Result().resultText, c.text);
    EXPECT_EQ(s.Result().restarts, c.restarts);
    EXPECT_FALSE(s.Abandon()) << "an ended session stays as it ended";
  }
}

TEST(Session, GivingUpEndsTheRunWithoutPauseOrRestart) {
  engine::TUpdateContext context;
  session::TSession s(context, "p", {0, false, ""});
  const session::TStep step = s.Handle(engine::kNotifyRepeat, 0, "");
  EXPECT_TRUE(step.ended);
  EXPECT_FALSE(HasKind(step, TOutputKind::Pause));
  EXPECT_FALSE(HasKind(step, TOutputKind::StartUpdate));
  EXPECT_TRUE(HasKind(step, TOutputKind::EndUpdate));
  ASSERT_TRUE(HasKind(step, TOutputKind::ShowInfo));
}

// The mark belongs to the session in which the controller accepted
// begin-programming: its restarts keep it, the next session starts clean.
TEST(Session, IncompleteFirmwareBelongsToItsOwnSession) {
  engine::TUpdateContext context;
  {
    session::TSession first(context, "A", {});
    context.FirmwareIncomplete = true;  // the worker: begin-programming accepted
    EXPECT_FALSE(first.Handle(engine::kNotifyFailure, 44, "").ended) << "restarted";
    first.Handle(engine::kNotifyFailure, 20, "");
    EXPECT_TRUE(first.Result().firmwareIncomplete);
  }
  session::TSession second(context, "B", {});
  second.Handle(engine::kNotifyFailure, 40, "");
  EXPECT_FALSE(second.Result().firmwareIncomplete);
}

TEST(Session, AbandonedWhileRunningCountsAsCancelled) {
  engine::TUpdateContext context;
  session::TSession s(context, "A", {});
  s.Handle(engine::kNotifyProgress, 4, "");
  context.FirmwareIncomplete = true;
  EXPECT_TRUE(s.Abandon());
  EXPECT_EQ(s.Result().exitStatus, 20);
  EXPECT_EQ(s.Result().resultText, "Process cancelled!");
  EXPECT_TRUE(s.Result().firmwareIncomplete);
  EXPECT_FALSE(s.Abandon()) << "recorded once";
}

TEST(Session, PortErrorIsKeptForAPortThatDidNotOpen) {
  engine::TUpdateContext context;
  session::TSession s(context, "A", {});
  s.Handle(engine::kNotifyFailure, 10, "open: No such file or directory");
  EXPECT_EQ(s.Result().portError, "open: No such file or directory");
}

}  // namespace
