/*
 * Computes the frame checksum byte by byte, looking each step up in a table the compiler builds.
 */
#include "engine/frame.h"

#include <array>

namespace engine {
namespace {

// The standard table of CRC-8/MAXIM, built once at compile time.
constexpr std::array<uint8_t, 256> MakeTable() {
  std::array<uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint8_t crc = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kTable = MakeTable();
// Worked for 1: the eight shifts give 8C, 46, 23, 9D, C2, 61, BC, 5E.
static_assert(kTable[1] == 0x5E && kTable[255] == 0x35);

}  // namespace

uint8_t Crc8(const uint8_t* data, uint16_t count) {
  uint8_t crc = 0;
  // Data followed by its own CRC gives 0, since kTable[0] is 0.
  for (uint16_t i = 0; i < count; ++i) crc = kTable[crc ^ data[i]];
  return crc;
}

}  // namespace engine
