// The digest of the lines written, as sha256sum gives it for the same text
// file: each line followed by one line feed, an empty line included.
#include <gtest/gtest.h>

#include "engine/sha256.h"

namespace {

TEST(Sha256OfLines, MatchesSha256sumOfTheLinesAsAFile) {
  const struct {
    std::vector<std::string> lines;
    const char* digest;
  } cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"}, "edeaaff3f1774ad2888673770c6d64097e391bc362d7d6fb34982ddf0efd18cb"},
      {{":00000001FF", ""}, "8956cd8d5756eaf4aab59c71e7fed0d5ed2ff53379b16816a93b1776b00dc461"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::Sha256OfLines(c.lines), c.digest) << c.lines.size() << " lines";
}

// A file's bytes as they are, its last line without a line feed included.
TEST(Sha256OfBytes, MatchesSha256sumOfTheBytes) {
  const struct {
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc\n", "edeaaff3f1774ad2888673770c6d64097e391bc362d7d6fb34982ddf0efd18cb"},
      {":00000001FF\n:0", "0ba88403bcf6e625c4fcbfdd3df847f92f182c3cd90e0f51453beed5c0b8b2a5"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::Sha256OfBytes(c.bytes), c.digest) << c.bytes.size() << " bytes";
}

}  // namespace
