#include <gtest/gtest.h>

#include "firmware/firmware_file.h"

namespace firmware {
namespace {

TEST(StrToInt, AcceptsDecimalAndHexForms) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0},
      {"26122", 26122},
      {"   26122", 26122},  // leading blanks are skipped
      {"+17", 17},
      {"-1", -1},
      {"007", 7},
      {"$660A", 26122},
      {"0x660A", 26122},
      {"0X660a", 26122},
      {"x660A", 26122},
      {"X1f", 31},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"0x80000000", INT32_MIN},
      {"$00000000FF", 255},  // leading zeros do not count towards the range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrToInt(c.text), c.value) << "'" << c.text << "'";
  }
}

TEST(StrToInt, RejectsAndNamesTheValue) {
  const char* const cases[] = {
      "",   " ",      "-",         "+",        "$",           "0x",          "12 ",
      "1 2", "- 1",   "12a",       "$12G",     "0x-1",        "2147483648",  "-2147483649",
      "$100000000", "1.0", "00x1", "++1", "1e3",
  };
  for (const char* text : cases) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

// A value from the file reaches a terminal or a box in the message: its
// control characters are shown, and a NUL does not end the message early.
TEST(StrToInt, MessageShowsControlCharactersOfTheValue) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"\t5", "'\\x095' is not a valid integer value"},
      {std::string("1\0 2", 4), "'1\\x00 2' is not a valid integer value"},
      {"\x1b]0;owned\x07", "'\\x1B]0;owned\\x07' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    try {
      StrToInt(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace firmware
