#pragma once
// Help > About: what a technician needs to say which program, which Qt, which
// images and which settings are at work.
#include <QString>

#include "firmware/catalogue.h"

namespace app {

struct TAboutFacts {
  QString programVersion;  // the one version of every program of the project
  QString qtRunTime;       // qVersion()
  QString qtBuild;         // QT_VERSION_STR
  bool standInImages = false;
  QString settingsFile;    // the file the internal-mode switch is read from
  bool settingsFileExists = false;
  int internalLevel = 0;
};

// The facts of this build and this start.
TAboutFacts CollectAboutFacts(int internalLevel);

// The box's text (rich text): title, versions, one line per built-in image,
// the settings file and the mode it gave.
QString AboutText(const TAboutFacts& facts, const firmware::TFirmwareCatalogue& catalogue);

}  // namespace app
