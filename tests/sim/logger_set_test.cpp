// Expanding the simulator's options into several loggers.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "sim/device_model.h"
#include "sim/logger_set.h"

namespace {

// Checks how one set of options becomes a separate setup for each logger. PathFor is tried on its
// own with a table of patterns, since it decides which file a numbered logger gets. ExpandLoggers
// is then run with no options, with lists shorter than the number of loggers, and with a path that
// cannot be shared. It returns an optional, empty on refusal with the reason in `error`, so the
// tests check it before they look at a setup.
struct TPathCase {
  const char* name;
  std::string pattern;
  // Loggers are numbered from 1, so setup [1] is logger 2 and its link pattern /tmp/l{n} becomes
  // /tmp/l2.
  unsigned n, count;
  // nullopt means the pattern was refused; an empty string is a valid result.
  std::optional<std::string> want;
};

TEST(LoggerSet, PathForEachLogger) {
  // The trailing slash case names a folder that should not exist, so the slash alone must mark it
  // as one. The /tmp case has no slash and relies on the folder being there.
  const TPathCase cases[] = {
      {"empty stays empty", "", 3, 4, ""},
      {"one logger keeps its path", "/tmp/f.hex", 1, 1, "/tmp/f.hex"},
      {"placeholder", "/tmp/f-{n}.hex", 3, 4, "/tmp/f-3.hex"},
      {"placeholder twice", "/tmp/{n}/f{n}", 12, 16, "/tmp/12/f12"},
      {"placeholder with one logger", "/tmp/f{n}", 1, 1, "/tmp/f1"},
      {"folder by trailing slash", "/nonexistent/dir/", 2, 4, "/nonexistent/dir/flash-2.hex"},
      {"existing folder", "/tmp", 2, 4, "/tmp/flash-2.hex"},
      {"folder with one logger", "/tmp/", 1, 1, "/tmp/flash-1.hex"},
      {"one file for several loggers", "/tmp/f.hex", 2, 4, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sim::PathFor(c.pattern, c.n, c.count, "flash", ".hex"), c.want) << c.name;
}

TEST(LoggerSet, SeveralLoggersCoverBothRoutesAndBothImagesUnlessGiven) {
  std::string error;
  const auto setups = sim::ExpandLoggers({}, 4, "/run/x/tarvo-sim-9", error);
  ASSERT_TRUE(setups) << error;
  ASSERT_EQ(setups->size(), 4u);
  // A set drops duplicates, so four loggers give four entries only if no pair of route and
  // platform repeats.
  std::set<std::tuple<uint8_t, uint16_t>> combos;  // route command, platform
  std::set<uint32_t> seeds;
  std::set<std::string> links;
  for (const auto& s : *setups) {
    const auto route = sim::RouteFor(s.Device.LoggerClass);
    ASSERT_TRUE(route) << s.Device.LoggerClass;
    combos.insert({route->Command, s.Device.Platform});
    seeds.insert(s.Seed);
    links.insert(s.Link);
  }
  EXPECT_EQ(combos.size(), 4u) << "every route with every controller";
  EXPECT_EQ(seeds.size(), 4u) << "each logger its own fault sequence";
  EXPECT_TRUE(links.count("/run/x/tarvo-sim-9-3"));
  // The first two already cover both routes and both images.
  EXPECT_NE(sim::RouteFor((*setups)[0].Device.LoggerClass)->Command,
            sim::RouteFor((*setups)[1].Device.LoggerClass)->Command);
  EXPECT_NE((*setups)[0].Device.Platform, (*setups)[1].Device.Platform);

  // One logger is the simulator as it always was.
  const auto one = sim::ExpandLoggers({}, 1, "/run/x/tarvo-sim-9", error);
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0].Device.LoggerClass, sim::TDeviceConfig{}.LoggerClass);
  EXPECT_EQ((*one)[0].Device.Platform, sim::TDeviceConfig{}.Platform);
  EXPECT_EQ((*one)[0].Link, "/run/x/tarvo-sim-9");
}

TEST(LoggerSet, ListsGiveOneValuePerLoggerAndRepeatTheLast) {
  sim::TLoggerOptions o;
  o.Class = {26113};
  o.Platform = {3, 11};
  // Three values for four loggers: they get 0, 0, 400 and 400.
  o.UnplugAfter = {0, 0, 400};
  o.Drop = {0.5};
  o.Link = "/tmp/l{n}";
  std::string error;
  // The base link can be empty here because the options bring their own link pattern.
  const auto setups = sim::ExpandLoggers(o, 4, "", error);
  ASSERT_TRUE(setups) << error;
  for (const auto& s : *setups) EXPECT_EQ(s.Device.LoggerClass, 26113) << "one value for all";
  EXPECT_EQ((*setups)[0].Device.Platform, 3);
  EXPECT_EQ((*setups)[3].Device.Platform, 11);
  EXPECT_EQ((*setups)[0].Device.Print, sim::TDeviceConfig{}.Print) << "a given board is not spread";
  EXPECT_EQ((*setups)[1].UnplugAfter, 0u);
  EXPECT_EQ((*setups)[2].UnplugAfter, 400u);
  EXPECT_EQ((*setups)[3].UnplugAfter, 400u);
  // 0.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ((*setups)[3].Faults.Drop, 0.5);
  EXPECT_EQ((*setups)[1].Link, "/tmp/l2");
}

TEST(LoggerSet, SeveralLoggersRefuseToShareOneFile) {
  for (auto field : {&sim::TLoggerOptions::Link, &sim::TLoggerOptions::FlashOut, &sim::TLoggerOptions::Stats}) {
    sim::TLoggerOptions o;
    // With no placeholder, no trailing slash and no such folder, this can only mean one file,
    // which two loggers would both claim.
    o.*field = "/nonexistent-folder/file";
    std::string error;
    EXPECT_FALSE(sim::ExpandLoggers(o, 2, "/tmp/x", error));
    // The message has to name the placeholder, as that is what the user must add to the path.
    EXPECT_NE(error.find("{n}"), std::string::npos) << error;
  }
}

}  // namespace
