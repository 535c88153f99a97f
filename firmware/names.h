#pragma once
// Names of device class, platform and print codes, and the two validators
// that the image selection uses to turn an unnamed code into the none value.
#include <cstdint>
#include <string>

namespace firmware {

inline constexpr uint16_t kNoneCode = 0xFFFF;

std::string DeviceClassName(uint16_t code);
std::string PlatformName(uint16_t code);
std::string PrintName(uint16_t code);

// The code itself if it has a name, else kNoneCode.
uint16_t ValidPlatform(uint16_t code);
uint16_t ValidPrint(uint16_t code);

}  // namespace firmware
