// The state file of a simulated logger and the flash it may start with.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sim/device_state.h"

namespace sim {
namespace {

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string.
std::string StateFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The state goes through JSON in memory first and then through a file. Flash contents are compared
// as hex text, which covers every written block at once.
TEST(DeviceState, RoundTripKeepsTheWholeLogger) {
  TLoggerState s;
  s.Identity.LoggerClass = 26118;
  s.Identity.LoggerVersion = 0x0104;
  s.Identity.Platform = 3;
  s.Identity.Print = 3;
  s.Identity.ControllerVersion = 0x0963;
  uint8_t data[64];
  for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(i * 37);
  s.Kept.Flash.Write(0xF600, data, 64);
  // Ten bytes fill 0x0040 to 0x0049, so 0x004A is the first byte that must come back erased as
  // 0xFF.
  s.Kept.Flash.Write(0x0040, data, 10);  // a record cut by a power loss
  s.Kept.Phase = TPhase::Programming;
  s.Kept.ProgrammingBegun = 3;
  s.Kept.ProgrammingEnded = 2;
  s.Kept.Commits = 77;
  s.Kept.ControllerRestarts = 2;
  s.Kept.PowerUps = 5;

  std::string error;
  const auto back = StateFromJson(StateToJson(s), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(FlashToHex(back->Kept.Flash), FlashToHex(s.Kept.Flash));
  EXPECT_EQ(back->Kept.Flash.At(0x004A), 0xFF);
  EXPECT_EQ(back->Kept.Phase, TPhase::Programming);
  EXPECT_EQ(std::tie(back->Kept.ProgrammingBegun, back->Kept.ProgrammingEnded, back->Kept.Commits,
                     back->Kept.ControllerRestarts, back->Kept.PowerUps),
            std::tie(s.Kept.ProgrammingBegun, s.Kept.ProgrammingEnded, s.Kept.Commits, s.Kept.ControllerRestarts,
                     s.Kept.PowerUps));
  EXPECT_EQ(std::tie(back->Identity.LoggerClass, back->Identity.LoggerVersion, back->Identity.Platform,
                     back->Identity.Print, back->Identity.ControllerVersion),
            std::tie(s.Identity.LoggerClass, s.Identity.LoggerVersion, s.Identity.Platform, s.Identity.Print,
                     s.Identity.ControllerVersion));

  // Saved and loaded through the file as a new simulator process would.
  char dir[] = "/tmp/sim-state-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/state.json";
  // A missing file gives no state but also no error text, which lets a caller tell a first start
  // from a damaged file.
  EXPECT_FALSE(LoadState(path, error)) << "no file yet";
  EXPECT_EQ(error, "");
  ASSERT_TRUE(SaveState(path, s, error)) << error;
  const auto loaded = LoadState(path, error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(StateToJson(*loaded), StateToJson(s));
  std::remove(path.c_str());
  // rmdir succeeds only on an empty folder, so it also shows that saving left no temporary file.
  EXPECT_EQ(rmdir(dir), 0) << "something besides the state file was left in the folder";
}

TEST(DeviceState, RefusesTextItDidNotWrite) {
  TLoggerState s;
  uint8_t data[64] = {};
  s.Kept.Flash.Write(0, data, 64);
  const std::string good = StateToJson(s);
  struct Case {
    const char* name;
    std::string text;
  };
  // Spoils one spot of a valid text, so each refusal has a single cause. The pattern must occur in
  // the text: otherwise find returns npos and replace throws std::out_of_range.
  const auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // The short block loses two hex digits, that is one of its 64 bytes.
  for (const Case& c : {Case{"not JSON", "{"}, Case{"another schema", replaced("\"schema\": 1", "\"schema\": 2")},
                        Case{"unknown phase", replaced("\"idle\"", "\"asleep\"")},
                        Case{"block not aligned", replaced("\"address\": 0", "\"address\": 3")},
                        Case{"short block", replaced("\"data\": \"00", "\"data\": \"")}}) {
    std::string error;
    EXPECT_FALSE(StateFromJson(c.text, error)) << c.name;
    EXPECT_NE(error, "") << c.name;
  }
}

TEST(DeviceState, FlashInReadsAFirmwareFileAsTheFlashDumpShowsIt) {
  const std::string hex = StateFileText(SIM_FIXTURES_DIR "/flash_three_records.hex");
  TFlash flash;
  std::string error;
  // The two key=value lines ahead of the records must be passed over without changing the flash.
  ASSERT_TRUE(LoadHex("bootloader=2\nclass=26122\n" + hex, flash, error)) << error;
  EXPECT_EQ(FlashToHex(flash), hex);
  TFlash other;
  // The record announces 0x40 = 64 data bytes but ends after two more bytes.
  EXPECT_FALSE(LoadHex(":40440000CE00\n", other, error)) << "a cut record";
  // The first record sets the upper address half to 1, so the single byte that follows lands at
  // 0x10000, the first address outside the flash.
  EXPECT_FALSE(LoadHex(":020000040001F9\n:0100000000FF\n", other, error)) << "past the 64 KiB";
}

}  // namespace
}  // namespace sim
