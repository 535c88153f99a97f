// The update control of the main window with scripted workers: control
// states, questions, the reactions to notifications, repeats and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/about.h"
#include "app/options.h"
#include "window/window_rules.h"
#include "engine/incomplete_firmware.h"
#include "fakes.h"
#include "sdcard_version.h"

namespace {

using apptest::TRig;
using apptest::TScript;
using apptest::TStep;

const QString kTitle = "SDCARD Firmware Update V2014-05-28";
const QString kStart = "Start at serial port \"/dev/ttyUSB0\"";
const QString kDone = "Update SD CARD V2.10 succesfully completed.";
const QString kFixtures = SDAPP_FIXTURES;

TScript DoneRun() { return {{{0, 2, false, true}}, 0}; }
TScript WaitForCancel() { return {{{0, 0, true}}, 0}; }
// Past its link reset (progress 50 shown), the run waits for the gate, then fails.
TScript FailAfterGate(int32_t failure) {
  TStep gate;
  gate.waitForGate = true;
  return {{{1, 50}, gate}, failure};
}

bool IsIdle(app::TfrmMain& m) {
  return m.btnProg->isEnabled() && !m.btnClose->isHidden() && m.btnCancel->isHidden() &&
         m.cbxPort->isEnabled() && !m.Running();
}

bool IsRunState(app::TfrmMain& m) {
  return !m.btnProg->isEnabled() && !m.btnProg->isHidden() && m.btnClose->isHidden() &&
         !m.btnCancel->isHidden() && !m.cbxPort->isEnabled() && m.Running();
}

// Counts every time a widget became enabled.
class TEnableWatch final : public QObject {
 public:
  explicit TEnableWatch(QWidget* w) : w_(w) { w->installEventFilter(this); }
  int enabledCount = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::EnabledChange && w_->isEnabled()) ++enabledCount;
    return false;
  }

 private:
  QWidget* w_;
};

TEST(UpdateControl, IdleRunIdle) {
  TRig rig(true);
  rig.runs.scripts = {DoneRun()};
  app::TfrmMain& m = rig.Main();
  m.ProgressBar1->setValue(37);
  m.Context().CancelRequested = true;
  m.btnProg->click();
  // Before any notification is handled the controls are in the run state.
  EXPECT_TRUE(IsRunState(m));
  EXPECT_FALSE(m.btnFile->isEnabled());
  EXPECT_FALSE(m.menInfoFile->isEnabled());
  EXPECT_EQ(m.ProgressBar1->value(), 0);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_FALSE(m.Context().CancelRequested);
  EXPECT_EQ(m.StatusText->text(), kStart);

  ASSERT_TRUE(rig.WaitIdle());
  EXPECT_TRUE(IsIdle(m));
  EXPECT_TRUE(m.btnFile->isEnabled());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(rig.Main().windowTitle(), kTitle);
  EXPECT_EQ(m.ProgressBar1->value(), 100);
  ASSERT_EQ(rig.runs.ports.size(), 1u);
  EXPECT_EQ(rig.runs.ports[0], "/dev/ttyUSB0");
  EXPECT_EQ(rig.runs.cmds[0], 0);
}

TEST(UpdateControl, QuestionsByOptionAndMode) {
  // The port the run will write follows the question.
  const QString clears = "This update clears all measurements!\nDo you really continue ?\nPort: \"/dev/ttyUSB0\"";
  const QString save =
      "Do you save your measurements ?\nDo you really continue without saving ?\nPort: \"/dev/ttyUSB0\"";
  struct Case {
    bool internal;
    std::vector<std::string> args;
    QString question;  // empty: none asked
    bool answer;
    bool starts;
  } cases[] = {
      {false, {}, save, true, true},
      {false, {}, save, false, false},
      {true, {}, "", true, true},
      {true, {"f:+"}, "", true, true},
      {false, {"mf:+"}, clears, true, true},
      {true, {"mf:+"}, clears, false, false},
      {true, {"mf:+", "f:+"}, clears, true, true},
      {false, {"mf:-"}, save, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + (c.internal ? " internal" : "") +
                 (c.answer ? " yes" : " no"));
    TRig rig(c.internal, c.args);
    rig.runs.scripts = {DoneRun()};
    rig.dialogs.answers = {c.answer};
    rig.Main().Report("line of the run before");
    rig.Main().btnProg->click();
    const auto asked = rig.dialogs.Of("confirm");
    if (c.question.isEmpty()) {
      EXPECT_TRUE(asked.empty());
    } else {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].text, c.question);
    }
    EXPECT_EQ(rig.Main().Running(), c.starts);
    // No leaves everything as it was, the report included.
    EXPECT_EQ(rig.ReportTexts().contains("line of the run before"), !c.starts);
    ASSERT_TRUE(rig.WaitIdle());
  }
}

