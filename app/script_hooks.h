#pragma once
// Hooks of the window program for scripts (screenshots, tests under a real
// X server, start-up timing); not for operators:
//   --start              press Update once the window is up
//   --echo-report        write every report line to standard output as well
//   --screenshot FILE    save the part of the screen that the program's
//                        windows cover, frames included, then quit; taken
//                        after --delay MS (default 3000) or, with
//                        --at-progress P, once the progress bar reaches P
//   --quit-when-idle     quit as soon as the main window is shown and idle
#include <QStringList>

namespace app {

struct TAppWindows;

void InstallScriptHooks(TAppWindows& windows, const QStringList& args);

}  // namespace app
