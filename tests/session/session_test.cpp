// The session's decisions on notifications as a worker posts them: when it
// ends, with which exit status and text, how often it restarts, and which
// incomplete-firmware mark it carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "engine/failures.h"
#include "engine/notifications.h"
#include "session/history.h"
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
  EXPECT_EQ(s.Result().exitStatus, engine::kExitFirmwareIncomplete);
  EXPECT_EQ(s.Result().resultCode, 20);
  EXPECT_EQ(s.Result().resultText, "Process cancelled!");
  EXPECT_TRUE(s.Result().firmwareIncomplete);
  EXPECT_FALSE(s.Abandon()) << "recorded once";
}

// Incomplete belongs to the logger: whatever a session of a logger left
// incomplete (by this session, or by an earlier run it did not repair) ends
// with one exit status, and the result code keeps what the run ended with.
TEST(Session, AnIncompleteFirmwareEndsWithItsOwnStatusWhateverTheRunEndedWith) {
  const int incomplete = engine::kExitFirmwareIncomplete;
  const struct {
    const char* name;
    bool previous, begins, identifyOnly;
    std::vector<TNote> notes;
    int exitStatus, resultCode;
    bool firmwareIncomplete;
  } cases[] = {
      {"nothing left: 40 stays 40", false, false, false, {{engine::kNotifyFailure, 40}}, 40, 40, false},
      {"left before, fails before programming", true, false, false, {{engine::kNotifyFailure, 40}}, incomplete, 40, true},
      {"left before, no answer", true, false, false, {{engine::kNotifyRepeat, 0}, {engine::kNotifyRepeat, 0}},
       incomplete, 30, true},
      {"left before, repaired", true, true, false, {{engine::kNotifyDone, 0}}, 0, 0, false},
      {"left before, identified only", true, false, true, {{engine::kNotifyDone, 0}}, incomplete, 0, true},
      {"begun here, restarted, then 47", false, true, false, {{engine::kNotifyFailure, 44}, {engine::kNotifyFailure, 47}},
       incomplete, 47, true},
      {"begun here, restarted, then 41", false, true, false, {{engine::kNotifyFailure, 44}, {engine::kNotifyFailure, 41}},
       incomplete, 41, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::TUpdateContext context;
    session::TSessionOptions options;
    options.maxRestarts = 1;
    options.identifyOnly = c.identifyOnly;
    options.previousIncomplete = c.previous;
    session::TSession s(context, "A", options);
    context.FirmwareIncomplete = c.begins;  // the worker: begin-programming accepted
    context.ProgrammingBegun = c.begins;
    // A run that completed clears the worker's mark before its done.
    for (const TNote& n : c.notes) {
      if (n.code == engine::kNotifyDone) context.FirmwareIncomplete = false;
      s.Handle(n.code, n.value, "");
    }
    ASSERT_TRUE(s.Ended());
    EXPECT_EQ(s.Result().exitStatus, c.exitStatus);
    EXPECT_EQ(s.Result().resultCode, c.resultCode);
    EXPECT_EQ(s.Result().firmwareIncomplete, c.firmwareIncomplete);
    EXPECT_EQ(s.Result().previousRunIncomplete, c.previous);
    if (c.firmwareIncomplete) {
      EXPECT_NE(s.Result().upToDate, std::optional<bool>(true));
    }
  }
}

// Before the worker sends begin-programming, the run is on disk: one begun
// line however often the session restarts, the worker let go only then;
// a history that cannot take it refuses the run, which says why.
TEST(Session, WritesTheRunBeforeProgrammingOnceOrRefusesIt) {
  const std::string dir = ::testing::TempDir() + "/session-write-ahead";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/history.jsonl";
  using engine::TUpdateContext;
  {
    TUpdateContext context;
    session::TSessionOptions options;
    options.historyPath = path;
    options.stamp = [](session::TRunResult& r) { r.loggerKey = "unit:Q1"; };
    session::TSession s(context, "A", options);
    ASSERT_TRUE(context.RecordsProgramming.load());
    for (int run = 0; run < 2; ++run) {
      context.ProgrammingGate = TUpdateContext::kGatePending;
      s.Handle(engine::kNotifyProgrammingBegins, 0, "");
      EXPECT_EQ(context.ProgrammingGate.load(), TUpdateContext::kGateOpen);
      const session::THistoryRead read = session::ReadHistory(path, 0);
      ASSERT_EQ(read.entries.size(), 1u) << "run " << run;
      EXPECT_EQ(read.entries[0]["entry"], "begun");
      EXPECT_EQ(read.entries[0]["loggerKey"], "unit:Q1");
      EXPECT_EQ(read.entries[0]["firmwareIncomplete"], true);
      EXPECT_EQ(read.entries[0]["exitStatus"], engine::kExitFirmwareIncomplete);
      EXPECT_EQ(read.entries[0]["runId"], s.Result().runId);
      if (run == 0) {
        context.FirmwareIncomplete = true;
        s.Handle(engine::kNotifyFailure, 44, "");  // restarted
      }
    }
  }
  {
    TUpdateContext context;
    session::TSessionOptions options;
    options.historyPath = dir;  // a folder: no line can be appended
    session::TSession s(context, "A", options);
    s.Handle(engine::kNotifyProgrammingBegins, 0, "");
    EXPECT_EQ(context.ProgrammingGate.load(), TUpdateContext::kGateRefused);
    const session::TStep step = s.Handle(engine::kNotifyFailure, engine::Code(engine::TFailure::NotRecorded), "");
    EXPECT_TRUE(step.ended);
    EXPECT_EQ(s.Result().exitStatus, engine::kExitUsage);
    EXPECT_FALSE(s.Result().firmwareIncomplete);
    EXPECT_NE(s.Result().resultText.find("not a regular file"), std::string::npos) << s.Result().resultText;
  }
  {
    TUpdateContext context;
    session::TSessionOptions options;
    options.identifyOnly = true;
    options.historyPath = path;
    session::TSession s(context, "A", options);
    EXPECT_FALSE(context.RecordsProgramming.load()) << "an identification programs nothing";
  }
}

TEST(Session, PortErrorIsKeptForAPortThatDidNotOpen) {
  engine::TUpdateContext context;
  session::TSession s(context, "A", {});
  s.Handle(engine::kNotifyFailure, 10, "open: No such file or directory");
  EXPECT_EQ(s.Result().portError, "open: No such file or directory");
}

}  // namespace
