#pragma once
// Help > About: what a technician needs to say which program, which Qt, which
// images and which settings are at work.
#include <QString>
#include <cstddef>
#include <string>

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
  bool sharedHistoryBuilt = true;  // false: built without the database client
  std::string sharedHistoryTarget;  // where the runs go, no password; empty: nowhere
  size_t sharedHistoryPending = 0;  // runs of the local history not yet there
  std::string sharedHistoryError;   // why the pending runs could not be counted
};

// The facts of this build and this start; `historyUrl` is the shared
// history's connection string (empty: none).
TAboutFacts CollectAboutFacts(int internalLevel, const std::string& historyUrl = {});

// The box's text (rich text): title, versions, one line per built-in image,
// the settings file and the mode it gave, the shared history.
QString AboutText(const TAboutFacts& facts, const firmware::TFirmwareCatalogue& catalogue);

}  // namespace app
