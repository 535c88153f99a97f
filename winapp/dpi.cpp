#include "winapp/dpi.h"

namespace winapp {
namespace {

template <typename F>
F UserCall(const char* name) {
  // Looked up once: present on Windows 10 and later (and under Wine).
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

UINT SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96u;
}

}  // namespace

void BecomeDpiAware() {
  // The manifest asks for it; this covers a copy run without its manifest.
  using TSetContext = BOOL(WINAPI*)(HANDLE);
  if (const auto set = UserCall<TSetContext>("SetProcessDpiAwarenessContext")) {
    if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;  // per monitor, version 2
    if (GetLastError() == ERROR_ACCESS_DENIED) return;                     // already set by the manifest
  }
  using TSetAware = BOOL(WINAPI*)();
  if (const auto aware = UserCall<TSetAware>("SetProcessDPIAware")) aware();
}

UINT WindowDpi(HWND window) {
  using TGetDpi = UINT(WINAPI*)(HWND);
  static const auto get = UserCall<TGetDpi>("GetDpiForWindow");
  if (get && window) {
    const UINT dpi = get(window);
    if (dpi > 0) return dpi;
  }
  return SystemDpi();
}

RECT OuterRect(RECT client, DWORD style, DWORD exStyle, bool menu, UINT dpi) {
  using TAdjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = UserCall<TAdjust>("AdjustWindowRectExForDpi");
  if (!adjust || !adjust(&client, style, menu, exStyle, dpi)) AdjustWindowRectEx(&client, style, menu, exStyle);
  return client;
}

HFONT MessageFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  using TParamsForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const auto forDpi = UserCall<TParamsForDpi>("SystemParametersInfoForDpi");
  if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
    return CreateFontIndirectW(&metrics.lfMessageFont);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDpi()));
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

RECT WorkArea(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

RECT WorkAreaAt(const RECT& place) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromRect(&place, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

}  // namespace winapp
