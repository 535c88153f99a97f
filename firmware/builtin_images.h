#pragma once
// The two firmware images carried in the program. Their lines are generated
// at build time from firmware/images/*.hex (see docs/firmware-images.md);
// both are constant and complete before main() runs.
#include <array>

#include "firmware/header.h"

namespace uFW_SDCARD_V1_04_PF3_PR3_BL2_0 {
extern const firmware::TBl3FileHeader FWHeader;
extern const std::array<const char*, 228> FWLines;
}  // namespace uFW_SDCARD_V1_04_PF3_PR3_BL2_0

namespace uFW_SDCARD_V2_10_PF11_PR17_BL2_1 {
extern const firmware::TBl3FileHeader FWHeader;
extern const std::array<const char*, 258> FWLines;
}  // namespace uFW_SDCARD_V2_10_PF11_PR17_BL2_1
