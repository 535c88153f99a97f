// The window program's update against the simulated logger over a pty, with
// the real worker and the real serial port.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "session/history.h"
#include "engine/failures.h"
#include "engine/incomplete_firmware.h"
#include "engine/sd_comm_thread.h"
#include "fakes.h"

namespace {

using namespace std::chrono_literals;

// A simulated logger on a pty linked in `dir`, stopped with the test.
class TSim {
 public:
  TSim(const QTemporaryDir& dir, const QString& name, const QStringList& args) : link_(dir.filePath(name)) {
    sim_.setProcessChannelMode(QProcess::ForwardedChannels);
    sim_.start(TARVO_SIM, QStringList{"--link", link_} + args);
  }
  ~TSim() {
    sim_.terminate();
    sim_.waitForFinished();
  }
  bool Ready() { return sim_.waitForStarted() && apptest::WaitFor([&] { return QFileInfo::exists(link_); }); }
  const QString& Link() const { return link_; }

 private:
  QString link_;
  QProcess sim_;
};

// A history's runs as their end lines, oldest first, and the run ids with a
// begun line: written before programming (incomplete, exit status 50), once,
// ahead of its run's end; every run that ended incomplete had one.
struct THistoryRuns {
  std::vector<nlohmann::json> ended;
  std::set<std::string> begun;
};

THistoryRuns RunsOf(const std::string& path) {
  const auto read = session::ReadHistory(path, 0);
  EXPECT_EQ(read.skipped, 0u) << path;
  THistoryRuns runs;
  std::set<std::string> ended;
  for (const nlohmann::json& e : read.entries) {
    const std::string id = e["runId"].get<std::string>();
    if (e["entry"] == "begun") {
      EXPECT_TRUE(runs.begun.insert(id).second && !ended.count(id)) << "a begun line out of place: " << e.dump();
      EXPECT_EQ(e["firmwareIncomplete"], true) << e.dump();
      EXPECT_EQ(e["exitStatus"], engine::kExitFirmwareIncomplete) << e.dump();
      continue;
    }
    EXPECT_EQ(e["entry"], "ended") << e.dump();
    EXPECT_TRUE(ended.insert(id).second) << "a run ended twice: " << e.dump();
    if (e["firmwareIncomplete"] == true) {
      EXPECT_TRUE(runs.begun.count(id)) << "no begun line: " << e.dump();
    }
    runs.ended.push_back(e);
  }
  return runs;
}

// The window program with fake boxes, the real worker, and a history of the test's own.
struct TWindowRig {
  QTemporaryDir dir;
  apptest::TFakeDialogs dialogs;
  apptest::TFakePorts ports;
  std::unique_ptr<app::TAppWindows> windows;
  std::string history;

  TWindowRig() {
    qputenv("XDG_STATE_HOME", dir.filePath("state").toLocal8Bit());
    history = session::DefaultHistoryPath();
  }
  app::TfrmMain& Open(const QStringList& links) {
    ports.ports = links;
    app::TStartup s;
    s.isInternal = [] { return true; };
    s.ports = &ports;
    s.dialogs = &dialogs;
    s.workerClass = engine::TSDCommThread::Class();
    windows = std::make_unique<app::TAppWindows>(s);
    return *windows->frmMain;
  }
  // The report lines from the last start on, without their time stamps.
  QStringList LastSession() const {
    QStringList lines;
    for (const QString& line : windows->frmProtocol->Lines()) {
      const QString text = line.section(" -> ", 1);
      if (text.startsWith("Start at serial port")) lines.clear();
      lines << text;
    }
    return lines;
  }
};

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

  // The session is in the history, whole lines, as the command line writes it:
  // written ahead of programming, then its end.
  const THistoryRuns runs = RunsOf(history);
  ASSERT_EQ(runs.ended.size(), 1u) << history;
  EXPECT_EQ(runs.ended[0]["port"], link.toStdString());
  EXPECT_EQ(runs.ended[0]["exitStatus"], 0);
  EXPECT_EQ(runs.ended[0]["firmwareIncomplete"], false);
  EXPECT_EQ(runs.ended[0]["image"]["index"], 2);
  EXPECT_EQ(runs.ended[0]["logger"]["class"], 26117);
  EXPECT_EQ(runs.begun, std::set<std::string>{runs.ended[0]["runId"].get<std::string>()});

