#pragma once
// Help > About as plain lines: which program, which toolkit, which images and
// which settings are at work.
#include <string>
#include <vector>

#include "firmware/catalogue.h"

namespace window {

struct TAboutFacts {
  std::string toolkit;           // "Win32 (Windows 10.0)", "Qt 6.4.2"
  bool standInImages = false;
  std::string settingsPlace;     // where the internal-mode switch is read
  bool settingsPresent = false;
  int internalLevel = 0;
  std::string sharedHistory;     // the shared history's line, complete
};

std::vector<std::string> AboutLines(const TAboutFacts& facts, const firmware::TFirmwareCatalogue& catalogue);

// "normal mode", "internal mode", "internal mode with file selection".
const char* ModeName(int internalLevel);

}  // namespace window