TEST(UpdateControl, ReactionsOfEachNotificationClass) {
  struct Case {
    const char* name;
    TScript script;
    QStringList reportTail;  // the last report lines
    QString status;
    QStringList infos;
    int beeps;
    int progress;
  } cases[] = {
      {"done", {{{20, 10}, {0, 2, false, true}, {26, 0}}, 0},
       {"Class 10 [?]", "Update SD CARD V2.10 BL2.1", kDone}, kDone, {kDone}, 0, 100},
      {"progress then done", {{{0, 2, false, true}, {1, 42}}, 0},
       {"Progress 42%", kDone}, kDone, {kDone}, 0, 100},
      {"failure with box", {{}, 47},
       {"There is no update available or the TARVO has another update ID!"},
       "There is no update available or the TARVO has another update ID!",
       {"There is no update available or the TARVO has another update ID!"}, 1, 0},
      {"conversion error: box only", {{{12, 7}}, 43},
       {kStart, "Aborted because conversion error at line  7 !"}, kStart,
       {"Aborted because conversion error!"}, 1, 0},
      {"status errors", {{{14, 773}, {15, 256}}, 48},
       {"Wrong answer from SD controller [TX 305] !", "Wrong answer from SD controller [RX 100] !",
        "Aborted because wrong answer from SD controller!"},
       "Aborted because wrong answer from SD controller!",
       {"Aborted because wrong answer from SD controller!"}, 1, 0},
      {"unknown code changes nothing", {{{99, 5}, {0, 2, false, true}}, 0}, {kStart, kDone}, kDone,
       {kDone}, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRig rig(true);
    rig.runs.scripts = {c.script};
    rig.Main().btnProg->click();
    ASSERT_TRUE(rig.WaitIdle());
    // Without the details of a failure (tested on their own) that follow its lines.
    QStringList report;
    for (const QString& line : rig.ReportTexts())
      if (!line.startsWith("[") && !line.startsWith("    ")) report << line;
    ASSERT_GE(report.size(), c.reportTail.size());
    EXPECT_EQ(report.mid(report.size() - c.reportTail.size()), c.reportTail);
    EXPECT_EQ(report.front(), kStart);
    EXPECT_EQ(rig.Main().StatusText->text(), c.status);
    EXPECT_EQ(rig.Main().StatusBar1->toolTip(), c.status);
    QStringList infos;
    for (const auto& e : rig.dialogs.Of("info")) {
      infos << e.text;
      EXPECT_TRUE(e.idle);  // the box comes after the controls went idle
    }
    EXPECT_EQ(infos, c.infos);
    const auto beeps = rig.dialogs.Of("beep");
    EXPECT_EQ(static_cast<int>(beeps.size()), c.beeps);
    for (const auto& b : beeps) EXPECT_TRUE(b.idle);  // EndUpdate before the beep
    EXPECT_EQ(rig.Main().ProgressBar1->value(), c.progress);
    EXPECT_EQ(rig.Main().windowTitle(), kTitle);
  }
}

TEST(UpdateControl, PortNotReadyNamesThePortAndExplainsWhy) {
  for (bool internal : {false, true}) {
    SCOPED_TRACE(internal ? "internal" : "normal");
    TRig rig(internal);
    rig.runs.scripts = {{{}, 10}};
    rig.dialogs.answers = {true};
    qsizetype reportAtBox = -1;
    rig.dialogs.onEvent = [&](const std::string& kind) {
      if (kind == "info") reportAtBox = rig.Protocol().Lines().size();
    };
    rig.Main().btnProg->click();
    ASSERT_TRUE(rig.WaitIdle());
    const QString failure = "Aborted because serial port \"/dev/ttyUSB0\" is not ready!";
    EXPECT_EQ(rig.Main().StatusText->text(), failure);
    const auto infos = rig.dialogs.Of("info");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].text, failure);  // the box's own text stays as it is
    // The failure's own text, then the port diagnostics as report lines,
    // all of them before the box opens (so they carry the failure's time).
    const QStringList report = rig.ReportTexts();
    const auto at = report.indexOf(failure);
    ASSERT_GE(at, 0);
    ASSERT_GT(report.size(), at + 1);
    EXPECT_EQ(reportAtBox, report.size());
    const QStringList findings = report.mid(at + 1);
    for (const QString& line : findings)
      EXPECT_TRUE(line.startsWith("[") || line.startsWith("    fix: ")) << line.toStdString();
    // The same findings behind the box's details, for the normal mode too.
    EXPECT_EQ(infos[0].details, findings.join('\n'));
    EXPECT_TRUE(findings.join('\n').contains("/dev/ttyUSB0")) << findings.join('\n').toStdString();
  }
}

