#pragma once
// Ctrl-C and a termination request end the window program the way a close
// the operator confirmed does: the run is cancelled, the program ends once
// the worker has ended (exit status 0, port closed). Hang-up and a closed
// pipe are ignored (engine::InstallCancelSignalDescriptor).

namespace app {

class TfrmMain;

// Watches `descriptor` (from engine::InstallCancelSignalDescriptor; -1:
// nothing to watch) in the event loop of `main`.
void InstallSignalStop(TfrmMain& main, int descriptor);

}  // namespace app
