#pragma once
// Header record of one firmware image: what it is for and where it fits.
#include <cstdint>
#include <string>

namespace firmware {

struct TBl3FileHeader {
  uint16_t tarvo_class = 0;
  uint16_t tarvo_verH = 0;
  uint16_t tarvo_verL = 0;
  uint16_t tarvo_platform = 0;
  uint16_t tarvo_print = 0;
  std::string tarvo_date;
  uint16_t tarvo_bl = 0;
  uint16_t tarvo_bl_ver = 0;

  friend bool operator==(const TBl3FileHeader&, const TBl3FileHeader&) = default;
};

}  // namespace firmware