TEST(UpdateControl, ProgressShowsInTitleAndCancelEndsTheRun) {
  TRig rig(true);
  rig.runs.scripts = {{{{1, 42}, {0, 0, true}}, 0}};
  app::TfrmMain& m = rig.Main();
  m.btnProg->click();
  ASSERT_TRUE(apptest::WaitFor([&] { return m.ProgressBar1->value() == 42; }));
  EXPECT_EQ(rig.Main().windowTitle(), "42%");
  EXPECT_TRUE(IsRunState(m));
  m.btnCancel->click();
  // Cancel only raises the flag; the run ends with the worker's notification.
  EXPECT_TRUE(m.Context().CancelRequested);
  EXPECT_TRUE(IsRunState(m));
  ASSERT_TRUE(rig.WaitIdle());
  EXPECT_EQ(rig.ReportTexts().back(), "Process cancelled!");
  EXPECT_EQ(m.StatusText->text(), "Process cancelled!");
  ASSERT_EQ(rig.dialogs.Of("info").size(), 1u);
  EXPECT_EQ(rig.dialogs.Of("info")[0].text, "Process cancelled!");
  EXPECT_EQ(rig.dialogs.Of("beep").size(), 1u);
  EXPECT_EQ(rig.Main().windowTitle(), kTitle);
  EXPECT_EQ(m.ProgressBar1->value(), 42);  // idle keeps the last position
}

