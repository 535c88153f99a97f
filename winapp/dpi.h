#pragma once
// Per-monitor DPI: the scale of each window, sizes given at a design DPI,
// and the message font at a window's DPI. The calls of Windows 10 are looked
// up at run time; older systems get the system DPI.
#include <windows.h>

namespace winapp {

void BecomeDpiAware();
UINT WindowDpi(HWND window);
// `value` given at `designDpi`, at `dpi`.
inline int Scaled(int value, UINT dpi, int designDpi) { return MulDiv(value, static_cast<int>(dpi), designDpi); }
// The outer size of a window whose client area is `client`.
RECT OuterRect(RECT client, DWORD style, DWORD exStyle, bool menu, UINT dpi);
// The system's message font at `dpi`; the caller deletes it.
HFONT MessageFont(UINT dpi);
// The work area of the monitor a window is on (or nearest to).
RECT WorkArea(HWND window);
RECT WorkAreaAt(const RECT& place);

}  // namespace winapp
