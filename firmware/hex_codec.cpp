/*
 * Translates between one Intel HEX text line and its bytes, using the HexLine and HexRecord
 * buffers of THexCodec. Decoding checks form and length before the checksum; encoding computes the
 * checksum itself.
 */
#include "firmware/hex_codec.h"

namespace firmware {
namespace {

constexpr std::size_t kMaxDataBytes = 64;
constexpr std::size_t kMinLineLength = 11;  // ":" and count, address, type, checksum

bool HexByteAt(const std::string& line, std::size_t pos, uint8_t& out) {
  uint8_t high = 0;
  uint8_t low = 0;
  // `out` is written only when both digits are valid.
  if (!HexDigitToNibble(line[pos], high) || !HexDigitToNibble(line[pos + 1], low)) return false;
  out = static_cast<uint8_t>(high << 4 | low);
  return true;
}

}  // namespace

bool HexDigitToNibble(char c, uint8_t& out) {
  if (c >= '0' && c <= '9') {
    out = static_cast<uint8_t>(c - '0');
    return true;
  }
  if (c >= 'A' && c <= 'F') {
    out = static_cast<uint8_t>(c - 'A' + 10);
    return true;
  }
  return false;
}

char NibbleToHexChar(unsigned v) { return "0123456789ABCDEF"[v % 16]; }

bool THexCodec::DecodeHexLine() {
  // The order of the tests is part of the contract: callers may look at what
  // was stored in HexRecord before a test failed.
  if (HexLine.size() < kMinLineLength) return false;
  if (HexLine[0] != ':') return false;
  if (!HexByteAt(HexLine, 1, HexRecord[0])) return false;
  const std::size_t n = HexRecord[0];
  if (n > kMaxDataBytes) return false;
  // The count fixes the exact length: 64 data bytes need 2 * 64 + 11 = 139 characters. This also
  // keeps the reads below inside the line.
  if (HexLine.size() != 2 * n + kMinLineLength) return false;
  for (std::size_t k = 1; k <= n + 4; ++k) {
    if (!HexByteAt(HexLine, 2 * k + 1, HexRecord[k])) return false;
  }
  // All bytes, checksum included, must add up to 0 modulo 256: ":00000001FF" gives 1 + 255 = 256,
  // stored as 0.
  uint8_t sum = 0;
  for (std::size_t k = 0; k <= n + 4; ++k) sum = static_cast<uint8_t>(sum + HexRecord[k]);
  return sum == 0;
}

bool THexCodec::EncodeHexLine() {
  HexLine.clear();
  HexLine.push_back(':');
  const std::size_t n = HexRecord[0];
  if (n > kMaxDataBytes) return false;
  HexLine.reserve(2 * n + kMinLineLength);
  uint8_t sum = 0;
  for (std::size_t k = 0; k <= n + 3; ++k) {
    HexLine += NibbleToHexChar(HexRecord[k] >> 4);
    HexLine += NibbleToHexChar(HexRecord[k]);
    sum = static_cast<uint8_t>(sum + HexRecord[k]);
  }
  // The checksum goes only into the text; HexRecord[N+4] keeps its old value.
  const uint8_t checksum = static_cast<uint8_t>(-sum);
  HexLine += NibbleToHexChar(checksum >> 4);
  HexLine += NibbleToHexChar(checksum);
  return true;
}

}  // namespace firmware
