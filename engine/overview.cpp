/*
 * Turns image headers into rows of text and decides which images get one, and in what order.
 */
#include "engine/overview.h"

#include <cstdio>

#include "firmware/names.h"

namespace engine {

const TOverviewRow& OverviewColumns() {
  static const TOverviewRow columns{"Firmware", "Version", "Platform", "Print", "Date", "BL"};
  return columns;
}

TOverviewRow OverviewRow(const firmware::TBl3FileHeader& h) {
  char version[32];
  // The second number is padded to two digits, so 3 and 7 read "3.07"; the BL cell below is not
  // padded.
  std::snprintf(version, sizeof version, "%u.%.2u", unsigned{h.tarvo_verH}, unsigned{h.tarvo_verL});
  char bl[32];
  std::snprintf(bl, sizeof bl, "%u.%u", unsigned{h.tarvo_bl}, unsigned{h.tarvo_bl_ver});
  return {firmware::DeviceClassName(h.tarvo_class), version, firmware::PlatformName(h.tarvo_platform),
          firmware::PrintName(h.tarvo_print), h.tarvo_date, bl};
}

std::vector<int32_t> OverviewImages(const firmware::TFirmwareCatalogue& catalogue) {
  std::vector<int32_t> images;
  if (catalogue.SelectedImage.load() == 0) images.push_back(0);
  // Stops at 1 because index 0 stands for the loaded file, handled above.
  for (int32_t i = firmware::BuiltInImageCount(); i >= 1; --i) images.push_back(i);
  return images;
}

}  // namespace engine
