// A file name from the command line reaches the file functions spelt exactly,
// or not at all: never as a look-alike of the code page.
#include <gtest/gtest.h>
#include <windows.h>

#include "engine/command_line.h"

namespace {

TEST(NativeFileName, ExactOrNone) {
  if (GetACP() != 1252) GTEST_SKIP() << "the cases are for code page 1252; this system has " << GetACP();
  const struct {
    const char* name;
    const char* utf8;
    const char* native;  // nullptr: none
  } cases[] = {
      {"ASCII", "C:\\sel\\fw-a.fw", "C:\\sel\\fw-a.fw"},
      {"a letter of the code page", "C:\\sel\\fw-\xc3\xa9.fw", "C:\\sel\\fw-\xe9.fw"},
      // Best fit would give "fw-a.fw", another file.
      {"Greek alpha", "C:\\sel\\fw-\xce\xb1.fw", nullptr},
      {"Japanese folder", "C:\\\xe6\x97\xa5\xe6\x9c\xac\\\xce\xb1.fw", nullptr},
      {"not UTF-8", "C:\\sel\\fw-\xff.fw", nullptr},
  };
  for (const auto& c : cases) {
    const auto native = engine::NativeFileName(c.utf8);
    if (c.native) {
      ASSERT_TRUE(native.has_value()) << c.name;
      EXPECT_EQ(*native, c.native) << c.name;
    } else {
      EXPECT_FALSE(native.has_value()) << c.name;
    }
  }
}

}  // namespace
