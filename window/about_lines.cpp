/*
 * Builds the text of the About box from facts the caller has gathered and the headers in the
 * firmware catalogue. It reads no settings itself, and the lines come out in display order, with
 * empty strings as separators.
 */
#include "window/about_lines.h"

#include "engine/overview.h"
#include "engine/reactions.h"
#include "sdcard_version.h"
#include "window/controls_visible.h"

namespace window {

const char* ModeName(int internalLevel) {
  switch (internalLevel) {
    case 0: return "normal mode";
    case 1: return "internal mode";
    // ReadSettings uses 2 for this mode; any other value, even a negative one, reads the same.
    default: return "internal mode with file selection";
  }
}

std::vector<std::string> AboutLines(const TAboutFacts& f, const firmware::TFirmwareCatalogue& catalogue) {
  std::vector<std::string> lines;
  lines.push_back(engine::kAppTitle);
  lines.push_back(std::string("Program version ") + sdcard::kVersion + ", " + f.toolkit);
  lines.emplace_back();
  lines.push_back("Built-in images:");
  // Numbering starts at 1 because the window logic selects a loaded file as image 0.
  for (int32_t i = 1; i <= firmware::BuiltInImageCount(); ++i) {
    const engine::TOverviewRow row = engine::OverviewRow(catalogue.ImageHeader(i));
    lines.push_back(std::to_string(i) + ": " + row[0] + " V" + row[1] + ", platform " + row[2] + ", print " +
                    row[3] + ", BL" + row[5]);
  }
  lines.push_back(f.standInImages ? "The data bytes of these images are stand-ins: a controller programmed "
                                    "with them does not run."
                                  : "Built from the release images.");
  lines.emplace_back();
  // Backslashes in the place stay single here, since only control characters are escaped.
  lines.push_back("Settings: " + ControlsVisible(f.settingsPlace) + (f.settingsPresent ? " (present)" : " (absent)"));
  lines.push_back(std::string("Operating mode: ") + ModeName(f.internalLevel));
  if (!f.sharedHistory.empty()) lines.push_back(f.sharedHistory);
  return lines;
}

}  // namespace window