TEST(UpdateControl, RepeatAfterUnansweredCommandStaysInRunState) {
  TRig rig(true);
  rig.runs.scripts = {{{}, 30}, DoneRun()};
  app::TfrmMain& m = rig.Main();
  TEnableWatch watch(m.btnProg);
  m.btnProg->click();
  ASSERT_TRUE(apptest::WaitFor([&] { return rig.runs.ports.size() == 2 && !m.Running(); }));
  EXPECT_EQ(watch.enabledCount, 1);  // only the final EndUpdate
  EXPECT_EQ(rig.runs.cmds, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(rig.runs.ports[1], "/dev/ttyUSB0");
  const QStringList report = rig.ReportTexts();
  const QStringList expected{kStart, "Repeat update because communication error!", kStart, kDone};
  EXPECT_EQ(report, expected);  // the restart does not clear the report
  EXPECT_TRUE(rig.dialogs.Of("beep").empty());
  EXPECT_EQ(rig.dialogs.Of("info").size(), 1u);
}

TEST(UpdateControl, CancelBeforeTheRestartStopsTheRestartedRun) {
  enum When { BeforeRepeatHandled, DuringPause };
  for (When when : {BeforeRepeatHandled, DuringPause}) {
    SCOPED_TRACE(when);
    TRig rig(true);
    rig.runs.scripts = {FailAfterGate(30), WaitForCancel()};
    app::TfrmMain& m = rig.Main();
    bool pressedInPause = false;
    m.btnProg->click();
    ASSERT_TRUE(apptest::WaitFor([&] { return m.ProgressBar1->value() == 50; }));
    rig.runs.gate = true;
    if (when == BeforeRepeatHandled) {
      m.btnCancel->click();
    } else {
      QTimer::singleShot(700, &m, [&] {
        pressedInPause = rig.runs.ports.size() == 1 && m.Running();
        m.btnCancel->click();
      });
    }
    ASSERT_TRUE(apptest::WaitFor([&] { return rig.runs.ports.size() == 2 && !m.Running(); }));
    if (when == DuringPause) {
      EXPECT_TRUE(pressedInPause);
    }
    ASSERT_EQ(rig.dialogs.Of("info").size(), 1u);
    EXPECT_EQ(rig.dialogs.Of("info")[0].text, "Process cancelled!");
  }
}

TEST(UpdateControl, ProgrammingErrorRestartsAtOnceWithCancelCleared) {
  TRig rig(true);
  rig.runs.scripts = {FailAfterGate(44), DoneRun()};
  app::TfrmMain& m = rig.Main();
  m.btnProg->click();
  ASSERT_TRUE(apptest::WaitFor([&] { return m.ProgressBar1->value() == 50; }));
  m.btnCancel->click();  // a cancel of the failed run does not reach the new one
  rig.runs.gate = true;
  ASSERT_TRUE(apptest::WaitFor([&] { return rig.runs.ports.size() == 2 && !m.Running(); }));
  const QStringList expected{kStart, "Progress 50%", "Repeat because programming error!", kStart, kDone};
  EXPECT_EQ(rig.ReportTexts(), expected);
  EXPECT_EQ(rig.runs.cmds[1], 0);
  EXPECT_EQ(rig.dialogs.Of("beep").size(), 1u);
  ASSERT_EQ(rig.dialogs.Of("info").size(), 1u);  // no box for the programming error
  EXPECT_EQ(rig.dialogs.Of("info")[0].text, kDone);
}
// Once the controller is being written, Cancel asks first (No is the
// default); before that it stops the run at once.
TEST(UpdateControl, CancelAsksOnceProgrammingHasBegun) {
  struct Case {
    const char* name;
    bool programming;
    std::vector<bool> answers;  // to the questions, in order; Cancel pressed once for each, and once more
    size_t questions;
  } cases[] = {
      {"before programming: at once", false, {}, 0},
      {"programming: No keeps the write going, then Yes cancels", true, {false, true}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRig rig(true);
    TStep begin;
    begin.beginAccepted = c.programming;
    begin.selectImage = !c.programming;
    begin.value = 2;
    rig.runs.scripts = {{{begin, {1, 42}, {0, 0, true}}, 0}};
    rig.dialogs.answers = c.answers;
    app::TfrmMain& m = rig.Main();
    m.btnProg->click();
    ASSERT_TRUE(apptest::WaitFor([&] { return m.ProgressBar1->value() == 42; }));
    for (const bool answer : c.answers) {
      if (answer) break;
      m.btnCancel->click();
      EXPECT_FALSE(m.Context().CancelRequested);
      EXPECT_TRUE(IsRunState(m));
    }
    m.btnCancel->click();
    EXPECT_TRUE(m.Context().CancelRequested);
    const auto asked = rig.dialogs.Of("confirm");
    ASSERT_EQ(asked.size(), c.questions);
    for (const auto& q : asked) EXPECT_EQ(q.text, window::kCancelQuestion);
    ASSERT_TRUE(rig.WaitIdle());
    EXPECT_EQ(rig.ReportTexts().count("Process cancelled!"), 1);
  }
}

// A session that ends in failure over a controller left mid-write says so
// in the report, once, after the last run; a restart in between says nothing.
TEST(UpdateControl, IncompleteFirmwareIsReportedWhenTheSessionEnds) {
  // The complete one first: what the other leaves on the same fake port is
  // remembered by every later session of it.
  for (const bool incomplete : {false, true}) {
    SCOPED_TRACE(incomplete);
    TRig rig(true);
    TStep begin;
    begin.beginAccepted = incomplete;
    begin.selectImage = !incomplete;
    begin.value = -1;
    rig.runs.scripts = {{{begin}, 44}, {{}, 48}};
    app::TfrmMain& m = rig.Main();
    m.btnProg->click();
    ASSERT_TRUE(apptest::WaitFor([&] { return rig.runs.ports.size() == 2 && !m.Running(); }));
    const QStringList report = rig.ReportTexts();
    ASSERT_FALSE(report.isEmpty());
    const QString text = engine::kIncompleteFirmwareText;
    EXPECT_EQ(report.count(text), incomplete ? 1 : 0);
    if (incomplete) {
      EXPECT_EQ(report.back(), text);
    }
    // In sight in the failure box, in every mode.
    const auto boxes = rig.dialogs.Of("info");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().advice, incomplete ? text : QString());
  }
}

TEST(UpdateControl, FileButton) {
  struct Case {
    const char* name;
    std::optional<QString> file;
    bool starts;
    int selected;  // SelectedImage once the run has started
  } cases[] = {
      {"good file", kFixtures + "/good.fw", true, 0},
      {"dialog cancelled", std::nullopt, false, -1},
      {"unreadable header", kFixtures + "/bad_header.fw", false, -1},
      // Refused before opening: an error box says why, nothing starts.
      {"a device", QString("/dev/zero"), false, -1},
      {"a folder", kFixtures, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRig rig(true, {"f:+", "mf:+"});
    rig.runs.scripts = {WaitForCancel()};
    app::TfrmMain& m = rig.Main();
    rig.dialogs.fileToOpen = c.file;
    m.btnFile->click();
    EXPECT_TRUE(rig.dialogs.Of("confirm").empty());  // never a question
    EXPECT_EQ(m.Running(), c.starts);
    if (c.starts) {
      EXPECT_EQ(m.Context().Catalogue.SelectedImage.load(), c.selected);
      EXPECT_EQ(m.Context().Catalogue.FileLines.size(), 2u);
      EXPECT_EQ(m.Port(), "/dev/ttyUSB0");
      // The run's own lines say which file it writes.
      EXPECT_TRUE(rig.ReportTexts().contains("Firmware file \"" + *c.file + "\""));
      // While the worker exists the loaded file cannot change.
      EXPECT_FALSE(m.btnFile->isEnabled());
      m.btnCancel->click();
      ASSERT_TRUE(rig.WaitIdle());
    } else if (c.file && !c.file->endsWith(".fw")) {
      ASSERT_EQ(rig.dialogs.Of("error").size(), 1u);
      EXPECT_TRUE(rig.dialogs.Of("error")[0].text.contains(*c.file));
    } else if (c.file) {
      ASSERT_EQ(rig.dialogs.Of("info").size(), 1u);
      EXPECT_TRUE(rig.dialogs.Of("info")[0].text.contains(*c.file));
      // Why: what a header is, and what the file has instead.
      const QString details = rig.dialogs.Of("info")[0].details;
      EXPECT_TRUE(details.contains("8 header lines of the form key=value")) << details.toStdString();
      EXPECT_TRUE(details.contains("First line of the file: \"")) << details.toStdString();
    } else {
      EXPECT_TRUE(rig.dialogs.Of("info").empty());
    }
  }
}

TEST(UpdateControl, CloseQuery) {
  struct Case {
    bool running;
    bool answer;
    bool closes;
  } cases[] = {{false, true, true}, {true, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.running << c.answer);
    TRig rig(true);
    rig.runs.scripts = {WaitForCancel()};
    app::TfrmMain& m = rig.Main();
    m.show();
    if (c.running) m.btnProg->click();
    rig.dialogs.answers = {c.answer};
    m.close();
    const auto asked = rig.dialogs.Of("confirm");
    if (c.running) {
      ASSERT_GE(asked.size(), 1u);
      EXPECT_EQ(asked[0].text, "The update is not finished!\nDo you really close the program ?");
    } else {
      EXPECT_TRUE(asked.empty());
    }
    EXPECT_EQ(m.isVisible(), !c.closes);
    EXPECT_EQ(rig.Protocol().isVisible(), !c.closes);
    if (c.running && !c.closes) {
      // No: the run goes on.
      EXPECT_TRUE(m.Running());
      m.btnCancel->click();
      ASSERT_TRUE(rig.WaitIdle());
    }
    if (c.running && c.closes) {
      // Yes: the worker is told to stop and ends; its last notification
      // (the cancellation) shows nothing, sounds nothing, starts nothing.
      EXPECT_TRUE(m.Context().CancelRequested);
      ASSERT_TRUE(rig.WaitIdle());
      QTest::qWait(50);
      EXPECT_EQ(rig.dialogs.events.size(), 1u);  // only the question
      EXPECT_EQ(rig.runs.ports.size(), 1u);
      EXPECT_FALSE(rig.ReportTexts().contains("Process cancelled!"));
    }
  }
}

TEST(UpdateControl, CloseDuringTheRepeatPauseIsAskedAfterTheRestart) {
  TRig rig(true);
  rig.runs.scripts = {FailAfterGate(30), WaitForCancel()};
  app::TfrmMain& m = rig.Main();
  m.show();
  size_t runsAtQuestion = 0;
  rig.dialogs.onEvent = [&](const std::string& kind) {
    if (kind == "confirm") runsAtQuestion = rig.runs.ports.size();
  };
  rig.dialogs.answers = {true};
  m.btnProg->click();
  ASSERT_TRUE(apptest::WaitFor([&] { return m.ProgressBar1->value() == 50; }));
  rig.runs.gate = true;
  bool closedInPause = false;
  QTimer::singleShot(700, &m, [&] {
    closedInPause = rig.runs.ports.size() == 1 && m.Running();
    m.close();
  });
  ASSERT_TRUE(apptest::WaitFor([&] { return !rig.dialogs.Of("confirm").empty(); }));
  EXPECT_TRUE(closedInPause);
  EXPECT_EQ(runsAtQuestion, 2u);  // not dropped: asked once the new run is under way
  ASSERT_TRUE(rig.WaitIdle());
  EXPECT_FALSE(m.isVisible());
  EXPECT_TRUE(rig.dialogs.Of("info").empty());
}

// A termination request is a close already agreed to: no question, the run
// cancelled, nothing shown afterwards. During the repeat pause it waits for
// the restart like any close, then ends the restarted run.
TEST(UpdateControl, ConfirmedCloseEndsTheRunWithoutAsking) {
  for (const bool inPause : {false, true}) {
    SCOPED_TRACE(inPause ? "in the repeat pause" : "during the run");
    TRig rig(true);
    rig.runs.scripts = inPause ? std::vector<TScript>{FailAfterGate(30), WaitForCancel()}
                               : std::vector<TScript>{WaitForCancel()};
    app::TfrmMain& m = rig.Main();
    m.show();
    m.btnProg->click();
    size_t runsAtClose = 0;
    if (inPause) {
      ASSERT_TRUE(apptest::WaitFor([&] { return m.ProgressBar1->value() == 50; }));
      rig.runs.gate = true;
      bool closedInPause = false;
      QTimer::singleShot(700, &m, [&] {
        closedInPause = rig.runs.ports.size() == 1 && m.Running();
        m.CloseConfirmed();
        runsAtClose = rig.runs.ports.size();
      });
      ASSERT_TRUE(apptest::WaitFor([&] { return m.Closing(); }));
      EXPECT_TRUE(closedInPause);
      EXPECT_EQ(rig.runs.ports.size(), 2u);  // ended after the restart, not dropped
    } else {
      m.CloseConfirmed();
      runsAtClose = rig.runs.ports.size();
    }
    EXPECT_EQ(runsAtClose, 1u);
    EXPECT_TRUE(m.Closing());
    EXPECT_TRUE(m.Context().CancelRequested);
    ASSERT_TRUE(rig.WaitIdle());
    QTest::qWait(50);
    EXPECT_FALSE(m.isVisible());
    EXPECT_FALSE(rig.Protocol().isVisible());
    EXPECT_TRUE(rig.dialogs.Of("confirm").empty());
    EXPECT_TRUE(rig.dialogs.Of("info").empty());
    EXPECT_FALSE(rig.ReportTexts().contains("Process cancelled!"));
  }
}

TEST(UpdateControl, AboutNamesVersionsImagesAndSettings) {
  TRig rig(false);
  rig.Main().menHelpAbout->trigger();
  const auto about = rig.dialogs.Of("about");
  ASSERT_EQ(about.size(), 1u);
  const QString& t = about[0].text;
  for (const QString& part :
       {QString("Program version ") + sdcard::kVersion, QString("Qt ") + qVersion(),
        QString("2: SD CARD V2.10, platform F5340 SD, print B5, BL2.1"),
        QString("1: SD CARD V1.04, platform F1611 SD, print B3, BL2.0"),
        app::SettingsFileName().toHtmlEscaped(), QString("normal mode")})
    EXPECT_TRUE(t.contains(part)) << part.toStdString() << "\n" << t.toStdString();
  EXPECT_EQ(t.contains("stand-ins"), app::CollectAboutFacts(0).standInImages);
}

// The real boxes: a result says at a glance whether it went well (the logic
// picks the icon), the advice in sight, the rest behind the details.
TEST(UpdateControl, ResultBoxesCarryTheirIcon) {
  QWidget owner;
  app::TQtDialogs dialogs(&owner);
  const struct {
    window::TBoxIcon icon;
    std::string advice, details;
    QMessageBox::Icon shown;
    QString informative, detailed;
  } cases[] = {
      {window::TBoxIcon::Information, "", "", QMessageBox::Information, "", ""},
      {window::TBoxIcon::Warning, "", "the details", QMessageBox::Warning, "", "the details"},
      {window::TBoxIcon::Warning, "what to do now", "what to do now\nthe rest", QMessageBox::Warning,
       "what to do now", "the rest"},
      {window::TBoxIcon::Error, "", "", QMessageBox::Critical, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.details);
    QMessageBox::Icon seen = QMessageBox::NoIcon;
    QString informative, detailed;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      seen = box->icon();
      informative = box->informativeText();
      detailed = box->detailedText();
      poll.stop();
      box->accept();
    });
    poll.start(5);
    dialogs.ShowBox({c.icon, "text", c.advice, c.details});
    EXPECT_EQ(seen, c.shown);
    EXPECT_EQ(informative, c.informative);
    EXPECT_EQ(detailed, c.detailed);
  }
}

