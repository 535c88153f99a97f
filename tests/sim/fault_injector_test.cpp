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
    for (int round = 0; round < 50; ++round) {
      const TReplyFault fault = faults.NextReplyFault();
      ASSERT_EQ(fault, c.expected);
      const std::vector<uint8_t> bytes = faults.Apply(fault, kReply);
      switch (fault) {
        case TReplyFault::None:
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
          ASSERT_GE(bytes.size(), 1u);
          ASSERT_LE(bytes.size(), 7u);
          EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), kReply.begin()));
          break;
      }
    }
    EXPECT_EQ(faults.Counts().Total(), c.expected == TReplyFault::None ? 0u : 50u);
  }
}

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
