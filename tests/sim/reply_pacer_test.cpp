#include <gtest/gtest.h>

#include "sim/reply_pacer.h"

namespace sim {
namespace {

constexpr int64_t kOneMs = 1'000'000;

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
      {"unpaced", 5 * kOneMs, {0, 0}, {{5 * kOneMs, 8}}},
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
      {"adapter timer only", 17 * kOneMs, {0, 16}, {{32 * kOneMs, 8}}},
      {"adapter timer on a tick", 32 * kOneMs, {0, 16}, {{32 * kOneMs, 8}}},
      // Bytes on the line at 14.6 .. 22.9 ms reach the tool at the 16 and 32 ms ticks.
      {"line and adapter", 13'600'000, {9600, 16}, {{16 * kOneMs, 2}, {32 * kOneMs, 6}}},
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

TEST(InboundLine, BytesArriveOneByteTimeApartAndQueueBehindEachOther) {
  const int64_t byte = 10'000'000'000 / 9600;  // 1.04 ms, rounded down
  struct Case {
    const char* name;
    uint32_t baud;
    std::vector<int64_t> handedOver;  // when the pty passed each byte on
    std::vector<int64_t> arrived;
  };
  const Case cases[] = {
      {"no line", 0, {0, 0, 7 * kOneMs}, {0, 0, 7 * kOneMs}},
      {"a frame written at once", 9600, std::vector<int64_t>(8, 10 * kOneMs),
       {10 * kOneMs + byte, 10 * kOneMs + 20'000'000'000 / 9600, 10 * kOneMs + 30'000'000'000 / 9600,
        10 * kOneMs + 40'000'000'000 / 9600, 10 * kOneMs + 50'000'000'000 / 9600, 10 * kOneMs + 60'000'000'000 / 9600,
        10 * kOneMs + 70'000'000'000 / 9600, 10 * kOneMs + 80'000'000'000 / 9600}},
      // The second write comes while the first byte is still on the wire.
      {"busy line", 9600, {0, kOneMs / 2}, {byte, 20'000'000'000 / 9600}},
      {"idle again", 9600, {0, 5 * kOneMs}, {byte, 5 * kOneMs + byte}},
      {"exactly when free", 9600, {0, byte}, {byte, 2 * byte}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TInboundLine line(c.baud);
    for (size_t i = 0; i < c.handedOver.size(); ++i) EXPECT_EQ(line.Carry(c.handedOver[i]), c.arrived[i]) << i;
  }
}

TEST(InboundLine, ABackToBackStreamKeepsToTheLineWithoutDrift) {
  TInboundLine line(9600);
  int64_t last = 0;
  for (int i = 0; i < 9600; ++i) last = line.Carry(0);
  EXPECT_EQ(last, 10'000'000'000);
}

TEST(LineTiming, OneExchangeCostsBothFramesTheTurnaroundAndTheAdapterTick) {
  // The tool writes its frame at t0; the device answers 2 ms after the last
  // byte arrived; the reply's last byte reaches the tool when shown.
  const std::vector<uint8_t> reply(8, 0);
  struct Case {
    const char* name;
    int64_t t0;
    TLineTiming timing;
    int64_t lastByteAtTool;
  };
  const Case cases[] = {
      {"no line", 3 * kOneMs, {0, 0}, 5 * kOneMs},
      {"9600 baud", 0, {9600, 0}, 2 * kOneMs + 160'000'000'000 / 9600},  // 18.67 ms
      {"9600 baud, 16 ms timer", 0, {9600, 16}, 32 * kOneMs},
      {"9600 baud, 16 ms timer, late start", 14 * kOneMs, {9600, 16}, 48 * kOneMs},
      {"9600 baud, 1 ms timer", 0, {9600, 1}, 19 * kOneMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TInboundLine line(c.timing.Baud);
    int64_t arrived = 0;
    for (int i = 0; i < 8; ++i) arrived = line.Carry(c.t0);
    const auto deliveries = ScheduleReply(reply, arrived + 2 * kOneMs, c.timing);
    ASSERT_FALSE(deliveries.empty());
    EXPECT_EQ(deliveries.back().DeadlineNs, c.lastByteAtTool);
  }
}

}  // namespace
}  // namespace sim
