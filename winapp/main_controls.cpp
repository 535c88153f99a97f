// The main window's controls: creation, the layout by mode and DPI.
#include <windows.h>
#include <commctrl.h>

#include "winapp/dpi.h"
#include "winapp/main_window.h"
#include "winapp/wide_text.h"
#include "winapp/control_ids.h"
#include "window/keys.h"
#include "window/texts.h"

namespace winapp {
namespace {

// Design geometry at 120 dpi.
constexpr int kDesignDpi = 120;
constexpr int kPanelWidth = 444;
constexpr int kPanelHeight = 161;
constexpr int kFileGap = 8;  // between Update and File, not scaled
constexpr int kDropDownHeight = 200;

HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, DWORD exStyle = 0) {
  return CreateWindowExW(exStyle, cls, text, WS_CHILD | style, 0, 0, 10, 10, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

void TMainWindow::CreateControls() {
  bevel_ = Child(hwnd_, L"STATIC", L"", WS_VISIBLE | SS_ETCHEDHORZ, kIdBevel);
  // The mnemonic of the label moves the focus to the port box after it.
  label_ = Child(hwnd_, L"STATIC", L"Com&port:", WS_VISIBLE, kIdLabel);
  port_ = Child(hwnd_, WC_COMBOBOXW, L"", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, kIdPort);
  progressBar_ = Child(hwnd_, PROGRESS_CLASSW, L"", WS_VISIBLE, kIdProgress);
  SendMessageW(progressBar_, PBM_SETRANGE32, 0, 100);
  // The access letters act with Alt only: the main window drops plain
  // letters before the dialog manager sees them (window/keys.h).
  update_ = Child(hwnd_, L"BUTTON", Wide(window::kButtonUpdate).c_str(), WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                  kIdUpdate);
  file_ = Child(hwnd_, L"BUTTON", Wide(window::kButtonFile).c_str(), WS_TABSTOP | BS_PUSHBUTTON, kIdFile);
  close_ = Child(hwnd_, L"BUTTON", Wide(window::kButtonClose).c_str(), WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                 kIdClose);
  // No tab stop: a stray Tab and Space would stop the run; a click or Alt+N.
  cancel_ = Child(hwnd_, L"BUTTON", Wide(window::kButtonCancel).c_str(), BS_PUSHBUTTON, kIdCancel);
  status_ = Child(hwnd_, STATUSCLASSNAMEW, L"", WS_VISIBLE, kIdStatus);
  int parts[] = {-1};
  SendMessageW(status_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));

  // The status bar's hint: its whole text as a tool tip.
  tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(status_);
  tool.lpszText = const_cast<wchar_t*>(L"");
  SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));

  menu_ = CreateMenu();
  infoMenu_ = CreatePopupMenu();
  AppendMenuW(infoMenu_, MF_STRING, kIdMenuFirmware, Wide(window::kMenuFirmware).c_str());
  AppendMenuW(infoMenu_, MF_STRING, kIdMenuFileVersion, Wide(window::kMenuFileVersion).c_str());
  AppendMenuW(infoMenu_, MF_STRING, kIdMenuLogger, Wide(window::kMenuLogger).c_str());
  HMENU help = CreatePopupMenu();
  AppendMenuW(help, MF_STRING, kIdMenuAbout, Wide(window::kMenuAbout).c_str());
  AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(infoMenu_), Wide(window::kMenuInfo).c_str());
  AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(help), Wide(window::kMenuHelp).c_str());
  SetMenu(hwnd_, menu_);
}

void TMainWindow::ApplyFont() {
  HFONT old = font_;
  font_ = MessageFont(dpi_);
  for (HWND w : {label_, port_, update_, file_, close_, cancel_, status_, tip_})
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  if (old) DeleteObject(old);
}

void TMainWindow::Layout() {
  const auto s = [this](int v) { return Scaled(v, dpi_, kDesignDpi); };
  const auto place = [](HWND w, int x, int y, int cx, int cy) { MoveWindow(w, x, y, cx, cy, TRUE); };
  place(bevel_, 0, 0, s(kPanelWidth), 2);
  place(label_, s(16), s(18), s(78), s(20));
  place(port_, s(96), s(14), s(329), s(24) + s(kDropDownHeight));
  place(progressBar_, s(16), s(57), s(409), s(33));
  const int closeWidth = s(139);
  const bool withFile = control_->Context().Settings.InternalLevel >= 2;
  if (withFile) {
    place(update_, s(50), s(107), closeWidth / 2, s(41));
    place(file_, s(50) + closeWidth / 2 + kFileGap, s(107), closeWidth / 2, s(41));
  } else {
    place(update_, s(50), s(107), closeWidth, s(41));
  }
  ShowWindow(file_, withFile ? SW_SHOWNA : SW_HIDE);
  place(close_, s(250), s(107), closeWidth, s(41));
  place(cancel_, s(250), s(107), closeWidth, s(41));
  SendMessageW(tip_, TTM_SETMAXTIPWIDTH, 0, s(500));

  // The client area holds exactly the panel and the status bar.
  SendMessageW(status_, WM_SIZE, 0, 0);
  RECT bar{};
  GetWindowRect(status_, &bar);
  RECT client{0, 0, s(kPanelWidth), s(kPanelHeight) + (bar.bottom - bar.top)};
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
  RECT outer = OuterRect(client, style, exStyle, true, dpi_);
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A menu bar that wraps takes room from the panel: grow by what is missing.
  RECT got{};
  GetClientRect(hwnd_, &got);
  if (got.bottom < client.bottom) {
    GetWindowRect(hwnd_, &outer);
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top + client.bottom - got.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  SendMessageW(status_, WM_SIZE, 0, 0);
}

}  // namespace winapp
