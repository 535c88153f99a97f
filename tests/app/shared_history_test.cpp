// The Qt window's side of the shared history: failures as a warning in the
// report, and About. (The sender itself is tested with the window logic.)
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/about.h"
#include "fakes.h"
#include "session/shared_history.h"

namespace {

using apptest::TRig;
using apptest::TScript;

// Nothing listens there: the connection fails at once, whatever the machine's load.
const std::string kAwayDb = "host=/nonexistent-dir dbname=x user=y password=zz connect_timeout=2";

// The history of the test's own, in a folder of its own.
class TPrivateState {
 public:
  TPrivateState() : old_(qgetenv("XDG_STATE_HOME")) { qputenv("XDG_STATE_HOME", dir_.path().toLocal8Bit()); }
  ~TPrivateState() { qputenv("XDG_STATE_HOME", old_); }

 private:
  QTemporaryDir dir_;
  QByteArray old_;
};

TEST(SharedHistoryAbout, TargetWithoutPasswordOrRawControls) {
  TPrivateState state;
  const firmware::TFirmwareCatalogue catalogue;
  struct Case {
    const char* name;
    app::TAboutFacts facts;
    QString line;  // empty: the target line of the facts' URL
  } cases[] = {
      {"none", app::CollectAboutFacts(0), "Shared history: none (local history only)"},
      {"unbuilt", [] {
         app::TAboutFacts f = app::CollectAboutFacts(0, kAwayDb);
         f.sharedHistoryBuilt = false;
         return f;
       }(), "Shared history: not in this build"},
      {"set", app::CollectAboutFacts(0, kAwayDb), ""},
      {"outside text", app::CollectAboutFacts(0, "host=/tmp dbname=<b>x\x1b[2J user=y password=zz"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString t = app::AboutText(c.facts, catalogue);
    if (!c.line.isEmpty()) {
      EXPECT_TRUE(t.contains(c.line)) << t.toStdString();
      continue;
    }
    if (!session::SharedHistoryBuilt()) GTEST_SKIP() << "built without the database client";
    const QString target = QString::fromStdString(c.facts.sharedHistoryTarget);
    EXPECT_TRUE(t.contains("Shared history: " + target.toHtmlEscaped() + " (0 runs pending)")) << t.toStdString();
    EXPECT_FALSE(t.contains("zz")) << t.toStdString();
    EXPECT_FALSE(t.contains("<b>x")) << t.toStdString();
    EXPECT_FALSE(t.contains('\x1b')) << t.toStdString();
  }
}

TEST(SharedHistoryWindow, DatabaseAwayIsAWarningAfterTheRunsBox) {
  if (!session::SharedHistoryBuilt()) GTEST_SKIP() << "built without the database client";
  TPrivateState state;
  TRig rig(true, {}, {"/dev/ttyUSB0"}, kAwayDb);
  rig.runs.scripts = {TScript{{{0, 2, false, true}}, 0}};
  rig.Main().btnProg->click();
  ASSERT_TRUE(rig.WaitIdle());
  const auto boxes = rig.dialogs.Of("info");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Update SD CARD V2.10 succesfully completed.");

  const QString target = QString::fromStdString(session::SharedHistoryTarget(kAwayDb));
  const QString head = "Warning: shared history " + target + ": ";
  ASSERT_TRUE(apptest::WaitFor([&] { return !rig.ReportTexts().filter(head).isEmpty(); }))
      << rig.ReportTexts().join('\n').toStdString();
  const QString warning = rig.ReportTexts().filter(head).first();
  EXPECT_TRUE(warning.startsWith(head)) << warning.toStdString();
  EXPECT_TRUE(warning.contains("; 1 run(s) pending")) << warning.toStdString();
  EXPECT_FALSE(warning.contains("zz")) << warning.toStdString();
  EXPECT_FALSE(warning.contains('\n')) << warning.toStdString();

  // About counts the run that did not get there.
  rig.Main().menHelpAbout->trigger();
  const auto about = rig.dialogs.Of("about");
  ASSERT_EQ(about.size(), 1u);
  EXPECT_TRUE(about[0].text.contains("Shared history: " + target.toHtmlEscaped() + " (1 run pending)"))
      << about[0].text.toStdString();
  EXPECT_FALSE(about[0].text.contains("zz"));
}

}  // namespace
