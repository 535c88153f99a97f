#include "app/script_hooks.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "app/app_windows.h"

namespace app {
namespace {

struct THooks {
  bool start = false;
  bool echoReport = false;
  bool quitWhenIdle = false;
  QString screenshot;
  int delayMs = 3000;
  int atProgress = -1;
};

THooks ReadHooks(const QStringList& args) {
  THooks h;
  for (int i = 1; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--start") h.start = true;
    if (args[i] == "--echo-report") h.echoReport = true;
    if (args[i] == "--quit-when-idle") h.quitWhenIdle = true;
    if (args[i] == "--screenshot" && hasValue) h.screenshot = args[i + 1];
    if (args[i] == "--delay" && hasValue) h.delayMs = args[i + 1].toInt();
    if (args[i] == "--at-progress" && hasValue) h.atProgress = args[i + 1].toInt();
  }
  return h;
}

// The screen area of every visible window of the program, frames included.
QRect WindowsArea() {
  QRect area;
  for (const QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isWindow()) area |= w->frameGeometry();
  return area;
}

void SaveShot(TAppWindows& windows, const QString& file) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = WindowsArea() & screen->geometry();
  const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  if (!shot.save(file)) std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
  // Ends as a confirmed close does, which also works with a box open.
  windows.frmMain->CloseConfirmed();
}

}  // namespace

void InstallScriptHooks(TAppWindows& windows, const QStringList& args) {
  const THooks hooks = ReadHooks(args);
  TfrmMain* main = windows.frmMain.get();
  if (hooks.echoReport)
    windows.frmProtocol->OnLine = [](const QString& line) {
      // A script reads this; a failed write must not disturb the program.
      std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
      std::fflush(stdout);
    };
  if (hooks.start) QTimer::singleShot(200, main, [main] { main->btnProg->click(); });
  if (!hooks.screenshot.isEmpty()) {
    const QString file = hooks.screenshot;
    if (hooks.atProgress >= 0) {
      auto* poll = new QTimer(main);
      QObject::connect(poll, &QTimer::timeout, main, [&windows, main, poll, file, at = hooks.atProgress] {
        if (main->ProgressBar1->value() < at) return;
        poll->stop();
        // Let the windows paint the new state first.
        QTimer::singleShot(300, main, [&windows, file] { SaveShot(windows, file); });
      });
      poll->start(20);
    } else {
      QTimer::singleShot(hooks.delayMs, main, [&windows, file] { SaveShot(windows, file); });
    }
  }
  // A zero timer fires once the loop has worked off everything queued by
  // start-up, the first paint of the shown window included.
  if (hooks.quitWhenIdle) QTimer::singleShot(0, main, [main] { main->QuitNow(); });
}

}  // namespace app
