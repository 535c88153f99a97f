#pragma once
// The 8-byte frame's CRC and the big-endian word of replies.
#include <cstddef>
#include <cstdint>

namespace engine {

inline constexpr size_t kFrameSize = 8;

// CRC-8/MAXIM (reflected 0x8C, init 0, no final XOR), table driven. 0 bytes give 0.
uint8_t Crc8(const uint8_t* data, uint16_t count);

// hi * 256 + lo.
constexpr uint16_t MakeWord(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>(hi << 8 | lo); }

}  // namespace engine
