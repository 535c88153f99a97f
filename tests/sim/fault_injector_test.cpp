/*
 * Checks how simulated link faults are chosen and applied. For replies, NextReplyFault picks a
 * fault and Apply turns the frame into the bytes to send; for incoming frames, HoldsBack decides
 * from the frame's kind and whether it is a repeat. Rates of 1 make an outcome certain, and a
 * fixed seed makes mixed rates repeatable. The counters are compared with the faults that were
 * seen.
 */
#include <gtest/gtest.h>

#include "sim/device_model.h"
#include "sim/fault_injector.h"

namespace sim {
namespace {

const TFrame kReply = Sealed({0x81, 0, 0x66, 0x05, 0x02, 0x03, 0, 0});

TEST(FaultInjector, EachReplyFaultShapesTheBytesAsNamed) {
  struct Case {
    TFaultConfig config;
    TReplyFault expected;
  };
  // With all four rates at 1 the result must be Drop, so it takes precedence over the others.
  const Case cases[] = {
      {{}, TReplyFault::None},
      {{.Drop = 1}, TReplyFault::Drop},
      {{.Corrupt = 1}, TReplyFault::Corrupt},
      {{.Truncate = 1}, TReplyFault::Truncate},
      {{.Late = 1}, TReplyFault::Late},
      {{.Drop = 1, .Corrupt = 1, .Truncate = 1, .Late = 1}, TReplyFault::Drop},
  };
  for (const Case& c : cases) {
    TFaultInjector faults(c.config, 5);
    // Which bit is flipped or where the reply is cut may vary by round, so the checks give bounds,
    // not fixed bytes.
    for (int round = 0; round < 50; ++round) {
      const TReplyFault fault = faults.NextReplyFault();
      ASSERT_EQ(fault, c.expected);
      const std::vector<uint8_t> bytes = faults.Apply(fault, kReply);
      switch (fault) {
        case TReplyFault::None:
        // Late leaves the bytes intact; the delay is not something Apply can show.
        case TReplyFault::Late:
          EXPECT_EQ(bytes, std::vector<uint8_t>(kReply.begin(), kReply.end()));
          break;
        case TReplyFault::Drop:
          EXPECT_TRUE(bytes.empty());
          break;
        case TReplyFault::Corrupt: {
          ASSERT_EQ(bytes.size(), 8u);
          int bits = 0;
          for (size_t i = 0; i < 8; ++i) bits += __builtin_popcount(bytes[i] ^ kReply[i]);
          EXPECT_EQ(bits, 1);
          break;
        }
        case TReplyFault::Truncate:
          // A cut reply keeps 1 to 7 leading bytes: none would be a drop and 8 a whole frame.
          ASSERT_GE(bytes.size(), 1u);
          ASSERT_LE(bytes.size(), 7u);
          EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), kReply.begin()));
          break;
      }
    }
    EXPECT_EQ(faults.Counts().Total(), c.expected == TReplyFault::None ? 0u : 50u);
  }
}

// Generators a and b get the same calls in the same order, which equal results depend on. For the
// other seed, one different fault in 200 rounds is enough.
TEST(FaultInjector, TheSameSeedReplaysTheSameFaults) {
  const TFaultConfig config{.Drop = 0.3, .Corrupt = 0.3, .Truncate = 0.3};
  TFaultInjector a(config, 42), b(config, 42), other(config, 43);
  bool differs = false;
  for (int i = 0; i < 200; ++i) {
    const TReplyFault fa = a.NextReplyFault();
    EXPECT_EQ(fa, b.NextReplyFault());
    EXPECT_EQ(a.Apply(fa, kReply), b.Apply(fa, kReply));
    differs |= fa != other.NextReplyFault();
  }
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// Out-of-order faults are aimed by frame kind; a retry (the frame repeated)
// is never held, so its reply is the one that overtakes.
TEST(FaultInjector, OutOfOrderHoldsOnlyTheFirstTryOfTheKindsAskedFor) {
  // Byte 2 holds the sub-command and byte 6 the length: 11 with length 5 is a request, with 68 a
  // commit. A word frame with data is a write, one with all zeros a read.
  const TFrame identify = Sealed({0x81, 0, 0, 0, 0, 0, 0, 0});
  const TFrame route = Sealed({0x82, 200, 0, 0, 0, 0, 0, 0});
  const TFrame wake = Sealed({0x82, 200, 1, 0, 0, 0, 0, 0});
  const TFrame request = Sealed({0x82, 200, 11, 0, 0, 0, 5, 0});
  const TFrame commit = Sealed({0x82, 200, 11, 0, 0, 0, 68, 0});
  const TFrame fetch = Sealed({0x85, 20, 10, 0, 0, 0, 68, 0});
  const TFrame write3 = Sealed({0x82, 200, 0x83, 1, 0, 0, 5, 0});
  const TFrame read16 = Sealed({0x82, 200, 0x90, 0, 0, 0, 0, 0});
  const TFrame read2 = Sealed({0x82, 200, 0x82, 0, 0, 0, 0, 0});
  const struct {
    TFrame frame;
    TFrameKind kind;
  } kinds[] = {{identify, TFrameKind::Identify}, {route, TFrameKind::Route},      {wake, TFrameKind::Wake},
               {request, TFrameKind::Request},   {commit, TFrameKind::Commit},    {fetch, TFrameKind::Fetch},
               {write3, TFrameKind::WordWrite},  {read16, TFrameKind::WordRead}};
  for (const auto& k : kinds) EXPECT_EQ(KindOf(k.frame), k.kind) << static_cast<int>(k.kind);

  const struct {
    const char* on;
    TFrame frame;
    bool repeat;
    bool held;
  } cases[] = {{"all", wake, false, true},          {"all", wake, true, false},
               {"fetch", fetch, false, true},       {"fetch", commit, false, false},
               {"word-read:16", read16, false, true}, {"word-read:16", read2, false, false},
               {"word-read", read2, false, true},   {"word-write,identify", identify, false, true},
               {"word-write,identify", read16, false, false}};
  for (const auto& c : cases) {
    TFaultConfig config;
    // At rate 1 only the kind and the repeat flag can decide whether a frame is held.
    config.OutOfOrder = 1;
    ASSERT_TRUE(ParseFrameKinds(c.on, config.OutOfOrderKinds)) << c.on;
    TFaultInjector faults(config, 1);
    EXPECT_EQ(faults.HoldsBack(c.frame, c.repeat), c.held) << c.on;
    EXPECT_EQ(faults.Counts().OutOfOrder, c.held ? 1u : 0u) << c.on;
  }
  TFrameKinds parsed;
  // Words end at 16, so 17 is refused; a fetch takes no word number, and a trailing comma leaves
  // an empty entry.
  for (const char* bad : {"", "words", "word-read:17", "fetch:1", "identify,", "word-read:x"})
    EXPECT_FALSE(ParseFrameKinds(bad, parsed)) << bad;
}

}  // namespace
}  // namespace sim
