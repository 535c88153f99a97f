/*
 * Keeps a running text log in a read-only edit control inside a window that is owned by the main
 * window and placed under it. Create has to succeed before lines are added; it makes the frame and
 * the edit control, sets the font and then the place. Proc handles the frame, while EditProc, a
 * subclass of the edit control, catches the context menu and the shortcuts. Saving is left to the
 * OnSave callback, which both the menu and Ctrl+S call when it is set.
 */
#include "winapp/report_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

#include "winapp/dpi.h"
#include "winapp/wide_text.h"

namespace winapp {
namespace {

constexpr wchar_t kClass[] = L"SdcardUpDateReport";
constexpr int kDesignHeight = 186;  // outer, at 96 dpi
constexpr int kDesignDpi = 96;
constexpr int kMinimumHeight = 80;  // a few lines in sight
constexpr UINT_PTR kEditSubclass = 1;
// Numbered from 1, because TrackPopupMenu returns 0 when the menu is dismissed without a choice.
constexpr int kMenuCopy = 1, kMenuSelectAll = 2, kMenuSave = 3;
// No system menu: the title bar has no close box; only the program ends it.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME;

RECT OuterOf(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

}  // namespace

// The window goes first, since its edit control uses the font until then; WM_SETFONT does not hand
// over ownership.
TReportWindow::~TReportWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
  if (font_) DeleteObject(font_);
}

bool TReportWindow::Create(HWND main, bool visible) {
  static const bool registered = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = Proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = kClass;
    return RegisterClassExW(&c) != 0;
  }();
  if (!registered) return false;
  // Owned by the main window: above it, minimised with it.
  hwnd_ = CreateWindowExW(0, kClass, L"Report", kStyle, 0, 0, 400, 200, main, nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd_) return false;
  edit_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                              ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_NOHIDESEL,
                          0, 0, 10, 10, hwnd_, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Zero raises the edit control's default text limit to its maximum, so that a long report is not
  // cut off.
  SendMessageW(edit_, EM_SETLIMITTEXT, 0, 0);
  // Both window procedures hold a raw pointer to this object, so it must not move or die before
  // the window.
  SetWindowSubclass(edit_, EditProc, kEditSubclass, reinterpret_cast<DWORD_PTR>(this));
  DpiChanged(WindowDpi(main));
  PlaceBelow(main);
  Clear();
  // Shown without activation, so the keyboard focus stays where it was.
  if (visible) ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
  return true;
}

// The edit control gets the new font before the old one is deleted, so it never holds a dead
// handle.
void TReportWindow::DpiChanged(UINT dpi) {
  HFONT old = font_;
  font_ = MessageFont(dpi);
  SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  if (old) DeleteObject(old);
}

// The line break goes before a line, not after it, so the text never ends in an empty line. Adding
// "A" and then "B" gives "A\r\nB": two lines, the last with index 1 and starting at character 3,
// where the caret ends up.
void TReportWindow::Add(const std::string& line) {
  const int length = GetWindowTextLengthW(edit_);
  const std::wstring text = (length > 0 ? L"\r\n" : L"") + Wide(line);
  // An empty selection at the end makes the replacement an append; a selection made by the user is
  // lost.
  SendMessageW(edit_, EM_SETSEL, length, length);
  SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  // The newest line in sight with its time stamp: caret at the start of the
  // last line, the view at the bottom and fully left.
  const LRESULT last = SendMessageW(edit_, EM_GETLINECOUNT, 0, 0) - 1;
  const LRESULT start = SendMessageW(edit_, EM_LINEINDEX, static_cast<WPARAM>(last), 0);
  SendMessageW(edit_, EM_SETSEL, static_cast<WPARAM>(start), start);
  SendMessageW(edit_, EM_SCROLLCARET, 0, 0);
  SendMessageW(edit_, WM_HSCROLL, SB_LEFT, 0);
}

void TReportWindow::Clear() { SetWindowTextW(edit_, L""); }

