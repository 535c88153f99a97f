// Program entry of sdcard_up_date.exe, the window program for Windows.
// Hooks for scripts (not for operators): --start, --echo-report,
// --quit-when-idle, --screenshot FILE.bmp [--delay MS | --at-progress P].
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "engine/sd_comm_thread.h"
#include "winapp/dpi.h"
#include "winapp/main_window.h"
#include "winapp/wide_text.h"

namespace {

winapp::TStart ReadStart() {
  winapp::TStart start;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv && i < argc; ++i) {
    const std::wstring a = argv[i];
    const bool hasValue = i + 1 < argc;
    winapp::THooks& h = start.hooks;
    if (a == L"--start") h.start = true;
    else if (a == L"--echo-report") h.echoReport = true;
    else if (a == L"--quit-when-idle") h.quitWhenIdle = true;
    else if (a == L"--screenshot" && hasValue) h.screenshot = argv[++i];
    else if (a == L"--delay" && hasValue) h.delayMs = _wtoi(argv[++i]);
    else if (a == L"--at-progress" && hasValue) h.atProgress = _wtoi(argv[++i]);
    else start.args.push_back(winapp::Utf8(a));  // "cc:-", "mf:+", "f:+"
  }
  LocalFree(argv);
  return start;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
  winapp::BecomeDpiAware();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS |
                                                     ICC_LISTVIEW_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  winapp::TStart start = ReadStart();
  start.workerClass = engine::TSDCommThread::Class();
  winapp::TMainWindow main(start);
  if (!main.Create(show)) {
    MessageBoxW(nullptr, L"The window cannot be created.", L"sdcard_up_date", MB_OK | MB_ICONERROR);
    return 1;
  }
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (main.PreTranslate(msg)) continue;
    // Tab, the arrow keys and the mnemonics in the main and the report window.
    const HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    if ((root == main.Handle() || root == main.ReportHandle()) && IsDialogMessageW(root, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