TEST(UpdateControl, FileVersionMenu) {
  struct Case {
    const char* name;
    std::optional<QString> file;
    int selected;  // SelectedImage afterwards
    QString error;
  } cases[] = {
      {"missing file does nothing", kFixtures + "/no_such.fw", -1, ""},
      {"unreadable header reaches the error box", kFixtures + "/bad_header.fw", -1,
       "'abc' is not a valid integer value"},
      {"good header", kFixtures + "/good.fw", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRig rig(true, {"f:+"});
    app::TfrmMain& m = rig.Main();
    rig.dialogs.fileToOpen = c.file;
    bool shown = false;
    QTimer::singleShot(0, &m, [&] {
      shown = rig.Info().isVisible();
      rig.Info().accept();
    });
    m.menInfoFile->trigger();
    EXPECT_EQ(m.Context().Catalogue.SelectedImage.load(), c.selected);
    EXPECT_EQ(shown, c.selected == 0);
    const auto errors = rig.dialogs.Of("error");
    if (c.error.isEmpty()) {
      EXPECT_TRUE(errors.empty());
    } else {
      // The reader's words, with the file's name and what a header is.
      ASSERT_EQ(errors.size(), 1u);
      const QString text = errors[0].text;
      EXPECT_TRUE(text.startsWith("The header of the firmware file \"" + *c.file + "\" cannot be read: " + c.error))
          << text.toStdString();
      EXPECT_TRUE(text.contains("8 header lines of the form key=value")) << text.toStdString();
      EXPECT_TRUE(text.contains("First line of the file: \"bootloader=2\"")) << text.toStdString();
    }
    QCoreApplication::processEvents();
  }
}

}  // namespace
