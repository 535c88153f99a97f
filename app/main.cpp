// Program entry of sdcard_up_date. Hooks for scripts: app/script_hooks.h.
#include <QApplication>
#include <iostream>
#include <string>

#include "app/app_windows.h"
#include "app/program_info.h"
#include "app/script_hooks.h"
#include "app/signal_stop.h"
#include "engine/process_guard.h"
#include "engine/sd_comm_thread.h"

int main(int argc, char* argv[]) {
  // A closed standard descriptor must not become the serial port.
  engine::GuardStandardDescriptors();
  // Early, so that a signal during start-up is kept for the event loop; from
  // here on a lost terminal or a closed pipe cannot end a write.
  const int cancelSignals = engine::InstallCancelSignalDescriptor();
  // Before QApplication: these need no display.
  if (auto status = app::AnswerInfoRequest(argc, argv, std::cout)) return *status;
  QApplication application(argc, argv);

  app::TStartup startup;
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i < args.size(); ++i) startup.args.push_back(args[i].toLocal8Bit().toStdString());
  startup.workerClass = engine::TSDCommThread::Class();
  startup.watchPorts = true;

  app::TAppWindows windows(startup);
  windows.frmMain->show();
  app::InstallScriptHooks(windows, args);
  app::InstallSignalStop(*windows.frmMain, cancelSignals);
  const int status = QApplication::exec();
  // A run the program's end cut short gives its exit status, as in the history.
  return status != 0 ? status : windows.frmMain->ExitStatus();
}
