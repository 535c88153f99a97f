// The worker never begins a write it cannot finish for reasons it could have
// seen beforehand, and says when it left a controller half-written.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/engine/hex_lines.h"
#include "tests/engine/worker_rig.h"

namespace enginetest {
namespace {

// Any line of the image that does not decode fails the run with 43 naming
// it, before the begin-programming request: the controller keeps its old
// firmware whole.
TEST(WholeImageCheck, LineThatDoesNotDecodeStopsTheRunBeforeAnythingIsWritten) {
  const std::string good = DataLine(0x4440, 2);
  std::string badChecksum = good;
  badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
  std::string lowerCase = good;
  for (auto& c : lowerCase)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  std::string withNul = good;
  withNul[20] = '\0';
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"bad checksum", badChecksum},
      {"lower case digits", lowerCase},
      {"odd length", good.substr(0, good.size() - 1)},
      {"a NUL inside", withNul},
      {"blank line", ""},
      {"no colon", "X" + good.substr(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TWorkerRig rig;
    // The bad line comes last, so every earlier record would have been written.
    LoadFile(rig, {DataLine(0x4400, 1), DataLine(0x4480, 3), c.line, kEofLine});
    const auto notes = rig.RunUpdate();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[notes.size() - 2], (TNote{12, 2}));
    EXPECT_EQ(notes.back(), (TNote{10, 43}));
    EXPECT_EQ(rig.model.requests, (std::vector<uint8_t>{32}));  // no begin request
    EXPECT_EQ(rig.model.commits, 0);
    EXPECT_FALSE(rig.context.FirmwareIncomplete.load());
  }
}

// The flag follows the controller across runs: set once a begin request was
// accepted, kept by later failures before programming, cleared by success.
TEST(FirmwareIncomplete, SetAtBeginKeptByFailuresClearedBySuccess) {
  const std::vector<std::string> image{DataLine(0x4400, 1), DataLine(0x4440, 2), kEofLine};
  TWorkerRig rig;
  LoadFile(rig, image);

  // Run 1: every commit fails, programming error 44 after begin.
  rig.model.commitStatuses = {5, 5, 5, 5, 5};
  EXPECT_EQ(rig.RunUpdate().back(), (TNote{10, 44}));
  EXPECT_TRUE(rig.context.FirmwareIncomplete.load());

  // Run 2 on the same context: a failure before begin leaves the flag set.
  rig.model.beginStatus = 2;
  EXPECT_EQ(rig.RunUpdate().back(), (TNote{10, 48}));
  EXPECT_TRUE(rig.context.FirmwareIncomplete.load());

  // Run 3: the update completes and repairs the controller.
  rig.model.beginStatus = 0;
  EXPECT_EQ(rig.RunUpdate().back(), (TNote{0, TWorkerRig::kCmd}));
  EXPECT_FALSE(rig.context.FirmwareIncomplete.load());
}

TEST(FirmwareIncomplete, NotSetWhenBeginIsRefused) {
  TWorkerRig rig;
  LoadFile(rig, {DataLine(0x4400, 1), kEofLine});
  rig.model.beginStatus = 3;
  EXPECT_EQ(rig.RunUpdate().back(), (TNote{10, 48}));
  EXPECT_FALSE(rig.context.FirmwareIncomplete.load());
}

// A front end that records runs gets the word before the begin-programming
// request, every time, and the worker goes on only once it answers: open
// (the run is on disk), refused (it could not be written: failure 12,
// nothing changed) or a cancel while it waits (20, nothing changed).
TEST(WrittenAhead, BeginProgrammingWaitsForTheFrontEndsWord) {
  using engine::TUpdateContext;
  const struct {
    const char* name;
    int answer;  // a gate value, or -1: cancel instead
    TNote last;
    bool begun;
  } cases[] = {
      {"open", TUpdateContext::kGateOpen, {0, TWorkerRig::kCmd}, true},
      {"refused", TUpdateContext::kGateRefused, {10, 12}, false},
      {"cancelled while waiting", -1, {10, 20}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TWorkerRig rig;
    LoadFile(rig, {DataLine(0x4400, 1), kEofLine});
    rig.context.RecordsProgramming = true;
    std::vector<uint8_t> requestsWhenAsked;
    rig.sink.onPost = [&](int32_t code, int32_t) {
      if (code != engine::kNotifyProgrammingBegins) return;
      requestsWhenAsked = rig.model.requests;
      if (c.answer < 0)
        rig.context.CancelRequested = true;
      else
        rig.context.ProgrammingGate = c.answer;
    };
    const auto notes = rig.RunUpdate();
    EXPECT_EQ(requestsWhenAsked, (std::vector<uint8_t>{32})) << "asked once, before the begin request";
    EXPECT_EQ(notes.back(), c.last);
    EXPECT_EQ(rig.context.FirmwareIncomplete.load(), false);
    EXPECT_EQ(std::count(rig.model.requests.begin(), rig.model.requests.end(), 49), c.begun ? 1 : 0);
  }
  // A front end that does not record is not asked.
  TWorkerRig rig;
  LoadFile(rig, {DataLine(0x4400, 1), kEofLine});
  const auto notes = rig.RunUpdate();
  EXPECT_EQ(std::count(notes.begin(), notes.end(), TNote{engine::kNotifyProgrammingBegins, TWorkerRig::kCmd}), 0);
  EXPECT_EQ(notes.back(), (TNote{0, TWorkerRig::kCmd}));
}

}  // namespace
}  // namespace enginetest
