// The report window: line format, collecting while hidden, place below the main window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>

#include "fakes.h"

namespace {

using apptest::TRig;

// The time is written with dashes and two digits per part, and the text follows the arrow
// untouched: leading and double blanks survive, and an empty text still leaves the arrow with its
// trailing blank.
TEST(ReportLine, TimeStampArrowText) {
  struct Case {
    QTime time;
    QString text, expected;
  } cases[] = {
      {QTime(14, 5, 9), "Progress 5%", "14-05-09 -> Progress 5%"},
      {QTime(0, 0, 0), "", "00-00-00 -> "},
      {QTime(23, 59, 59), "  two  blanks", "23-59-59 ->   two  blanks"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::ReportLine(c.time, c.text), c.expected);
}

TEST(ReportWindow, CollectsLinesAlsoWhenHidden) {
  for (bool internal : {false, true}) {
    TRig rig(internal);
    // Only the internal mode shows the window from the start; the rest of the loop expects the
    // same lines in both modes.
    EXPECT_EQ(rig.Protocol().isHidden(), !internal);
    EXPECT_TRUE(rig.Protocol().Lines().isEmpty());
    rig.Main().Report("first");
    rig.Main().Report("second");
    const QStringList lines = rig.Protocol().Lines();
    ASSERT_EQ(lines.size(), 2);
    // The clock time is not known here, so only its shape is matched; the anchors rule out
    // anything before the stamp or after the text.
    EXPECT_TRUE(QRegularExpression("^\\d\\d-\\d\\d-\\d\\d -> first$").match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" -> second"));
    rig.Protocol().Clear();
    EXPECT_TRUE(rig.Protocol().Lines().isEmpty());
  }
}

TEST(ReportWindow, GluedBelowTheMainWindow) {
  TRig rig(true);
  app::TfrmMain& main = rig.Main();
  app::TfrmProtocol& report = rig.Protocol();
  main.show();
  // Uses top plus height because QRect::bottom() is one less: with top 100 and height 300,
  // bottom() is 399 but the report belongs at 400.
  const auto glued = [&] {
    const QRect outer = main.frameGeometry();
    return report.pos() == QPoint(outer.left(), outer.top() + outer.height());
  };
  // The main window glues the report once both frames are known.
  ASSERT_TRUE(apptest::WaitFor(glued));
  const QRect outer = main.frameGeometry();
  EXPECT_EQ(report.frameGeometry().width(), outer.width());
  EXPECT_EQ(report.pos(), QPoint(outer.left(), outer.top() + outer.height()));

  // Dragged away and resized by hand: it comes back on the next move of the
  // main window, keeping the operator's size.
  report.move(5, 5);
  report.resize(500, 120);
  // The move has to arrive before the main window is moved. Otherwise the next wait, for a
  // position other than (5, 5), could succeed at once on the old position.
  ASSERT_TRUE(apptest::WaitFor([&] { return report.pos() == QPoint(5, 5); }));
  main.move(main.pos() + QPoint(40, 30));
  ASSERT_TRUE(apptest::WaitFor([&] { return report.pos() != QPoint(5, 5); }));
  const QRect moved = main.frameGeometry();
  EXPECT_EQ(report.pos(), QPoint(moved.left(), moved.top() + moved.height()));
  EXPECT_EQ(report.size(), QSize(500, 120));

  // Too tall for the room below the main window: shorter, inside the screen.
  const QRect screen = main.screen()->availableGeometry();
  // As tall as the whole usable screen, so below the main window it must overrun the bottom edge.
  // The small move of the main window that follows sets off the new placement.
  report.resize(600, screen.height());
  main.move(main.pos() + QPoint(0, 10));
  ASSERT_TRUE(apptest::WaitFor([&] { return report.frameGeometry().bottom() <= screen.bottom(); }));
  // The room must be gained by cutting the height, not by sliding the report up over the main
  // window.
  EXPECT_EQ(report.pos().y(), main.frameGeometry().top() + main.frameGeometry().height());
  EXPECT_LT(report.height(), screen.height());
}

// The window grows to the right for a long line, as far as the screen goes;
// what still does not fit scrolls.
TEST(ReportWindow, WidensForLongLinesWithinTheScreen) {
  TRig rig(true);
  app::TfrmMain& main = rig.Main();
  app::TfrmProtocol& report = rig.Protocol();
  main.show();
  ASSERT_TRUE(apptest::WaitFor([&] { return report.isVisible(); }));
  // The first placement also sets the report's width, so measuring before it would give a wrong
  // starting value for the comparisons below.
  QTest::qWait(20);  // the first placement below the shown main window
  const QRect screen = main.screen()->availableGeometry();
  const int before = report.width();
  main.Report("Class 26117 [TARVO-K4]");
  EXPECT_EQ(report.width(), before);
  // The text has 44 + 30 = 74 characters, and the stamp with its arrow adds 12, which makes 86:
  // too wide for the starting width, yet expected to fit on the screen.
  main.Report("Update SD CARD V2.10 succesfully completed. " + QString(30, '-'));
  ASSERT_TRUE(apptest::WaitFor([&] { return report.width() > before; }));
  // A scroll range of 0 means the whole line is in view, so the window grew far enough and not
  // just a little.
  EXPECT_TRUE(apptest::WaitFor([&] { return report.Memo1->horizontalScrollBar()->maximum() == 0; }));
  // With the stamp this line has 412 characters, meant to be wider than the screen, so growing
  // alone cannot show it and a scroll range must remain.
  main.Report(QString(400, 'x'));
  ASSERT_TRUE(apptest::WaitFor([&] { return report.Memo1->horizontalScrollBar()->maximum() > 0; }));
  // Gives a late resize time to happen before the right edge is checked.
  QTest::qWait(50);
  EXPECT_LE(report.frameGeometry().right(), screen.right());
  EXPECT_GT(report.width(), before);
}

TEST(ReportWindow, SaveReportWritesTheLinesAsShown) {
  QTemporaryDir dir;
  // Old content that must be replaced: if the report were appended to it, the check on the start
  // of the text would fail.
  const QString existing = dir.filePath("existing.txt");
  {
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("kept\n");
  }
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
  struct Case {
    const char* name;
    // No value stands for a cancelled dialog. Together with written this gives three outcomes:
    // saved without an error, a path that fails with one error, and no path, which passes
    // silently.
    std::optional<QString> file;
    bool written;
  } cases[] = {
      {"new file", dir.filePath("report.txt"), true},
      {"over an existing file", existing, true},
      {"dialog cancelled", std::nullopt, false},
      {"into a missing folder", dir.filePath("missing/report.txt"), false},
      {"onto a folder", dir.filePath("folder"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRig rig(true);
    rig.dialogs.fileToSave = c.file;
    rig.Main().Report("Start at serial port \"/dev/ttyUSB0\"");
    rig.Main().Report("Progress 5%");
    // Taken before saving, to compare with the file and, at the end of each case, with the window,
    // which must keep its lines whether or not the save worked.
    const QStringList shown = rig.Protocol().Lines();
    rig.Protocol().actSave->trigger();
    ASSERT_EQ(rig.dialogs.Of("save").size(), 1u);
    const auto errors = rig.dialogs.Of("error");
    if (c.written) {
      EXPECT_TRUE(errors.empty());
      QFile f(*c.file);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      // A header first, then an empty line and the lines as shown.
      const QString text = QString::fromUtf8(f.readAll());
      EXPECT_TRUE(text.startsWith("Report of sdcard_up_date ")) << text.toStdString();
      // The header varies from run to run, so only its beginning and the part after the empty line
      // are matched. For lines A and B the file must end with an empty line, then A, then B, each
      // closed by a line break.
      EXPECT_TRUE(text.endsWith("\n\n" + shown.join('\n') + '\n')) << text.toStdString();
    } else if (c.file) {
      // The operator is told, and nothing shown is lost.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors[0].text.contains(*c.file)) << errors[0].text.toStdString();
    } else {
      EXPECT_TRUE(errors.empty());
    }
    EXPECT_EQ(rig.Protocol().Lines(), shown);
  }
}

// The saved file speaks for itself: which run (its id) and how it ended,
// every time written one way.
TEST(ReportWindow, SavedReportsHeaderCarriesTheRunAndItsOutcome) {
  QTemporaryDir dir;
  TRig rig(true);
  // A run without any steps that fails at once with code 11, the code expected in the Result line.
  rig.runs.scripts = {{{}, 11}};
  rig.Main().btnProg->click();
  // Saving waits for the end of the run, because the header is expected to carry its end time and
  // result.
  ASSERT_TRUE(rig.WaitIdle());
  rig.dialogs.fileToSave = dir.filePath("report.txt");
  rig.Protocol().actSave->trigger();
  QFile f(dir.filePath("report.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  // Local time with milliseconds and the offset from UTC, in the form
  // 2014-05-28T09:04:40.123+02:00.
  const QString iso = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";
  // These are regular expressions, hence the escaped brackets around the code. Each is tied to a
  // line start and a line break, so it has to fill a whole line of the file.
  for (const QString& line : {"Report of sdcard_up_date \\S+, saved " + iso, QString("Run id: [0-9a-f-]{36}"),
                              "Started: " + iso, "Ended: " + iso,
                              QString(R"(Result: Aborted because error when reading/writing to serial port! \(code 11\))"),
                              QString("Incomplete firmware: no")})
    EXPECT_TRUE(text.contains(QRegularExpression("(^|\n)" + line + "\n"))) << line.toStdString() << " in\n"
                                                                           << text.toStdString();
}

TEST(ReportWindow, ContextMenuOffersSaveReportWithCtrlS) {
  TRig rig(true);
  EXPECT_EQ(rig.Protocol().actSave->text(), "Save report...");
  EXPECT_EQ(rig.Protocol().actSave->shortcut(), QKeySequence("Ctrl+S"));
  // The action must belong to the window itself: a QAction's shortcut works only through a widget
  // it has been added to.
  EXPECT_TRUE(rig.Protocol().actions().contains(rig.Protocol().actSave));
}

}  // namespace