void TReportWindow::PlaceBelow(HWND main) {
  const RECT outer = OuterOf(main);
  int height = Scaled(kDesignHeight, WindowDpi(main), kDesignDpi);
  int top = outer.bottom;
  // Too low for the screen: shorter first, down to a few lines; then up.
  const RECT work = WorkArea(main);
  const int minimum = Scaled(kMinimumHeight, WindowDpi(main), kDesignDpi);
  // At 96 dpi with the work area ending at 1040: a main window ending at 900 leaves 140, so the
  // height drops from 186 to 140. One ending at 1000 leaves 40, so the height stops at 80 and the
  // top moves up to 960, over the main window's lower edge.
  if (top + height > work.bottom) height = std::max<int>(work.bottom - top, minimum);
  if (top + height > work.bottom) top = std::max<int>(work.top, work.bottom - height);
  SetWindowPos(hwnd_, nullptr, outer.left, top, outer.right - outer.left, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TReportWindow::FollowMain(HWND main) {
  if (!hwnd_) return;
  const RECT outer = OuterOf(main), mine = OuterOf(hwnd_);
  // Nothing is moved when the place is already right, which spares needless window messages.
  if (mine.left == outer.left && mine.top == outer.bottom) return;
  SetWindowPos(hwnd_, nullptr, outer.left, outer.bottom, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
}

void TReportWindow::ContextMenu(POINT at) {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kMenuCopy, L"&Copy\tCtrl+C");
  AppendMenuW(menu, MF_STRING, kMenuSelectAll, L"Select &All\tCtrl+A");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kMenuSave, L"&Save report...\tCtrl+S");
  if (at.x == -1 && at.y == -1) {  // from the keyboard: at the caret's window
    RECT r{};
    GetWindowRect(edit_, &r);
    at = {r.left + 10, r.top + 10};
  }
  // TPM_RETURNCMD hands the choice back here, so Proc needs no WM_COMMAND case.
  const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
  DestroyMenu(menu);
  if (chosen == kMenuCopy) SendMessageW(edit_, WM_COPY, 0, 0);
  if (chosen == kMenuSelectAll) SendMessageW(edit_, EM_SETSEL, 0, -1);
  if (chosen == kMenuSave && OnSave) OnSave();
}

LRESULT CALLBACK TReportWindow::EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<TReportWindow*>(data);
  if (msg == WM_CONTEXTMENU) {
    // The signed macros matter: screen coordinates are negative on a monitor left of or above the
    // primary one.
    self->ContextMenu({GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
    return 0;
  }
  if (msg == WM_KEYDOWN && (GetKeyState(VK_CONTROL) & 0x8000)) {
    // Letter key codes equal the capital letters, whatever the state of Shift. Without a callback
    // the key goes on to the edit control.
    if (wp == 'S' && self->OnSave) {
      self->OnSave();
      return 0;
    }
    if (wp == 'A') {
      SendMessageW(hwnd, EM_SETSEL, 0, -1);
      return 0;
    }
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

LRESULT CALLBACK TReportWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  }
  auto* self = reinterpret_cast<TReportWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_SIZE:
      // The edit control does not exist yet when the first sizes arrive during creation.
      if (self && self->edit_) MoveWindow(self->edit_, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      return 0;
    case WM_SETFOCUS:
      // The shortcuts are caught in EditProc, so they work only while the edit control has the
      // focus.
      if (self && self->edit_) SetFocus(self->edit_);
      return 0;
    case WM_CLOSE:
      // The report of the run stays in sight (Alt+F4 included).
      return 0;
    case WM_DPICHANGED:
      if (self) self->DpiChanged(HIWORD(wp));
      return 0;  // its place is the main window's business
    case WM_SETCURSOR:
      // A child window offers WM_SETCURSOR to its parent first, so TRUE here keeps the wait cursor
      // over the text area too.
      if (GetPropW(hwnd, L"busy")) {  // the main window marks a run under way
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace winapp
