// The port list: USB filter, simulator links, refill and drop-down rules.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "app/port_watcher.h"
#include "app/posix/port_list_posix.h"
#include "engine/posix/port_monitor.h"
#include "fakes.h"
#include "tests/support/pty_holder.h"

namespace {

using apptest::TRig;

TEST(PortList, KeepsUsbTtysInEnumerationOrder) {
  const std::vector<app::TTtyDevice> devices{
      {"/dev/ttyUSB1", true}, {"/dev/ttyS0", false}, {"/dev/ttyACM0", true},
      {"/dev/tty1", false},   {"", true},           {"/dev/ttyUSB1", true},
  };
  EXPECT_EQ(app::KeepUsbPorts(devices), (QStringList{"/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyUSB1"}));
  EXPECT_TRUE(app::KeepUsbPorts({}).isEmpty());
}

TEST(PortList, PortChangeIsATtyArrivingOrGoing) {
  struct Case {
    const char* action;
    const char* subsystem;
    bool expected;
  } cases[] = {
      {"add", "tty", true},     {"remove", "tty", true}, {"change", "tty", false},
      {"bind", "tty", false},   {"add", "block", false}, {"remove", "usb", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::IsPortChange(c.action, c.subsystem), c.expected) << c.action << c.subsystem;
}

TEST(PortList, SimulatorLinksWithLiveTargets) {
  QTemporaryDir dir;
  // A simulator's pty; the list offers links of running simulators to their ptys only.
  testsupport::TPtyHolder sim("tarvo-sim");
  testsupport::TPtyHolder sim2("tarvo-sim");
  testsupport::TPtyHolder killed("tarvo-sim");
  killed.Kill();
  const QString target = QString::fromStdString(sim.SlavePath());
  const QString a = QString("tarvo-sim-%1").arg(sim.Pid());
  const QString b = QString("tarvo-sim-%1-2").arg(sim2.Pid());
  QDir d(dir.path());
  ASSERT_TRUE(d.mkdir("sims"));
  const QString sims = dir.filePath("sims");
  ASSERT_TRUE(QFile::setPermissions(sims, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  ASSERT_TRUE(QFile::link(QString::fromStdString(sim2.SlavePath()), sims + "/" + b));
  ASSERT_TRUE(QFile::link(target, sims + "/" + a));
  ASSERT_TRUE(QFile::link(dir.filePath("gone"), sims + "/dead-port"));  // simulator ended
  // Killed: its pty now belongs to a terminal.
  ASSERT_TRUE(QFile::link(QString::fromStdString(killed.SlavePath()),
                          sims + QString("/tarvo-sim-%1").arg(killed.Pid())));
  QFile plain(sims + "/notes");
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  QStringList both{sims + "/" + a, sims + "/" + b};
  both.sort();
  EXPECT_EQ(app::SimPorts(sims), both);
  EXPECT_TRUE(app::SimPorts(dir.filePath("missing")).isEmpty());
}

TEST(PortList, SimulatorFolderFollowsTheRuntimeDir) {
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", "/run/user/1234");
  EXPECT_EQ(app::SimPortDir(), "/run/user/1234/tarvo-sim");
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_TRUE(app::SimPortDir().startsWith("/tmp/tarvo-sim-"));
  if (!saved.isEmpty()) qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(PortList, DeviceChangedRefillsAndShowsTheList) {
  struct Case {
    const char* name;
    bool active;
    bool running;
    bool popupOpen;
    bool popupAfter;
    const char* over = "";  // "box" or "menu" of ours open over the main window
    // "box": the port box has the keyboard; "typed": the operator typed in
    // it a moment ago, then went on to Update.
    const char* keys = "";
  } cases[] = {
      {"active and idle: list opens", true, false, false, true},
      {"already open: closes and opens again", true, false, true, true},
      {"another program active: stays closed", false, false, false, false},
      {"during a run: stays closed", true, true, false, false},
      // The drop-down would take the keys meant for the box or menu.
      {"a box open: stays closed", true, false, false, false, "box"},
      {"a menu open: stays closed", true, false, false, false, "menu"},
      // ... or the rest of a port name being typed, and Return would put
      // the list's port in the box instead.
      {"the port box has the keyboard: stays closed", true, false, false, false, "", "box"},
      {"typed a moment ago: stays closed", true, false, false, false, "", "typed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRig rig(true, {}, {"/dev/ttyUSB0", "/dev/ttyUSB1"});
    rig.runs.scripts = {apptest::TScript{{{0, 0, true}}, 0}};
    app::TfrmMain& m = rig.Main();
    m.show();
    ASSERT_TRUE(apptest::WaitFor([&] { return m.isVisible(); }));
    m.IsApplicationActive = [&] { return c.active; };
    // The list opens only over the main window as the active window.
    m.activateWindow();
    ASSERT_TRUE(apptest::WaitFor([&] { return m.isActiveWindow(); }));
    m.cbxPort->setEditText("/dev/typed");
    m.btnProg->setFocus();
    if (c.keys == std::string("typed")) {
      m.PortText->setFocus();
      m.PortText->selectAll();
      QTest::keyClicks(m.PortText, "/dev/typed");
      m.btnProg->setFocus();
    }
    if (c.keys == std::string("box")) {
      m.PortText->setFocus();
      m.PortText->setCursorPosition(4);  // in the middle of a word
    }
    if (c.running) m.btnProg->click();
    if (c.popupOpen) {
      m.cbxPort->showPopup();
      ASSERT_TRUE(m.cbxPort->view()->isVisible());
    }
    QMessageBox box(QMessageBox::Question, "Confirm", "Do you really continue ?", QMessageBox::Yes, &m);
    if (c.over == std::string("box")) {
      box.open();
      ASSERT_TRUE(apptest::WaitFor([&] { return QApplication::activeModalWidget() == &box; }));
    }
    if (c.over == std::string("menu")) {
      m.menInfo->popup(m.mapToGlobal(QPoint(0, 0)));
      ASSERT_TRUE(apptest::WaitFor([&] { return QApplication::activePopupWidget() == m.menInfo; }));
    }
    rig.ports.ports = {"/dev/ttyACM0", "/dev/ttyUSB1", "/tmp/sim/port"};
    m.DeviceChanged();
    m.menInfo->close();
    box.close();
    QStringList items;
    for (int i = 0; i < m.cbxPort->count(); ++i) items << m.cbxPort->itemText(i);
    EXPECT_EQ(items, rig.ports.ports);
    EXPECT_EQ(m.cbxPort->currentText(), "/dev/typed");  // the text field keeps its content
    EXPECT_EQ(m.cbxPort->currentIndex(), -1);           // no item selected anew
    if (c.keys == std::string("box")) {
      EXPECT_EQ(m.PortText->cursorPosition(), 4);  // nor the place in it
    }
    EXPECT_EQ(m.cbxPort->view()->isVisible(), c.popupAfter);
    m.cbxPort->hidePopup();
    if (c.running) {
      m.btnCancel->click();
      ASSERT_TRUE(rig.WaitIdle());
    }
  }
}

// The window's list follows the simulators: one that starts, and one killed
// with SIGKILL, whose link stays behind and whose folder sees no change.
TEST(PortList, WatcherSeesASimulatorComeAndGo) {
  QTemporaryDir runtime;
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  const QString folder = runtime.filePath("tarvo-sim");
  ASSERT_TRUE(QDir(runtime.path()).mkdir("tarvo-sim"));
  ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  {
    app::TPortWatcher watcher;
    int changes = 0;
    QObject::connect(&watcher, &app::TPortWatcher::PortsChanged, [&changes] { ++changes; });
    auto waitFor = [&changes](int n) {
      for (int i = 0; i < 1000 && changes < n; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(10000);
      }
      return changes;
    };
    testsupport::TPtyHolder sim("tarvo-sim");
    ASSERT_TRUE(QFile::link(QString::fromStdString(sim.SlavePath()), folder + QString("/tarvo-sim-%1").arg(sim.Pid())));
    EXPECT_EQ(waitFor(1), 1);
    sim.Kill();
    EXPECT_EQ(waitFor(2), 2);
  }
  qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(PortList, SystemSourcesDoNotCrash) {
  // Whatever this machine has: the real enumeration and the watcher start and stop.
  app::TSystemPortSource source;
  const QStringList ports = source.Ports();
  for (const QString& p : ports) EXPECT_FALSE(p.isEmpty());
  app::TPortWatcher watcher;
  QCoreApplication::processEvents();
}

}  // namespace
