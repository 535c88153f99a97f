#pragma once
// The rows of the firmware overview: one per image the program can offer.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/catalogue.h"
#include "firmware/header.h"

namespace engine {

using TOverviewRow = std::array<std::string, 6>;

// "Firmware", "Version", "Platform", "Print", "Date", "BL".
const TOverviewRow& OverviewColumns();

// The cells of one image's row.
TOverviewRow OverviewRow(const firmware::TBl3FileHeader& header);

// The images listed, in order: the loaded file while SelectedImage is 0,
// then the built-in images from the highest index down.
std::vector<int32_t> OverviewImages(const firmware::TFirmwareCatalogue& catalogue);

}  // namespace engine
