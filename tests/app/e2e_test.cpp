// The window program's update against the simulated logger over a pty, with
// the real worker and the real serial port.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "session/history.h"
#include "engine/sd_comm_thread.h"
#include "fakes.h"

namespace {

using namespace std::chrono_literals;

TEST(WindowEndToEnd, UpdateAgainstTheSimulator) {
  QTemporaryDir dir;
  // The window appends to the default history: one of this test's own.
  qputenv("XDG_STATE_HOME", dir.filePath("state").toLocal8Bit());
  const std::string history = session::DefaultHistoryPath();
  const QString link = dir.filePath("port");
  QProcess sim;
  sim.setProcessChannelMode(QProcess::ForwardedChannels);
  sim.start(TARVO_SIM, {"--link", link});
  ASSERT_TRUE(sim.waitForStarted());
  ASSERT_TRUE(apptest::WaitFor([&] { return QFileInfo::exists(link); }));

  apptest::TFakeDialogs dialogs;
  apptest::TFakePorts ports;
  ports.ports = {link};
  app::TStartup s;
  s.isInternal = [] { return true; };
  s.ports = &ports;
  s.dialogs = &dialogs;
  s.workerClass = engine::TSDCommThread::Class();
  app::TAppWindows windows(s);
  app::TfrmMain& m = *windows.frmMain;

  m.btnProg->click();
  ASSERT_TRUE(m.Running());
  ASSERT_TRUE(apptest::WaitFor([&] { return !m.Running(); }, 180s));

  const QString done = "Update SD CARD V2.10 succesfully completed.";
  const QStringList report = windows.frmProtocol->Lines();
  ASSERT_FALSE(report.isEmpty());
  EXPECT_TRUE(report.back().endsWith(" -> " + done)) << report.back().toStdString();
  EXPECT_EQ(m.StatusText->text(), done);
  ASSERT_EQ(dialogs.Of("info").size(), 1u);
  EXPECT_EQ(dialogs.Of("info")[0].text, done);
  EXPECT_TRUE(dialogs.Of("beep").empty());
  EXPECT_EQ(m.ProgressBar1->value(), 100);

  // The session is in the history, one whole line, as the command line writes it.
  const auto read = session::ReadHistory(history, 0);
  ASSERT_EQ(read.entries.size(), 1u) << history;
  EXPECT_EQ(read.skipped, 0u);
  EXPECT_EQ(read.entries[0]["port"], link.toStdString());
  EXPECT_EQ(read.entries[0]["exitStatus"], 0);
  EXPECT_EQ(read.entries[0]["image"]["index"], 2);
  EXPECT_EQ(read.entries[0]["logger"]["class"], 26117);

  sim.terminate();
  sim.waitForFinished();
}

}  // namespace
