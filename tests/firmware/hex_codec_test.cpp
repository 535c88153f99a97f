/*
 * Tests the codec that turns one Intel HEX line into record bytes and back through two shared
 * members, HexLine and HexRecord. Decoding reads the line and fills the record; encoding reads the
 * record and rewrites the line, so a round trip on one object must restore the text. Filler values
 * placed in the record beforehand show which bytes a call wrote, especially when it fails partway.
 */
#include <gtest/gtest.h>

#include <string>

#include "firmware/hex_codec.h"

namespace firmware {
namespace {

// A full data record: 64 bytes at 0x8000, checksum correct unless skewed.
std::string FullLine(unsigned checksum_skew = 0) {
  std::string line = ":40800000";
  // Length and high address byte; the low address byte and the type are zero and add nothing to
  // the sum.
  unsigned sum = 0x40 + 0x80;
  for (unsigned i = 0; i < 64; ++i) {
    // Starts 11, 48, 85. The factor is odd, so all 64 bytes differ and a misplaced byte would be
    // noticed.
    const unsigned byte = (i * 37 + 11) & 0xFF;
    line += NibbleToHexChar(byte >> 4);
    // The whole byte can be passed because NibbleToHexChar uses only its low four bits.
    line += NibbleToHexChar(byte);
    sum += byte;
  }
  // Makes all record bytes add up to 0 modulo 256. The outer remainder is needed when the sum is
  // already a multiple of 256, where the subtraction gives 256 instead of 0.
  const unsigned checksum = (256 - sum % 256 + checksum_skew) % 256;
  line += NibbleToHexChar(checksum >> 4);
  line += NibbleToHexChar(checksum);
  return line;
}

TEST(HexDigits, OnlyUpperCaseDigitsConvert) {
  for (int c = 0; c < 256; ++c) {
    // A filler outside the range 0 to 15, so any write on a rejected character shows.
    uint8_t out = 0xAA;
    const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    EXPECT_EQ(HexDigitToNibble(static_cast<char>(c), out), digit) << c;
    if (digit) {
      EXPECT_EQ(out, c <= '9' ? c - '0' : c - 'A' + 10) << c;
      EXPECT_EQ(NibbleToHexChar(out), static_cast<char>(c));
    } else {
      EXPECT_EQ(out, 0xAA) << "changed by " << c;
    }
  }
  EXPECT_EQ(NibbleToHexChar(0x1F), 'F');  // mod 16
}

TEST(DecodeHexLine, GoodLinesDecodeAndEncodeBack) {
  for (const std::string& line : {std::string(":00000001FF"), std::string(":0644000031400044B2400F"),
                                   FullLine()}) {
    THexCodec codec;
    codec.HexLine = line;
    ASSERT_TRUE(codec.DecodeHexLine()) << line;
    // A colon and two digits for each of count + 5 bytes: count 0 gives 11 characters, 6 gives 23
    // and 64 gives 139.
    EXPECT_EQ(codec.HexRecord[0] * 2u + 11, line.size());
    // Cleared so that the text compared below can only come from the encoder.
    codec.HexLine.clear();
    ASSERT_TRUE(codec.EncodeHexLine());
    EXPECT_EQ(codec.HexLine, line);
  }
  THexCodec codec;
  codec.HexLine = ":00000001FF";
  ASSERT_TRUE(codec.DecodeHexLine());
  EXPECT_EQ(codec.HexRecord[0], 0);
  EXPECT_EQ(codec.HexRecord[1], 0);
  EXPECT_EQ(codec.HexRecord[2], 0);
  EXPECT_EQ(codec.HexRecord[3], 1);
  EXPECT_EQ(codec.HexRecord[4], 0xFF);
}

TEST(DecodeHexLine, FailsAtTheFirstBrokenRuleWithEarlierBytesStored) {
  std::string lower = FullLine();
  // Byte k starts at character 2 * k + 1, after the colon, so byte 10 is at 21 and 22.
  lower.replace(2 * 10 + 1, 2, "ab");  // record byte 10 in lower case
  // 0x41 is 65, and 8 header digits plus 132 more match that count. Only the limit of 64 is left
  // to reject the line.
  const std::string count41 = ":41000000" + std::string(2 * 0x41 + 2, '0');
  const struct {
    const char* name;
    std::string line;
    // Bytes that must hold these values after the failure: index, value.
    std::vector<std::pair<int, int>> stored;
  } cases[] = {
      {"too short", ":000000FF", {}},
      {"empty", "", {}},
      {"no colon", "000000001FF", {}},
      {"bad count digit", ":G0000001FF", {}},
      {"lower-case count", ":0a000001FF" + std::string(20, '0'), {}},
      {"count above 64 even at its length", count41, {{0, 0x41}}},
      {"trailing blank", ":00000001FF ", {{0, 0}}},
      {"missing checksum digit", ":00000001F", {}},
      {"length off for the count", ":01000000FF", {{0, 1}}},
      {"lower-case data digit", lower, {{0, 0x40}, {1, 0x80}, {4, 11}, {9, 5 * 37 + 11}, {10, 0xEE}}},
      {"checksum off by one", FullLine(1), {{0, 0x40}, {1, 0x80}, {67, (63 * 37 + 11) & 0xFF}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    THexCodec codec;
    codec.HexRecord.fill(0xEE);
    codec.HexLine = c.line;
    EXPECT_FALSE(codec.DecodeHexLine());
    // A false result does not mean an untouched record: with a wrong checksum even the last data
    // byte, index 67, has been stored. The record is usable only after true.
    for (const auto& [index, value] : c.stored) {
      EXPECT_EQ(codec.HexRecord[index], value) << "byte " << index;
    }
  }
}

TEST(DecodeHexLine, AcceptsAnyRecordType) {
  THexCodec codec;
  codec.HexLine = ":020000040001F9";  // extended address: not interpreted here
  EXPECT_TRUE(codec.DecodeHexLine());
  EXPECT_EQ(codec.HexRecord[3], 4);
}

TEST(EncodeHexLine, RefusesMoreThan64Bytes) {
  THexCodec codec;
  codec.HexLine = "old";
  codec.HexRecord.fill(0);
  codec.HexRecord[0] = 65;
  EXPECT_FALSE(codec.EncodeHexLine());
  // A refusal still costs the old text: the line has been restarted and holds just the colon.
  EXPECT_EQ(codec.HexLine, ":");

  codec.HexRecord[0] = 64;
  EXPECT_TRUE(codec.EncodeHexLine());
  EXPECT_EQ(codec.HexLine.size(), 139u);
}

TEST(EncodeHexLine, WritesTheChecksumWithoutStoringIt) {
  THexCodec codec;
  codec.HexRecord.fill(0x77);
  const uint8_t record[] = {0x02, 0x12, 0x34, 0x00, 0xAB, 0xCD};
  std::copy(std::begin(record), std::end(record), codec.HexRecord.begin());
  ASSERT_TRUE(codec.EncodeHexLine());
  // The bytes add up to 448, which is 192 modulo 256, and 256 - 192 is 0x40.
  EXPECT_EQ(codec.HexLine, ":02123400ABCD40");
  // Index 6 is where decoding would put this checksum; the filler there shows that encoding leaves
  // the record alone.
  EXPECT_EQ(codec.HexRecord[6], 0x77);
}

}  // namespace
}  // namespace firmware
