// Start-up: controls, captions and the layout of each operating mode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenuBar>

#include "app/design.h"
#include "fakes.h"

namespace {

using apptest::TRig;

// The menus without a mouse: Alt+I opens Info, Alt+H Help, F10 the menu
// bar at its first menu; Escape closes each.
TEST(MainWindowLayout, MenusOpenFromTheKeyboard) {
  TRig rig(false);
  app::TfrmMain& m = rig.Main();
  m.show();
  m.activateWindow();
  // activateWindow only asks for activation, and Qt matches menu shortcuts only for the active
  // window, so the first key has to wait until the window is seen active.
  ASSERT_TRUE(apptest::WaitFor([&] { return m.isActiveWindow(); }));
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // The menu expected as the active popup. F10 expects the same one as Alt+I, since that is the
    // first in the bar.
    QMenu* opens;
  } cases[] = {
      {"Alt+I", Qt::Key_I, Qt::AltModifier, m.menInfo},
      {"Alt+H", Qt::Key_H, Qt::AltModifier, m.menHelp},
      {"F10", Qt::Key_F10, Qt::NoModifier, m.menInfo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTest::keyClick(&m, c.key, c.modifiers);
    ASSERT_TRUE(apptest::WaitFor([&] { return QApplication::activePopupWidget() == c.opens; }));
    QTest::keyClick(c.opens, Qt::Key_Escape);
    // Closing a menu that is already hidden changes nothing. Together with the wait below it makes
    // sure that no popup is left to catch the next case's key.
    c.opens->close();
    ASSERT_TRUE(apptest::WaitFor([&] { return QApplication::activePopupWidget() == nullptr; }));
  }
  EXPECT_TRUE(rig.dialogs.events.empty());  // nothing picked on the way
}

// The level follows from two inputs: without internal mode it is 0 whatever f: says, internal mode
// alone gives 1, and internal mode with f:+ gives 2. The report window shows from level 1 on, the
// file button and its menu entry at level 2.
TEST(MainWindowLayout, ByMode) {
  struct Case {
    bool internal;
    std::vector<std::string> args;
    int level;
  } cases[] = {
      {false, {}, 0},
      {false, {"f:+"}, 0},
      {true, {}, 1},
      {true, {"f:+"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // Mode and arguments go in through the start-up data when the windows are built, so each case
    // needs a rig of its own.
    TRig rig(c.internal, c.args);
    app::TfrmMain& m = rig.Main();
    m.show();
    ASSERT_TRUE(apptest::WaitFor([&] { return m.isVisible(); }));
    EXPECT_EQ(m.Context().Settings.InternalLevel, c.level);
    // The Close button keeps the full width and serves as the measure for the others. At level 2
    // Update and File each take half of it, rounded down: a width of 201 would give 100 and 100.
    const int w = m.btnClose->width();
    const bool withFile = c.level == 2;
    EXPECT_EQ(m.btnFile->isHidden(), !withFile);
    EXPECT_EQ(m.menInfoFile->isVisible(), withFile);
    EXPECT_EQ(rig.Protocol().isVisible(), c.level > 0);
    if (withFile) {
      EXPECT_EQ(m.btnProg->width(), w / 2);
      EXPECT_EQ(m.btnFile->width(), w / 2);
      EXPECT_EQ(m.btnFile->x(), m.btnProg->x() + m.btnProg->width() + 8);
    } else {
      EXPECT_EQ(m.btnProg->width(), w);
    }
    // The left edge is compared after conversion by From120Dpi, whereas the gap of 8 between the
    // two buttons is expected as it stands.
    EXPECT_EQ(m.btnProg->x(), app::From120Dpi(50));
    // Below the menu bar the window shows exactly the panel and the status bar.
    EXPECT_EQ(m.height() - m.menuBar()->height(), m.Panel1->height() + m.StatusBar1->height());
  }
}

TEST(MainWindowLayout, IdleAfterStartUp) {
  // The order is deliberately not alphabetical: ttyACM0 would come first if the box sorted its
  // items, so the check on the current text also shows that the source's order is kept.
  TRig rig(false, {}, {"/dev/ttyUSB1", "/dev/ttyACM0"});
  app::TfrmMain& m = rig.Main();
  EXPECT_EQ(m.windowTitle(), "SDCARD Firmware Update V2014-05-28");
  EXPECT_EQ(m.Label1->text(), "Comport:");
  // The buttons' access letters act with Alt (window/keys.h).
  EXPECT_EQ(m.btnProg->text(), "&Update");
  EXPECT_EQ(m.btnFile->text(), "&File");
  EXPECT_EQ(m.btnClose->text(), "&Close");
  EXPECT_EQ(m.btnCancel->text(), "Ca&ncel");
  // The captions read as before; '&' only marks the Alt letter.
  EXPECT_EQ(m.menInfo->title(), "&Info");
  EXPECT_EQ(m.menInfoFirmware->text(), "&Firmware");
  EXPECT_EQ(m.menInfoFile->text(), "File &version");
  EXPECT_EQ(m.menHelp->title(), "&Help");
  // Cancel takes exactly the place of Close, so only one of them may show at a time; while idle it
  // is Close.
  EXPECT_EQ(m.btnCancel->geometry(), m.btnClose->geometry());
  EXPECT_TRUE(m.btnProg->isEnabled());
  // The window is not shown in this test, so isVisible would be false for every child. isHidden
  // tells whether the button itself was hidden.
  EXPECT_FALSE(m.btnClose->isHidden());
  EXPECT_TRUE(m.btnCancel->isHidden());
  EXPECT_FALSE(m.Running());
  EXPECT_EQ(m.cbxPort->count(), 2);
  EXPECT_EQ(m.cbxPort->currentText(), "/dev/ttyUSB1");  // the first item is selected
  EXPECT_EQ(m.StatusText->text(), "");
  EXPECT_TRUE(m.Context().Settings.CheckClass);
  EXPECT_FALSE(m.Context().Settings.ClearsMeasurements);
}

TEST(MainWindowLayout, StatusStartsWithFForClearingOption) {
  // The option sets ClearsMeasurements, and the mark has to be in sight before any run has
  // started.
  TRig rig(false, {"mf:+"});
  EXPECT_EQ(rig.Main().StatusText->text(), "F");
  EXPECT_EQ(rig.Main().StatusBar1->toolTip(), "F");
}

TEST(MainWindowLayout, NoPortsLeavesTheBoxEmpty) {
  // The empty list has to be passed explicitly, because the rig otherwise offers /dev/ttyUSB0.
  TRig rig(false, {}, {});
  EXPECT_EQ(rig.Main().cbxPort->count(), 0);
  EXPECT_EQ(rig.Main().cbxPort->currentText(), "");
}

TEST(MainWindowLayout, LongPathsAreCutInTheMiddle) {
  // 25 + 80 + 16 characters make a path of 121, and the status sentence around it brings that to
  // 144.
  const QString port = "/run/user/1000/tarvo-sim/" + QString(80, 'a') + "/tarvo-sim-12345";
  TRig rig(false, {}, {port});
  app::TfrmMain& m = rig.Main();
  m.show();
  const QString status = "Start at serial port \"" + port + "\"";
  m.SetStatus(status);
  // The table copies the texts as it is built, so the long status must be set before it, and the
  // short status set at the end does not alter the cases.
  struct Case {
    const char* name;
    QString full, shown, toolTip;
  } cases[] = {
      {"status bar", m.StatusText->text(), m.StatusText->ShownText(), m.StatusBar1->toolTip()},
      {"port box", m.cbxPort->currentText(), m.PortText->ShownText(), m.cbxPort->toolTip()},
  };
  EXPECT_EQ(cases[0].full, status);
  EXPECT_EQ(cases[1].full, port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both ends stay readable: where the path starts and the port's name.
    EXPECT_TRUE(c.shown.contains(QChar(0x2026))) << c.shown.toStdString();
    // For the port box the ten characters are "/run/user/" at the front and "-sim-12345" at the
    // end. For the status bar the closing quote counts as one of the last ten.
    EXPECT_TRUE(c.shown.startsWith(c.full.left(10))) << c.shown.toStdString();
    EXPECT_TRUE(c.shown.endsWith(c.full.right(10))) << c.shown.toStdString();
    // The ellipsis is itself one character, so the shown text is shorter only if at least two
    // characters gave way to it.
    EXPECT_LT(c.shown.size(), c.full.size());
    EXPECT_EQ(c.toolTip, c.full);
  }
  // A short text shows whole.
  m.SetStatus("Progress 5%");
  EXPECT_EQ(m.StatusText->ShownText(), "Progress 5%");
}

TEST(MainWindowLayout, ProgramIconFromThePackagedSvg) {
  TRig rig(false);
  // The test's main sets no icon, so the rig has to exist before the application is asked for one.
  const QIcon icon = QApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
  EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
}

}  // namespace
