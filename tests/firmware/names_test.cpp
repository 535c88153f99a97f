/*
 * Checks the firmware code tables through their public functions: three lookups that turn a 16-bit
 * code into a name, and two validators that keep a named code and replace an unnamed one with
 * kNoneCode. The first test pins exact texts at the ends and gaps of the tables, the second sweeps
 * the contiguous ranges for missing rows, and the third holds the validators to the same
 * boundaries. An unnamed code yields "?", so that text doubles as the marker the sweeps look for.
 */
#include <gtest/gtest.h>

#include "firmware/names.h"

namespace firmware {
namespace {

// The three lookups share one signature, so a row carries the function to call; `table` only
// labels a failing row.
struct TNameCase {
  std::string (*name)(uint16_t);
  const char* table;
  uint16_t code;
  const char* expected;
};

TEST(Names, LookUpExactCodes) {
  const TNameCase cases[] = {
      {DeviceClassName, "class", 26000, "Prototype"},
      {DeviceClassName, "class", 26113, "TARVO-K1B"},
      {DeviceClassName, "class", 26122, "SD CARD"},
      {DeviceClassName, "class", 26124, "TARVO-K9"},
      {DeviceClassName, "class", 26125, "?"},  // the gap in the class codes
      {DeviceClassName, "class", 26126, "TARVO-K10"},
      {DeviceClassName, "class", 26135, "TARVO-K1WD"},
      {DeviceClassName, "class", 26136, "?"},
      {DeviceClassName, "class", 51200, "BL"},
      {DeviceClassName, "class", 51201, "BL2"},
      {DeviceClassName, "class", 51202, "BL3"},
      {DeviceClassName, "class", 51203, "?"},
      {DeviceClassName, "class", 0, "?"},
      {DeviceClassName, "class", 0xFFFF, "?"},
      {PlatformName, "platform", 0, "F1612 A"},
      {PlatformName, "platform", 3, "F1611 SD"},
      {PlatformName, "platform", 11, "F5340 SD"},
      {PlatformName, "platform", 15, "F5438 WD"},
      {PlatformName, "platform", 16, "?"},
      {PlatformName, "platform", 65534, "F1611 C-SP"},
      {PlatformName, "platform", 0xFFFF, "?"},
      {PrintName, "print", 0, "A0"},
      {PrintName, "print", 3, "B3"},
      {PrintName, "print", 5, "A3"},
      {PrintName, "print", 10, "A6/A7/A8"},
      {PrintName, "print", 11, "N1/2 Display"},
      {PrintName, "print", 12, "A7/A8 (TARVO-K8)"},
      {PrintName, "print", 14, "N1/2 DAC"},
      {PrintName, "print", 17, "B5"},
      {PrintName, "print", 21, "C6"},
      {PrintName, "print", 22, "?"},
      {PrintName, "print", 0xFFFF, "?"},
  };
  for (const TNameCase& c : cases) {
    EXPECT_EQ(c.name(c.code), c.expected) << c.table << " " << c.code;
  }
}

TEST(Names, EveryTableRowIsNamed) {
  // The class codes run 26113..26135 without 26125; platforms 0..15; prints 0..21.
  for (uint16_t code = 26113; code <= 26135; ++code) {
    // An equivalence, so it fails both ways: at 26124 both sides must be false, at 26125 both must
    // be true.
    EXPECT_EQ(DeviceClassName(code) == "?", code == 26125) << code;
  }
  for (uint16_t code = 0; code <= 15; ++code) EXPECT_NE(PlatformName(code), "?") << code;
  for (uint16_t code = 0; code <= 21; ++code) EXPECT_NE(PrintName(code), "?") << code;
}

// 65534 tells the two validators apart: it is a named platform and passes through, but has no
// print name and becomes kNoneCode.
TEST(Names, ValidatorsTurnUnnamedCodesIntoNone) {
  struct TCase {
    uint16_t (*validate)(uint16_t);
    const char* table;
    uint16_t code;
    uint16_t expected;
  };
  const TCase cases[] = {
      {ValidPlatform, "platform", 0, 0},         {ValidPlatform, "platform", 11, 11},
      {ValidPlatform, "platform", 15, 15},       {ValidPlatform, "platform", 16, kNoneCode},
      {ValidPlatform, "platform", 65534, 65534}, {ValidPlatform, "platform", 0xFFFF, kNoneCode},
      {ValidPrint, "print", 0, 0},               {ValidPrint, "print", 21, 21},
      {ValidPrint, "print", 22, kNoneCode},      {ValidPrint, "print", 65534, kNoneCode},
      {ValidPrint, "print", 0xFFFF, kNoneCode},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.validate(c.code), c.expected) << c.table << " " << c.code;
  }
}

}  // namespace
}  // namespace firmware