  sim.terminate();
  sim.waitForFinished();
}

// Info > Logger... identifies the logger through the session of --info:
// its box names logger, controller and the image an update would write;
// nothing is programmed and nothing goes into the history.
TEST(WindowEndToEnd, InfoLoggerIdentifiesWithoutProgramming) {
  TWindowRig rig;
  TSim sim(rig.dir, "logger", {"--baud", "115200"});
  ASSERT_TRUE(sim.Ready());
  app::TfrmMain& m = rig.Open({sim.Link()});
  m.menInfoLogger->trigger();
  ASSERT_TRUE(m.Running());
  EXPECT_FALSE(m.menInfoLogger->isEnabled());  // nothing else while a run is under way
  ASSERT_TRUE(apptest::WaitFor([&] { return !m.Running(); }, 60s));
  const auto boxes = rig.dialogs.Of("info");
  ASSERT_EQ(boxes.size(), 1u);
  const QString text = boxes[0].text;
  EXPECT_TRUE(text.startsWith("Identification complete; nothing was programmed.\n\n")) << text.toStdString();
  for (const char* part : {"Logger:      class 26117 [", "Controller:  platform 11 [", "print 17 [",
                           "Image:       built-in image 2, version 2.10", "Up to date:  yes"})
    EXPECT_TRUE(text.contains(part)) << part << "\n" << text.toStdString();
  EXPECT_EQ(m.ProgressBar1->value(), 0);
  EXPECT_TRUE(m.menInfoLogger->isEnabled());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(rig.history)));
}

// The logger unplugged mid-write: the failure box itself says what to do
// now, not only its details and the report.
TEST(WindowEndToEnd, UnplugMidWriteShowsTheAdviceInTheBox) {
  TWindowRig rig;
  TSim sim(rig.dir, "unplugged", {"--baud", "115200", "--unplug-after", "300"});
  ASSERT_TRUE(sim.Ready());
  app::TfrmMain& m = rig.Open({sim.Link()});
  m.btnProg->click();
  ASSERT_TRUE(apptest::WaitFor([&] { return !m.Running() && !rig.dialogs.Of("info").empty(); }, 120s));
  const auto boxes = rig.dialogs.Of("info");
  ASSERT_EQ(boxes.size(), 1u) << boxes.back().text.toStdString();
  EXPECT_EQ(boxes[0].advice, QString(engine::kIncompleteFirmwareText)) << boxes[0].text.toStdString();
  EXPECT_GT(m.ProgressBar1->value(), 0);
}

