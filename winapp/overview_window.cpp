/*
 * Runs a modal window that lists firmware images in a table above an OK button. ShowOverviewWindow
 * creates the window hidden, fills the list from the engine's captions and rows, fits the frame to
 * the columns and then runs its own message loop. The state is a TOverview on that function's
 * stack, which Proc reaches through the window's user data. Proc never destroys the window: it
 * sets the done flag, and the function tears everything down once its loop has seen it.
 */
#include "winapp/overview_window.h"

#include <commctrl.h>

#include <algorithm>

#include "engine/overview.h"
#include "winapp/dpi.h"
#include "winapp/wide_text.h"

namespace winapp {
namespace {

constexpr wchar_t kClass[] = L"SdcardUpDateOverview";
constexpr int kDesignDpi = 96;
constexpr int kPanelHeight = 37;
constexpr int kButtonX = 13, kButtonY = 7, kButtonW = 98, kButtonH = 24;
constexpr int kColumnMargin = 5, kWindowMargin = 30;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW & ~(WS_MINIMIZEBOX | WS_MAXIMIZEBOX);

// Must outlive the window, because Proc keeps a raw pointer to it. A null list tells Proc that
// there is nothing to lay out yet.
struct TOverview {
  HWND hwnd = nullptr, list = nullptr, ok = nullptr;
  HFONT font = nullptr;
  bool done = false;
};

// The list gets all the height above a bottom strip for the button. At 96 dpi the strip is 37 high
// and the button starts 7 below its top with a height of 24, which leaves 6 under it. The max
// stops a very low window from giving the list a negative height.
void Layout(TOverview& o) {
  RECT client{};
  GetClientRect(o.hwnd, &client);
  const UINT dpi = WindowDpi(o.hwnd);
  const int panel = Scaled(kPanelHeight, dpi, kDesignDpi);
  MoveWindow(o.list, 0, 0, client.right, std::max<int>(0, client.bottom - panel), TRUE);
  MoveWindow(o.ok, Scaled(kButtonX, dpi, kDesignDpi), client.bottom - panel + Scaled(kButtonY, dpi, kDesignDpi),
             Scaled(kButtonW, dpi, kDesignDpi), Scaled(kButtonH, dpi, kDesignDpi), TRUE);
}

// Each column as wide as the larger of its caption and its widest cell, plus
// a margin; the sum of the widths.
int FitColumns(HWND list, UINT dpi) {
  const int columns = static_cast<int>(engine::OverviewColumns().size());
  int sum = 0;
  for (int c = 0; c < columns; ++c) {
    // The list view does the measuring, so each width is read back before the next call replaces
    // it. If the passes give 60 and 85, the column becomes 85 plus the margin of 5 at 96 dpi, 90.
    ListView_SetColumnWidth(list, c, LVSCW_AUTOSIZE_USEHEADER);
    const int a = ListView_GetColumnWidth(list, c);
    ListView_SetColumnWidth(list, c, LVSCW_AUTOSIZE);
    const int b = ListView_GetColumnWidth(list, c);
    ListView_SetColumnWidth(list, c, std::max(a, b) + Scaled(kColumnMargin, dpi, kDesignDpi));
    sum += ListView_GetColumnWidth(list, c);
  }
  return sum;
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE)
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  // Null for messages that arrive before WM_NCCREATE has stored the pointer.
  auto* o = reinterpret_cast<TOverview*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_SIZE:
      if (o && o->list) Layout(*o);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) o->done = true;
      return 0;
    case WM_CLOSE:
      // Kept from DefWindowProcW, which would destroy the window while the main window is still
      // disabled.
      if (o) o->done = true;
      return 0;
    case WM_DPICHANGED: {
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      // The system suggests this rectangle for the new dpi; a changed size brings WM_SIZE and with
      // it a new layout.
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER);
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void ShowOverviewWindow(HWND main, const firmware::TFirmwareCatalogue& catalogue) {
  // Registered once per process, on the first call; a failure is remembered, so later calls return
  // at once too.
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
  if (!registered) return;
  TOverview o;
  RECT mainOuter{};
  GetWindowRect(main, &mainOuter);
  // Starting at the main window's corner makes the dpi read below fit the place where the window
  // will appear.
  o.hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kClass, L"Overview", kStyle, mainOuter.left,
                           mainOuter.top, 400, mainOuter.bottom - mainOuter.top, main, nullptr,
                           GetModuleHandleW(nullptr), &o);
  if (!o.hwnd) return;
  const UINT dpi = WindowDpi(o.hwnd);
  o.font = MessageFont(dpi);
  o.list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                               LVS_NOSORTHEADER,
                           0, 0, 10, 10, o.hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
  ListView_SetExtendedListViewStyle(o.list, LVS_EX_FULLROWSELECT);
  o.ok = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 10, 10,
                         o.hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), GetModuleHandleW(nullptr), nullptr);
  for (HWND w : {o.list, o.ok}) SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(o.font), TRUE);

  const engine::TOverviewRow& captions = engine::OverviewColumns();
  for (size_t c = 0; c < captions.size(); ++c) {
    std::wstring caption = Wide(captions[c]);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 50;
    column.pszText = caption.data();
    ListView_InsertColumn(o.list, static_cast<int>(c), &column);
  }
  int row = 0;
  for (const int32_t image : engine::OverviewImages(catalogue)) {
    const engine::TOverviewRow cells = engine::OverviewRow(catalogue.ImageHeader(image));
    for (size_t c = 0; c < cells.size(); ++c) {
      std::wstring text = Wide(cells[c]);
      if (c == 0) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = text.data();
        // The item must exist before its other cells can be set, so column 0 inserts the row and
        // the rest fill it.
        ListView_InsertItem(o.list, &item);
      } else {
        ListView_SetItemText(o.list, row, static_cast<int>(c), text.data());
      }
    }
    ++row;
  }
  // Over the main window, its height; as wide as the columns need, inside the screen.
  RECT client{0, 0, FitColumns(o.list, dpi) + Scaled(kWindowMargin, dpi, kDesignDpi), 100};
  const RECT outer = OuterRect(client, kStyle, WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, false, dpi);
  const RECT work = WorkArea(main);
  const int width = std::min<int>(outer.right - outer.left, work.right - work.left);
  const int height = std::min<int>(mainOuter.bottom - mainOuter.top, work.bottom - work.top);
  // Keeps the right edge on screen: with a work area from 0 to 1920 and a width of 600, a main
  // window at 1500 gives 1320.
  const int left = std::clamp<int>(mainOuter.left, work.left, std::max<int>(work.left, work.right - width));
  const int top = std::clamp<int>(mainOuter.top, work.top, std::max<int>(work.top, work.bottom - height));
  SetWindowPos(o.hwnd, nullptr, left, top, width, height, SWP_NOZORDER);
  Layout(o);

  // Modal: the main window takes no input meanwhile, but keeps handling the
  // worker's notifications (they are posted to it).
  EnableWindow(main, FALSE);
  ShowWindow(o.hwnd, SW_SHOW);
  SetFocus(o.ok);
  MSG msg{};
  while (!o.done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Handles Tab, and turns Return and Escape into the IDOK and IDCANCEL commands that Proc waits
    // for.
    if (IsDialogMessageW(o.hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // This loop has swallowed the quit message, so it is posted again with its exit code for the
  // loop outside.
  if (msg.message == WM_QUIT && !o.done) PostQuitMessage(static_cast<int>(msg.wParam));
  // Enabled before the window goes: a disabled main window could not be activated, and another
  // program's window might come to the front.
  EnableWindow(main, TRUE);
  DestroyWindow(o.hwnd);
  DeleteObject(o.font);
  SetActiveWindow(main);
}

}  // namespace winapp
