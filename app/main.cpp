// Program entry of sdcard_up_date.
//
// Hooks for scripted screenshots (not for operators):
//   --start              press Update once the window is up
//   --screenshot FILE    grab the screen into FILE after --delay MS (default 3000), then quit
//   --quit-when-idle     quit as soon as the main window is shown and idle (start-up timing)
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/app_windows.h"
#include "app/program_info.h"
#include "engine/reactions.h"
#include "engine/sd_comm_thread.h"

namespace {

struct THooks {
  bool start = false;
  bool quitWhenIdle = false;
  QString screenshot;
  int delayMs = 3000;
};

THooks ReadHooks(const QStringList& args) {
  THooks h;
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--start") h.start = true;
    if (args[i] == "--quit-when-idle") h.quitWhenIdle = true;
    if (args[i] == "--screenshot" && i + 1 < args.size()) h.screenshot = args[i + 1];
    if (args[i] == "--delay" && i + 1 < args.size()) h.delayMs = args[i + 1].toInt();
  }
  return h;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before QApplication: these need no display.
  if (auto status = app::AnswerInfoRequest(argc, argv, std::cout)) return *status;
  QApplication application(argc, argv);
  QGuiApplication::setApplicationDisplayName(engine::kAppTitle);

  app::TStartup startup;
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i < args.size(); ++i) startup.args.push_back(args[i].toLocal8Bit().toStdString());
  startup.workerClass = engine::TSDCommThread::Class();
  startup.watchPorts = true;

  app::TAppWindows windows(startup);
  windows.frmMain->show();

  const THooks hooks = ReadHooks(args);
  if (hooks.start) QTimer::singleShot(200, windows.frmMain.get(), [&] { windows.frmMain->btnProg->click(); });
  if (!hooks.screenshot.isEmpty()) {
    QTimer::singleShot(hooks.delayMs, windows.frmMain.get(), [&] {
      const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
      if (!shot.save(hooks.screenshot))
        std::fprintf(stderr, "cannot save %s\n", qPrintable(hooks.screenshot));
      windows.frmMain->QuitNow();
    });
  }
  // A zero timer fires once the loop has worked off everything queued by
  // start-up, the first paint of the shown window included.
  if (hooks.quitWhenIdle) QTimer::singleShot(0, windows.frmMain.get(), [&] { windows.frmMain->QuitNow(); });
  return QApplication::exec();
}
