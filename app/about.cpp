/*
 * Gathers facts about the running program into one plain struct and, in a separate step, renders
 * that struct as rich text. CollectAboutFacts does the asking: build macros, the settings file,
 * the local history. AboutText takes those facts as given and turns to the firmware code only for
 * the image lines. Text from outside is HTML-escaped before it goes into the markup.
 */
#include "app/about.h"

#include <QFileInfo>
#include <QtGlobal>

#include "app/options.h"
#include "engine/overview.h"
#include "engine/reactions.h"
#include "sdcard_version.h"
#include "session/history.h"
#include "session/shared_history.h"
#include "window/controls_visible.h"

namespace app {
namespace {

QString Escaped(const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); }

QString RunsPending(size_t n) { return QString("%1 %2 pending").arg(n).arg(n == 1 ? "run" : "runs"); }

// The result goes into the HTML as it is, so the target and the error must be escaped here.
QString SharedHistoryLine(const TAboutFacts& f) {
  if (!f.sharedHistoryBuilt) return "Shared history: not in this build";
  if (f.sharedHistoryTarget.empty()) return "Shared history: none (local history only)";
  const QString target = Escaped(window::ControlsVisible(f.sharedHistoryTarget));
  // An error hides the count, because its 0 would read as nothing pending. Both strings go into
  // one arg call, which fills the markers in a single pass: a "%20" inside the target stays text.
  if (!f.sharedHistoryError.empty())
    return QString("Shared history: %1 (pending runs unknown: %2)")
        .arg(target, Escaped(window::OneLineVisible(f.sharedHistoryError)));
  return QString("Shared history: %1 (%2)").arg(target, RunsPending(f.sharedHistoryPending));
}

const char* ModeName(int internalLevel) {
  // Level 2 and above end in the default, and so would a negative level.
  switch (internalLevel) {
    case 0: return "normal mode";
    case 1: return "internal mode";
    default: return "internal mode with file selection";
  }
}

}  // namespace

TAboutFacts CollectAboutFacts(int internalLevel, const std::string& historyUrl) {
  TAboutFacts f;
  f.programVersion = sdcard::kVersion;
  // The Qt library loaded now; it can differ from the headers named by QT_VERSION_STR when Qt is
  // linked dynamically.
  f.qtRunTime = qVersion();
  f.qtBuild = QT_VERSION_STR;
#ifdef SDCARD_STAND_IN_IMAGES
  f.standInImages = true;
#endif
  f.settingsFile = SettingsFileName();
  f.settingsFileExists = QFileInfo::exists(f.settingsFile);
  f.internalLevel = internalLevel;
  f.sharedHistoryBuilt = session::SharedHistoryBuilt();
  // Otherwise target, count and error keep their empty defaults, which SharedHistoryLine relies
  // on.
  if (f.sharedHistoryBuilt && !historyUrl.empty()) {
    f.sharedHistoryTarget = session::SharedHistoryTarget(historyUrl);
    // Read from the local file only: About never waits for the database.
    const session::TSharedHistorySync pending =
        session::PendingSharedHistory(session::DefaultHistoryPath(), historyUrl);
    f.sharedHistoryPending = pending.pending;
    f.sharedHistoryError = pending.error;
  }
  return f;
}

QString AboutText(const TAboutFacts& f, const firmware::TFirmwareCatalogue& catalogue) {
  QString t = QString("<p><b>%1</b></p>").arg(QString(engine::kAppTitle).toHtmlEscaped());
  t += QString("<p>Program version %1<br>Qt %2 (built with %3)</p>")
           .arg(f.programVersion.toHtmlEscaped(), f.qtRunTime.toHtmlEscaped(), f.qtBuild.toHtmlEscaped());
  t += "<p>Built-in images:";
  for (int32_t i = 1; i <= firmware::BuiltInImageCount(); ++i) {
    // Version, platform, print, date, BL as the overview shows them.
    const engine::TOverviewRow row = engine::OverviewRow(catalogue.ImageHeader(i));
    // The number fills %1 first, then the five strings fill %2 to %6 together. Column 4 is
    // skipped, so BL comes from row[5].
    t += QString("<br>%1: %2 V%3, platform %4, print %5, BL%6")
             .arg(i)
             .arg(Escaped(row[0]), Escaped(row[1]), Escaped(row[2]), Escaped(row[3]), Escaped(row[5]));
  }
  t += f.standInImages
           ? "<br><b>The data bytes of these images are stand-ins: a controller programmed with them "
             "does not run.</b>"
           : "<br>Built from the release images.";
  t += "</p>";
  // %4 is already escaped by SharedHistoryLine; escaping it again would show the entities as text.
  t += QString("<p>Settings file: %1 (%2)<br>Operating mode: %3<br>%4</p>")
           .arg(f.settingsFile.toHtmlEscaped(), f.settingsFileExists ? "present" : "absent",
                ModeName(f.internalLevel), SharedHistoryLine(f));
  return t;
}

}  // namespace app
