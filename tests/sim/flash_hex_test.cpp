/*
 * Checks the hex text made from a flash and the writing of that text to disk. The expected text
 * comes from a fixture file, compared byte for byte.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "sim/flash.h"

namespace sim {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FlashHex, EmptyFlashIsJustTheEndRecord) { EXPECT_EQ(FlashToHex(TFlash{}), ":00000001FF\n"); }

// The record at 0x8020 covers the second half of one 64-byte block and the first half of the next,
// so both appear with 32 erased bytes. The write at 0xFFC1 would end one byte past 64 KiB and must
// be refused.
TEST(FlashHex, WrittenBlocksAscendWithErasedBytesAroundAnUnalignedRecord) {
  TFlash flash;
  uint8_t a[64], b[64], c[64];
  for (int i = 0; i < 64; ++i) {
    a[i] = static_cast<uint8_t>(i * 3);
    b[i] = static_cast<uint8_t>(i);
    c[i] = static_cast<uint8_t>(0xA0 + i);
  }
  ASSERT_TRUE(flash.Write(0x4400, a, 64));
  ASSERT_TRUE(flash.Write(0x0000, b, 64));
  ASSERT_TRUE(flash.Write(0x8020, c, 64));
  EXPECT_FALSE(flash.Write(0xFFC1, c, 64));

  const std::string expected = ReadAll(SIM_FIXTURES_DIR "/flash_three_records.hex");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(FlashToHex(flash), expected);

  // The file appears whole under its name, and no temporary file stays behind.
  char dir[] = "/tmp/sim-flash-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/flash.hex";
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(path, FlashToHex(flash), error)) << error;
  // The second write finds the file already there and must replace it.
  ASSERT_TRUE(WriteFileAtomically(path, FlashToHex(flash), error)) << error;
  EXPECT_EQ(ReadAll(path), expected);
  EXPECT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(rmdir(dir), 0) << "something besides the flash file was left in the folder";
}

// The error must name the path, so the user can see which folder failed.
TEST(FlashHex, AtomicWriteReportsAnUnwritableFolder) {
  std::string error;
  EXPECT_FALSE(WriteFileAtomically("/nonexistent-folder/flash.hex", "x", error));
  EXPECT_NE(error.find("/nonexistent-folder"), std::string::npos);
}

}  // namespace
}  // namespace sim
