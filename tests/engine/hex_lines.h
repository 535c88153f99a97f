#pragma once
// Builds Intel HEX lines for small test images.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace enginetest {

inline std::string HexRecordLine(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address & 0xFF), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
  std::string line = ":";
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    line += digits;
  }
  return line;
}

// A data record of `count` bytes whose content depends on `seed`; the bytes
// include zero words so that stores of four zero bytes are exercised.
inline std::string DataLine(uint16_t address, int seed, size_t count = 64) {
  std::vector<uint8_t> data(count);
  for (size_t i = 0; i < count; ++i) data[i] = i < 8 ? 0 : static_cast<uint8_t>(seed * 31 + i * 7);
  return HexRecordLine(0, address, data);
}

inline const std::string kEofLine = ":00000001FF";

}  // namespace enginetest
