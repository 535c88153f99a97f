#include "app/signal_stop.h"

#include <QSocketNotifier>

#include "app/main_window.h"
#include "engine/process_guard.h"

namespace app {

void InstallSignalStop(TfrmMain& main, int descriptor) {
  if (descriptor < 0) return;
  // The handler only wrote a byte; everything else happens here, in the loop.
  auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, &main);
  QObject::connect(notifier, &QSocketNotifier::activated, &main, [&main, descriptor] {
    if (engine::TakeCancelSignals(descriptor)) main.CloseConfirmed();
  });
}

}  // namespace app