// The advice belongs to the session whose begin-programming request was
// accepted: a cancelled write says it; the next session, on another logger,
// does not, neither in its report, nor in its box, nor in the history.
TEST(WindowEndToEnd, CancelledWriteThenAnotherLoggerWithoutAdvice) {
  TWindowRig rig;
  TSim writing(rig.dir, "writing", {"--baud", "38400"});
  TSim unknown(rig.dir, "unknown", {"--class", "26114"});
  ASSERT_TRUE(writing.Ready() && unknown.Ready());
  app::TfrmMain& m = rig.Open({writing.Link(), unknown.Link()});
  const QString advice = engine::kIncompleteFirmwareText;

  m.cbxPort->setEditText(writing.Link());
  m.btnProg->click();
  ASSERT_TRUE(apptest::WaitFor([&] { return m.ProgressBar1->value() >= 2; }, 60s));
  m.btnCancelClick();
  ASSERT_TRUE(apptest::WaitFor([&] { return !m.Running(); }, 30s));
  ASSERT_EQ(rig.dialogs.Of("info").size(), 1u);
  EXPECT_EQ(rig.dialogs.Of("info")[0].text, "Process cancelled!");
  EXPECT_TRUE(rig.dialogs.Of("info")[0].details.contains(advice));
  EXPECT_TRUE(rig.LastSession().contains(advice));

  m.cbxPort->setEditText(unknown.Link());
  m.btnProg->click();
  ASSERT_TRUE(apptest::WaitFor([&] { return !m.Running(); }, 60s));
  ASSERT_EQ(rig.dialogs.Of("info").size(), 2u);
  EXPECT_EQ(rig.dialogs.Of("info")[1].text, "Aborted because no update is available for this TARVO!");
  EXPECT_FALSE(rig.dialogs.Of("info")[1].details.contains(advice));
  EXPECT_FALSE(rig.LastSession().contains(advice)) << rig.LastSession().join('\n').toStdString();

  // The cancelled write ends incomplete (exit status 50, its code kept); the
  // other logger is no business of it.
  const THistoryRuns runs = RunsOf(rig.history);
  ASSERT_EQ(runs.ended.size(), 2u);
  EXPECT_EQ(runs.ended[0]["resultCode"], 20);
  EXPECT_EQ(runs.ended[0]["exitStatus"], engine::kExitFirmwareIncomplete);
  EXPECT_EQ(runs.ended[0]["firmwareIncomplete"], true);
  EXPECT_EQ(runs.ended[1]["resultCode"], 40);
  EXPECT_EQ(runs.ended[1]["exitStatus"], 40);
  EXPECT_EQ(runs.ended[1]["firmwareIncomplete"], false);
  EXPECT_EQ(runs.begun, std::set<std::string>{runs.ended[0]["runId"].get<std::string>()});
}

// Unplugged mid-write: the failed port operation and the system's reason go
// to the box's details, the report and the history; the box text stays.
TEST(WindowEndToEnd, UnplugMidWriteNamesTheFailedOperation) {
  TWindowRig rig;
  TSim sim(rig.dir, "port", {"--unplug-after", "40"});
  ASSERT_TRUE(sim.Ready());
  app::TfrmMain& m = rig.Open({sim.Link()});
  m.cbxPort->setEditText(sim.Link());
  m.btnProg->click();
  ASSERT_TRUE(apptest::WaitFor([&] { return !m.Running(); }, 60s));

  const THistoryRuns runs = RunsOf(rig.history);
  ASSERT_EQ(runs.ended.size(), 1u);
  const nlohmann::json& run = runs.ended[0];
  // On a busy machine a late reply may restart the run before the unplug:
  // the port is then found gone when it is opened again (10), and the open's
  // failure is the one named.
  const bool reopened = run["restarts"].get<int>() > 0 && run["resultCode"] == 10;
  if (!reopened) {
    // Mid-write: the firmware is incomplete, and the code is kept.
    EXPECT_EQ(run["resultCode"], 11);
    EXPECT_EQ(run["firmwareIncomplete"], true);
  }
  EXPECT_EQ(run["exitStatus"], run["firmwareIncomplete"] == true ? engine::kExitFirmwareIncomplete
                                                                 : run["resultCode"].get<int>());
  ASSERT_TRUE(run["portError"].is_string()) << run.dump();
  const QString portError = QString::fromStdString(run["portError"].get<std::string>());
  EXPECT_TRUE(QRegularExpression(reopened ? "^cannot open \\S.*" : "^(read|write|poll|tcflush|tcgetattr): \\S.*")
                  .match(portError)
                  .hasMatch())
      << portError.toStdString();

  ASSERT_EQ(rig.dialogs.Of("info").size(), 1u);
  if (!reopened) {
    EXPECT_EQ(rig.dialogs.Of("info")[0].text, "Aborted because error when reading/writing to serial port!");
  }
  EXPECT_TRUE(rig.dialogs.Of("info")[0].details.contains(portError));
  EXPECT_TRUE(rig.LastSession().contains("[error] " + portError)) << rig.LastSession().join('\n').toStdString();
}

}  // namespace
