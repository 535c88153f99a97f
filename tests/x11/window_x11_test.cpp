// The windows under a real X server with a window manager (run by
// x11_session.py): what the frames, the scroll bars and the window manager's
// close requests do, which the offscreen platform cannot show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>
#include <chrono>
#include <optional>

#include "app/dialogs.h"
#include "engine/incomplete_firmware.h"
#include "fakes.h"

namespace {

using apptest::TRig;
using apptest::WaitFor;

// Runs an X tool while this program keeps answering the window manager.
QString RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(WaitFor([&] { return p.state() == QProcess::NotRunning; })) << program.toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

QString WindowId(const QWidget& w) { return QString::number(w.winId()); }

// The title the window manager and the task bar read.
QString NetWmName(const QWidget& w) {
  const QString out = RunTool("xprop", {"-id", WindowId(w), "_NET_WM_NAME"});
  const qsizetype at = out.indexOf(" = \"");
  return at < 0 ? QString() : out.mid(at + 4).trimmed().chopped(1);
}

// Whether the window manager shows the window (it is in its client list).
bool Managed(const QWidget& w) {
  const QString out = RunTool("xprop", {"-root", "_NET_CLIENT_LIST"});
  return out.contains(QString("0x%1").arg(w.winId(), 0, 16));
}

// Alt+F4 on the window, as an operator would: the window manager turns it
// into a close request to the window.
void AltF4(const QWidget& w) {
  RunTool("xdotool", {"windowactivate", "--sync", WindowId(w)});
  RunTool("xdotool", {"key", "alt+F4"});
}

// The frame's extents as the window manager announces them on the window
// (_NET_FRAME_EXTENTS: left, right, top, bottom); none before it has framed it.
std::optional<QMargins> FrameExtents(const QWidget& w) {
  const QString extents = RunTool("xprop", {"-id", WindowId(w), "_NET_FRAME_EXTENTS"});
  const QRegularExpressionMatch e = QRegularExpression("= (\\d+), (\\d+), (\\d+), (\\d+)").match(extents);
  if (!e.hasMatch()) return std::nullopt;
  return QMargins(e.captured(1).toInt(), e.captured(3).toInt(), e.captured(2).toInt(), e.captured(4).toInt());
}

// Waits until the window manager has framed the shown window: it announces
// the extents once it has, and Qt takes its frame from that announcement.
// The bound only catches a manager that never frames it: a loaded machine
// may take many seconds, so no pace is assumed.
bool Framed(const QWidget& w) {
  auto asked = std::chrono::steady_clock::time_point();
  bool announced = false;
  return WaitFor(
      [&] {
        if (!w.isVisible()) return false;
        // Asked at most every 50 ms: each question is a process of its own.
        if (!announced && std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(50)) {
          asked = std::chrono::steady_clock::now();
          const std::optional<QMargins> extents = FrameExtents(w);
          announced = extents && extents->top() > 0;
        }
        return announced && w.frameGeometry().height() > w.height();
      },
      std::chrono::seconds(120));
}

// The window's outer frame as the window manager placed it: the client's
// place on the screen widened by the frame extents the manager announces.
// Nothing of Qt's own idea of the frame, which may lag behind.
QRect OuterFrame(const QWidget& w) {
  const QString info = RunTool("xwininfo", {"-id", WindowId(w)});
  auto number = [&](const QString& key) {
    const QRegularExpressionMatch m = QRegularExpression(key + ":\\s+(-?\\d+)").match(info);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
  };
  const std::optional<QMargins> extents = FrameExtents(w);
  if (!extents) return {};
  const int left = extents->left(), right = extents->right();
  const int top = extents->top(), bottom = extents->bottom();
  return QRect(number("Absolute upper-left X") - left, number("Absolute upper-left Y") - top,
               number("Width") + left + right, number("Height") + top + bottom);
}

// The outer frame once the window manager is done with the window: framed
// and the same for 100 ms.
QRect SettledFrame(const QWidget& w) {
  QRect last;
  int same = 0;
  WaitFor([&] {
    const QRect now = OuterFrame(w);
    same = (now == last && now.isValid()) ? same + 1 : 0;
    last = now;
    QTest::qWait(10);
    return same >= 10;
  });
  return last;
}

TEST(RealWindows, ReportViewShowsTheTimeStampOfTheNewestLine) {
  TRig rig(true);
  rig.Main().show();
  app::TfrmProtocol& report = rig.Protocol();
  ASSERT_TRUE(Framed(report));
  QScrollBar* h = report.Memo1->horizontalScrollBar();
  QScrollBar* v = report.Memo1->verticalScrollBar();
  const QString wide = "Start at serial port \"/run/user/1000/tarvo-sim/" + QString(120, 'x') + "\"";
  const QStringList lines = {wide, "Class 26117 [TARVO-K4]", "Version 2.3", wide, "[problem] " + wide};
  for (int round = 0; round < 6; ++round) {
    for (const QString& line : lines) {
      rig.Main().Report(line);
      QCoreApplication::processEvents();
      SCOPED_TRACE(line.left(30).toStdString());
      ASSERT_GT(h->maximum(), 0);  // the wide line does not fit
      ASSERT_EQ(h->value(), 0);
      ASSERT_EQ(v->value(), v->maximum());
    }
  }
  // Also once the view has settled after painting.
  QTest::qWait(100);
  EXPECT_EQ(h->value(), 0);
  EXPECT_EQ(v->value(), v->maximum());
  EXPECT_GT(v->maximum(), 0);
}

TEST(RealWindows, ReportWindowSurvivesACloseRequest) {
  TRig rig(true);
  rig.Main().show();
  app::TfrmProtocol& report = rig.Protocol();
  ASSERT_TRUE(Framed(report));
  ASSERT_TRUE(WaitFor([&] { return Managed(report); }));
  EXPECT_EQ(NetWmName(report), "Report");
  AltF4(report);
  QTest::qWait(300);
  EXPECT_TRUE(report.isVisible());
  EXPECT_TRUE(Managed(report));
  // The main window is untouched by it.
  EXPECT_TRUE(rig.Main().isVisible());
}

TEST(RealWindows, CtrlSInTheReportWindowSavesTheReport) {
  TRig rig(true);
  rig.Main().show();
  app::TfrmProtocol& report = rig.Protocol();
  ASSERT_TRUE(Framed(report));
  rig.Main().Report("Progress 5%");
  RunTool("xdotool", {"windowactivate", "--sync", WindowId(report)});
  RunTool("xdotool", {"key", "ctrl+s"});
  EXPECT_TRUE(WaitFor([&] { return !rig.dialogs.Of("save").empty(); }));
}

TEST(RealWindows, MainWindowTitleFollowsTheProgress) {
  TRig rig(true);
  rig.runs.scripts = {{{{1, 42}, {0, 0, true}}, 0}};
  app::TfrmMain& m = rig.Main();
  m.show();
  ASSERT_TRUE(Framed(m));
  EXPECT_EQ(NetWmName(m), "SDCARD Firmware Update V2014-05-28");
  m.btnProg->click();
  ASSERT_TRUE(WaitFor([&] { return m.ProgressBar1->value() == 42; }));
  EXPECT_TRUE(WaitFor([&] { return NetWmName(m) == "42%"; })) << NetWmName(m).toStdString();
  EXPECT_EQ(NetWmName(rig.Protocol()), "Report");
  m.btnCancel->click();
  ASSERT_TRUE(rig.WaitIdle());
  EXPECT_EQ(NetWmName(m), "SDCARD Firmware Update V2014-05-28");
}

TEST(RealWindows, OverviewOpensExactlyOverTheMainWindowTheFirstTime) {
  TRig rig(true);
  app::TfrmMain& m = rig.Main();
  m.show();
  ASSERT_TRUE(Framed(m));
  ASSERT_TRUE(Framed(rig.Protocol()));
  for (int showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE(showing);
    QRect overview, report;
    QString caption;
    bool framed = false;
    QTimer::singleShot(0, &m, [&] {
      framed = Framed(rig.Info());
      overview = SettledFrame(rig.Info());
      report = SettledFrame(rig.Protocol());
      caption = NetWmName(rig.Info());
      rig.Info().accept();
    });
    m.menInfoFirmware->trigger();
    ASSERT_TRUE(framed);
    const QRect main = SettledFrame(m);
    EXPECT_EQ(overview.top(), main.top());
    EXPECT_EQ(overview.left(), main.left());
    EXPECT_EQ(overview.height(), main.height());
    // The report window's title bar stays in sight below it.
    EXPECT_LE(overview.bottom(), report.top() - 1);
    EXPECT_EQ(caption, "Overview");
  }
}

// The real boxes under the window manager, answered with real keys: what
// Return does, and what is in sight without "Show Details...".
TEST(RealWindows, BoxesAndTheirKeys) {
  QWidget owner;
  owner.show();
  ASSERT_TRUE(Framed(owner));
  app::TQtDialogs dialogs(&owner);
  // Runs `inspect` on the box once it is up, then types `key` into it (or,
  // without a key, closes it). A box that outlives its answer is a failure,
  // and closed so the test goes on.
  const auto answer = [](const char* key, const std::function<void(QMessageBox&)>& inspect) {
    QTimer::singleShot(0, [key, inspect] {
      QPointer<QMessageBox> box;
      if (!WaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); })) {
        ADD_FAILURE() << "no box";
        return;
      }
      EXPECT_TRUE(WaitFor([&] { return box->isVisible() && Managed(*box); }));
      inspect(*box);
      if (!key) {
        box->accept();
        return;
      }
      RunTool("xdotool", {"windowactivate", "--sync", WindowId(*box)});
      RunTool("xdotool", QStringList{"key"} + QString(key).split(' '));
      if (!WaitFor([&] { return !box || !box->isVisible(); })) {
        ADD_FAILURE() << "the box did not take " << key;
        box->reject();
      }
    });
  };
  const QString close = "The update is not finished!\nDo you really close the program ?";
  struct Case {
    const char* name;
    bool defaultNo;
    const char* key;
    bool yes;
  } cases[] = {
      {"close question: Return is No", true, "Return", false},
      {"close question: Escape is No", true, "Escape", false},
      {"close question: Tab, Return is Yes", true, "Tab Return", true},
      {"saving question: Return is Yes", false, "Return", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString defaultButton;
    answer(c.key, [&](QMessageBox& box) { defaultButton = box.defaultButton()->text(); });
    const bool yes = c.defaultNo ? dialogs.ConfirmDefaultNo(close) : dialogs.Confirm(close);
    EXPECT_EQ(yes, c.yes);
    EXPECT_EQ(defaultButton, c.defaultNo ? "No" : "Yes");
  }

  // The advice is in sight below the text; the details keep the rest.
  const QString advice = engine::kIncompleteFirmwareText;
  QString informative, details;
  bool inSight = false;
  answer(nullptr, [&](QMessageBox& box) {
    informative = box.informativeText();
    details = box.detailedText();
    for (const QLabel* label : box.findChildren<QLabel*>())
      inSight = inSight || (label->isVisible() && label->text() == advice);
  });
  dialogs.InfoWithAdvice("Process cancelled!", advice, "write: Input/output error\n" + advice);
  EXPECT_EQ(informative, advice);
  EXPECT_TRUE(inSight);
  EXPECT_EQ(details, "write: Input/output error");
}

}  // namespace
