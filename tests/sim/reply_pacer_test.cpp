#include <gtest/gtest.h>

#include "sim/reply_pacer.h"

namespace sim {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(ReplyPacer, DeadlinesFollowTheLineAndTheAdapterTimer) {
  const std::vector<uint8_t> reply = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    int64_t startNs;
    TLineTiming timing;
    std::vector<std::pair<int64_t, size_t>> expected;  // deadline, bytes
  };
  const int64_t byte9600 = 10'000'000'000 / 9600;
  const Case cases[] = {
      {"unpaced", 5 * kMs, {0, 0}, {{5 * kMs, 8}}},
      {"9600 baud",
       0,
       {9600, 0},
       {{byte9600, 1},
        {20'000'000'000 / 9600, 1},
        {30'000'000'000 / 9600, 1},
        {40'000'000'000 / 9600, 1},
        {50'000'000'000 / 9600, 1},
        {60'000'000'000 / 9600, 1},
        {70'000'000'000 / 9600, 1},
        {80'000'000'000 / 9600, 1}}},
      {"adapter timer only", 17 * kMs, {0, 16}, {{32 * kMs, 8}}},
      {"adapter timer on a tick", 32 * kMs, {0, 16}, {{32 * kMs, 8}}},
      // Bytes on the line at 14.6 .. 22.9 ms reach the tool at the 16 and 32 ms ticks.
      {"line and adapter", 13'600'000, {9600, 16}, {{16 * kMs, 2}, {32 * kMs, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto deliveries = ScheduleReply(reply, c.startNs, c.timing);
    ASSERT_EQ(deliveries.size(), c.expected.size());
    size_t sent = 0;
    for (size_t i = 0; i < deliveries.size(); ++i) {
      EXPECT_EQ(deliveries[i].DeadlineNs,
                c.expected[i].first);
      EXPECT_EQ(deliveries[i].Bytes.size(), c.expected[i].second);
      for (uint8_t b : deliveries[i].Bytes) EXPECT_EQ(b, reply[sent++]);
    }
    EXPECT_EQ(sent, reply.size());
  }
}

TEST(ReplyPacer, ALongReplyKeepsToTheLineWithoutDrift) {
  // 9600 baud bytes are 1041666.67 ns apart; rounding each gap would lose
  // 0.67 ns per byte, computing each deadline from the start loses nothing.
  const std::vector<uint8_t> reply(9600, 0x55);
  const auto deliveries = ScheduleReply(reply, 0, {9600, 0});
  ASSERT_EQ(deliveries.size(), reply.size());
  EXPECT_EQ(deliveries.back().DeadlineNs, 10'000'000'000);
}

}  // namespace
}  // namespace sim
