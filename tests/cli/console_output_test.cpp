// The progress bar's text and its estimate of the time left.
#include <gtest/gtest.h>

#include "cli/console_output.h"

namespace {

using std::chrono::seconds;

TEST(BarText, PercentElapsedAndLeft) {
  struct {
    int percent;
    long elapsed;
    std::optional<long> left;
    std::string expected;
  } cases[] = {
      {0, 0, std::nullopt, "[........................................]   0%  elapsed 0:00  left --:--"},
      {45, 12, 15, "[##################......................]  45%  elapsed 0:12  left 0:15"},
      {100, 185, 0, "[########################################] 100%  elapsed 3:05  left 0:00"},
      // Out of range values stay inside the bar.
      {130, 0, 0, "[########################################] 100%  elapsed 0:00  left 0:00"},
      {-5, 3661, std::nullopt, "[........................................]   0%  elapsed 61:01  left --:--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    std::optional<seconds> left;
    if (c.left) left = seconds(*c.left);
    EXPECT_EQ(cli::BarText(c.percent, seconds(c.elapsed), left), c.expected);
  }
}

TEST(TimeLeftEstimate, FromTheRateSinceTheFirstPercent) {
  using Clock = cli::TTimeLeftEstimate::Clock;
  const Clock::time_point t0{};
  cli::TTimeLeftEstimate e;
  EXPECT_FALSE(e.Left(t0));
  // Identification: no rate yet.
  e.Update(0, t0);
  EXPECT_FALSE(e.Left(t0 + seconds(30)));
  e.Update(1, t0 + seconds(30));
  EXPECT_FALSE(e.Left(t0 + seconds(30)));  // one point gives no rate
  // 10 percent in 20 s: 2 s a percent, 89 percent to go.
  e.Update(11, t0 + seconds(50));
  EXPECT_EQ(e.Left(t0 + seconds(50)), seconds(178));
  // Time since the last percent counts down, never below zero.
  EXPECT_EQ(e.Left(t0 + seconds(60)), seconds(168));
  EXPECT_EQ(e.Left(t0 + seconds(1000)), seconds(0));
  e.Update(100, t0 + seconds(100));
  EXPECT_EQ(e.Left(t0 + seconds(100)), seconds(0));
  // A restarted run starts over.
  e.Update(0, t0 + seconds(101));
  EXPECT_FALSE(e.Left(t0 + seconds(101)));
}

}  // namespace
