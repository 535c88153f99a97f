// The main window: the window logic's face in Win32.
#include "winapp/main_window.h"

#include <commctrl.h>
#include <dbt.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "engine/port_list.h"
#include "engine/reactions.h"
#include "engine/windows/win_text.h"
#include "firmware/visible_text.h"
#include "window/about_lines.h"
#include "window/options.h"
#include "window/port_box.h"
#include "winapp/boxes.h"
#include "winapp/control_ids.h"
#include "winapp/dpi.h"
#include "winapp/overview_window.h"
#include "winapp/screenshot.h"
#include "winapp/user_settings.h"
#include "winapp/wide_text.h"

namespace winapp {
namespace {

constexpr wchar_t kClass[] = L"SdcardUpDateMain";
// Fixed size; title bar with system menu and minimise box, no maximise box.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr UINT_PTR kQuitTimer = 1, kStartTimer = 2, kShotTimer = 3, kProgressShotTimer = 4;
constexpr UINT kStartDelayMs = 200;
constexpr UINT kProgressPollMs = 20;

std::string StampNow(const char* format) {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char text[32];
  std::snprintf(text, sizeof text, format, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return text;
}

}  // namespace

TMainWindow::TMainWindow(const TStart& start) : start_(start) {}

TMainWindow::~TMainWindow() {
  // The worker (joined) before the windows its notifications go to.
  control_.reset();
  if (hwnd_) DestroyWindow(hwnd_);
  if (font_) DeleteObject(font_);
}

bool TMainWindow::Create(int show) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = Proc;
  c.hInstance = GetModuleHandleW(nullptr);
  c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  c.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  c.lpszClassName = kClass;
  if (!RegisterClassExW(&c)) return false;

  window::TControlOptions options;
  options.settings = window::ReadSettings(start_.args, window::IsInternalValue(InternValue()));
  options.workerClass = start_.workerClass;
  control_ = std::make_unique<window::TUpdateControl>(*this, *this, options);

  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClass, Wide(engine::kAppTitle).c_str(), kStyle, CW_USEDEFAULT,
                          CW_USEDEFAULT, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd_) return false;
  dpi_ = WindowDpi(hwnd_);
  CreateControls();
  if (control_->Context().Settings.InternalLevel < 2) DeleteMenu(infoMenu_, kIdMenuFileVersion, MF_BYCOMMAND);
  ApplyFont();
  Layout();
  FillPorts();
  if (SendMessageW(port_, CB_GETCOUNT, 0, 0) > 0) SendMessageW(port_, CB_SETCURSEL, 0, 0);
  control_->Begin();

  if (!report_.Create(hwnd_, control_->Context().Settings.InternalLevel > 0)) return false;
  report_.OnSave = [this] { SaveReport(); };
  PlaceFirst();
  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
  SetFocus(port_);
  shown_ = true;

  if (start_.hooks.start) SetTimer(hwnd_, kStartTimer, kStartDelayMs, nullptr);
  if (!start_.hooks.screenshot.empty()) {
    if (start_.hooks.atProgress >= 0) SetTimer(hwnd_, kProgressShotTimer, kProgressPollMs, nullptr);
    else SetTimer(hwnd_, kShotTimer, static_cast<UINT>(start_.hooks.delayMs), nullptr);
  }
  // Posted: handled once everything start-up queued has been worked off.
  if (start_.hooks.quitWhenIdle) PostMessageW(hwnd_, kQuitWhenIdleMessage, 0, 0);
  return true;
}

void TMainWindow::PlaceFirst() {
  // Centred on the screen; where the report window would not fit below, the
  // pair is centred instead.
  RECT outer{}, reportOuter{};
  GetWindowRect(hwnd_, &outer);
  GetWindowRect(report_.Handle(), &reportOuter);
  const RECT work = WorkArea(hwnd_);
  const int w = outer.right - outer.left, h = outer.bottom - outer.top;
  const bool pair = control_->Context().Settings.InternalLevel > 0;
  const int total = h + (pair ? reportOuter.bottom - reportOuter.top : 0);
  const int left = work.left + std::max<int>(0, (work.right - work.left - w) / 2);
  int top = work.top + std::max<int>(0, (work.bottom - work.top - h) / 2);
  if (top + total > work.bottom) top = work.top + std::max<int>(0, (work.bottom - work.top - total) / 2);
  SetWindowPos(hwnd_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  report_.PlaceBelow(hwnd_);
}

bool TMainWindow::DropPlainKey(const MSG& msg) const {
  if (msg.message != WM_KEYDOWN && msg.message != WM_CHAR) return false;
  if (GetAncestor(msg.hwnd, GA_ROOT) != hwnd_) return false;  // a box keeps its own keys
  // Alt comes as WM_SYSKEYDOWN and WM_SYSCHAR; Ctrl is never a stray press.
  if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0 || GetKeyState(VK_LWIN) < 0) return false;
  using K = window::TPlainKey;
  K key = K::Other;
  const WPARAM c = msg.wParam;
  if (msg.message == WM_CHAR) {
    // A character reaches the dialog manager as an access letter unless the
    // control wants it (the port box's text does).
    if (c == L'\r') key = K::Return;
    else if (c == 0x1B) key = K::Escape;
    else if (c == L'\t') key = K::Tab;
    else if (c == L' ') key = K::Space;
    else if (c >= L'0' && c <= L'9') key = K::Digit;
    else if (c >= 0x20) key = K::Letter;
  } else if ((c >= 'A' && c <= 'Z')) {
    key = K::Letter;
  } else if ((c >= '0' && c <= '9') || (c >= VK_NUMPAD0 && c <= VK_NUMPAD9)) {
    key = K::Digit;
  } else {
    switch (c) {
      case VK_SPACE: key = K::Space; break;
      case VK_RETURN: key = K::Return; break;
      case VK_ESCAPE: key = K::Escape; break;
      case VK_TAB: key = K::Tab; break;
      case VK_LEFT:
      case VK_RIGHT:
      case VK_UP:
      case VK_DOWN: key = K::Arrow; break;
      default: key = K::Other; break;
    }
  }
  window::TKeyTarget target = window::TKeyTarget::Window;
  if (msg.hwnd == port_ || GetParent(msg.hwnd) == port_) target = window::TKeyTarget::PortBox;
  else if (msg.hwnd == update_ || msg.hwnd == file_ || msg.hwnd == close_ || msg.hwnd == cancel_)
    target = window::TKeyTarget::Button;
  return !window::PlainKeyActs(control_->KeyPhase(), key, target);
}

bool TMainWindow::PreTranslate(MSG& msg) {
  // The operator's last key in the port box (a refreshed list keeps away from it).
  if (msg.message == WM_KEYDOWN && (msg.hwnd == port_ || GetParent(msg.hwnd) == port_)) lastPortKey_ = GetTickCount64();
  // A list a refresh opened while the keyboard was elsewhere: Return and
  // Escape close it, the box as it was.
  if (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE) && refreshedList_ &&
      msg.hwnd != port_ && GetParent(msg.hwnd) != port_ && SendMessageW(port_, CB_GETDROPPEDSTATE, 0, 0)) {
    const std::string text = PortText();
    SendMessageW(port_, CB_SHOWDROPDOWN, FALSE, 0);
    SendMessageW(port_, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetWindowTextW(port_, Wide(text).c_str());
    return true;
  }
  if (DropPlainKey(msg)) return true;
  // Return on a button presses that button; elsewhere in the main window
  // Return does nothing (a stray Return must not start a write).
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && GetAncestor(msg.hwnd, GA_ROOT) == hwnd_) {
    for (HWND b : {update_, file_, close_, cancel_}) {
      if (msg.hwnd == b) {
        if (IsWindowEnabled(b) && IsWindowVisible(b)) SendMessageW(b, BM_CLICK, 0, 0);
        return true;
      }
    }
    // In the port box: an open drop-down takes the pick, and closes.
    if (SendMessageW(port_, CB_GETDROPPEDSTATE, 0, 0)) return false;
    return true;
  }
  return false;
}

void TMainWindow::Post(int32_t code, int32_t value) {
  PostMessageW(hwnd_, kNotifyMessage, static_cast<WPARAM>(static_cast<uint32_t>(code)), static_cast<LPARAM>(value));
}

LRESULT CALLBACK TMainWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<TMainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<TMainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || !self->control_) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->Handle(msg, wp, lp);
}

LRESULT TMainWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kNotifyMessage:
      control_->Notification(static_cast<int32_t>(static_cast<uint32_t>(wp)), static_cast<int32_t>(lp));
      return 0;
    case WM_COMMAND:
      if (reinterpret_cast<HWND>(lp) == port_ && HIWORD(wp) == CBN_CLOSEUP) refreshedList_ = false;
      if (lp == 0 || HIWORD(wp) == BN_CLICKED) Command(LOWORD(wp));
      return 0;
    case WM_CLOSE:
      control_->Guard([this] { control_->CloseRequested(); });
      return 0;
    case kCloseConfirmedMessage:
      control_->CloseConfirmed();
      return 0;
    case kQuitWhenIdleMessage:
      control_->QuitNow();
      return 0;
    case kSharedHistoryMessage: {
      const std::unique_ptr<session::TSharedHistorySync> sync(reinterpret_cast<session::TSharedHistorySync*>(lp));
      control_->SharedHistorySent(*sync);
      return 0;
    }
    case WM_TIMER:
      if (wp == kQuitTimer) {
        KillTimer(hwnd_, kQuitTimer);
        control_->QuitNow();
      } else if (wp == kStartTimer) {
        KillTimer(hwnd_, kStartTimer);
        SendMessageW(update_, BM_CLICK, 0, 0);
      } else if (wp == kShotTimer) {
        KillTimer(hwnd_, kShotTimer);
        TakeScreenshot();
      } else if (wp == kProgressShotTimer && progress_ >= start_.hooks.atProgress) {
        KillTimer(hwnd_, kProgressShotTimer);
        SetTimer(hwnd_, kShotTimer, 300, nullptr);  // the new state painted first
      }
      return 0;
    case WM_DEVICECHANGE: {
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lp);
      if (header && window::IsPortChange(static_cast<uint32_t>(wp), header->dbch_devicetype)) DeviceChanged();
      return TRUE;
    }
    case WM_MOVE:
    case WM_WINDOWPOSCHANGED:
      report_.FollowMain(hwnd_);
      break;
    case WM_ACTIVATE:
      // A window that is not a dialog puts the keyboard on itself when it is
      // activated again (after a box): the key table's rest instead.
      if (LOWORD(wp) != WA_INACTIVE && HIWORD(wp) == 0) {  // not while minimised
        Rest();
        return 0;
      }
      break;
    case WM_ENTERMENULOOP:
      menuOpen_ = true;
      break;
    case WM_EXITMENULOOP:
      menuOpen_ = false;
      break;
    case WM_SETCURSOR:
      if (busy_) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wp);
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      ApplyFont();
      Layout();
      report_.DpiChanged(dpi_);
      report_.FollowMain(hwnd_);
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void TMainWindow::Command(int id) {
  control_->Guard([this, id] {
    switch (id) {
      case kIdUpdate: control_->UpdateClicked(); break;
      case kIdFile: control_->FileClicked(); break;
      case kIdCancel: control_->CancelClicked(); break;
      case kIdClose: PostMessageW(hwnd_, WM_CLOSE, 0, 0); break;
      case kIdMenuFirmware: control_->FirmwareClicked(); break;
      case kIdMenuFileVersion: control_->FileVersionClicked(); break;
      case kIdMenuLogger: control_->LoggerClicked(); break;
      case kIdMenuAbout: About(); break;
      default: break;
    }
  });
}

void TMainWindow::FillPorts() {
  // The list is the system's; the text field keeps what the operator typed.
  const std::string text = PortText();
  SendMessageW(port_, CB_RESETCONTENT, 0, 0);
  for (const std::string& p : engine::SystemPorts())
    SendMessageW(port_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(firmware::VisibleText(p)).c_str()));
  SetWindowTextW(port_, Wide(text).c_str());
}

bool TMainWindow::FreeForPortList() const {
  return GetActiveWindow() == hwnd_ && OpenBoxes() == 0 && !menuOpen_ && !overviewOpen_;
}

void TMainWindow::DeviceChanged() {
  DWORD process = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &process);
  window::TPortRefresh at;
  at.applicationActive = process == GetCurrentProcessId();
  at.running = control_->Running();
  at.windowFree = FreeForPortList();
  const HWND focus = GetFocus();
  at.portBoxFocused = focus && (focus == port_ || GetParent(focus) == port_);
  if (lastPortKey_) at.msSinceTyped = static_cast<int64_t>(GetTickCount64() - lastPortKey_);
  const bool open = SendMessageW(port_, CB_GETDROPPEDSTATE, 0, 0) != 0;
  const window::TPortBoxRefresh r = window::RefreshPortBox(engine::SystemPorts(), PortText(), at, open);
  SendMessageW(port_, CB_RESETCONTENT, 0, 0);
  for (const std::string& p : r.items)
    SendMessageW(port_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(firmware::VisibleText(p)).c_str()));
  SetWindowTextW(port_, Wide(r.text).c_str());
  if (r.closeDropDown) SendMessageW(port_, CB_SHOWDROPDOWN, FALSE, 0);
  if (r.openDropDown) {
    RedrawWindow(port_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    SendMessageW(port_, CB_SHOWDROPDOWN, TRUE, 0);
    // The port in the box highlighted, or none: never another port one
    // Return away (the list would offer the first one the text begins).
    const LRESULT exact = SendMessageW(port_, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(Wide(r.text).c_str()));
    SendMessageW(port_, CB_SETCURSEL, static_cast<WPARAM>(exact), 0);
    SetWindowTextW(port_, Wide(r.text).c_str());
    refreshedList_ = true;
  }
  if (start_.hooks.echoReport) {
    // For scripts: what the refill did.
    std::string line = "ports:";
    for (const std::string& p : r.items) line += " " + firmware::VisibleText(p);
    line += "; text: " + firmware::VisibleText(r.text) + "; drop-down " + (r.openDropDown ? "opened" : "not opened") + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
}

void TMainWindow::ShowControls(const window::TControlStates& s) {
  EnableWindow(update_, s.updateEnabled);
  ShowWindow(close_, s.closeVisible ? SW_SHOWNA : SW_HIDE);
  ShowWindow(cancel_, s.cancelVisible ? SW_SHOWNA : SW_HIDE);
  EnableWindow(port_, s.portEnabled);
  EnableWindow(file_, s.fileEnabled);
  EnableMenuItem(infoMenu_, kIdMenuFileVersion, MF_BYCOMMAND | (s.fileVersionEnabled ? MF_ENABLED : MF_GRAYED));
  EnableMenuItem(infoMenu_, kIdMenuLogger, MF_BYCOMMAND | (s.loggerEnabled ? MF_ENABLED : MF_GRAYED));
  // Where the keyboard rests in the new phase (window/keys.h): during a run
  // on the window itself, after it in the port box, never on Update, where
  // one Return would start the next write. With a box open it goes there
  // once the main window is active again.
  rest_ = s.rest;
  if (GetActiveWindow() == hwnd_) Rest();
  busy_ = s.busyCursor;
  if (busy_) SetPropW(report_.Handle(), L"busy", reinterpret_cast<HANDLE>(1));
  else RemovePropW(report_.Handle(), L"busy");
  POINT at{};
  GetCursorPos(&at);
  const HWND under = WindowFromPoint(at);
  if (under && (GetAncestor(under, GA_ROOT) == hwnd_ || GetAncestor(under, GA_ROOT) == report_.Handle()))
    SetCursor(LoadCursorW(nullptr, busy_ ? IDC_WAIT : IDC_ARROW));
}

void TMainWindow::SetProgress(int position) {
  progress_ = position;
  SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void TMainWindow::SetTitle(const std::string& text) { SetWindowTextW(hwnd_, Wide(text).c_str()); }

void TMainWindow::SetStatus(const std::string& text, const std::string& hint) {
  SendMessageW(status_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
  tipText_ = Wide(hint);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(status_);
  tool.lpszText = tipText_.data();
  SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TMainWindow::ReportChanged(const std::string& line) {
  if (line.empty()) {
    report_.Clear();
    return;
  }
  report_.Add(line);
  if (start_.hooks.echoReport) {
    // A script reads this; a failed write must not disturb the program.
    const std::string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  }
}

bool TMainWindow::Ask(const window::TQuestion& question) { return winapp::Ask(hwnd_, question); }

void TMainWindow::WithdrawQuestion() { winapp::WithdrawQuestion(); }

void TMainWindow::Rest() {
  if (rest_ == window::TKeyRest::PortBox && IsWindowEnabled(port_)) SetFocus(port_);
  else SetFocus(hwnd_);
}

void TMainWindow::Show(const window::TBox& box) { ShowBox(hwnd_, box, engine::kAppTitle); }

std::optional<std::string> TMainWindow::OpenFile() {
  const std::optional<std::wstring> path = OpenFileDialog(hwnd_);
  if (!path) return std::nullopt;
  const std::optional<std::string> engine = EnginePath(*path);
  if (!engine) {
    ShowBox(hwnd_,
            {window::TBoxIcon::Error,
             "The path \"" + firmware::VisibleText(Utf8(*path)) +
                 "\" has characters outside the system's code page; copy the file to a folder whose path has "
                 "none and choose it there.",
             {}, {}},
            engine::kAppTitle);
    return std::nullopt;
  }
  return engine;
}

void TMainWindow::Beep() { MessageBeep(MB_OK); }

void TMainWindow::Pause(uint32_t ms) {
  // Painting goes on; input and the worker's notifications wait.
  const ULONGLONG end = GetTickCount64() + ms;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_PAINT | QS_SENDMESSAGE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

std::string TMainWindow::PortText() const {
  const int n = GetWindowTextLengthW(port_);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(port_, text.data(), n + 1)));
  return Utf8(text);
}

size_t TMainWindow::PortCount() const {
  const LRESULT n = SendMessageW(port_, CB_GETCOUNT, 0, 0);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

window::TClockTime TMainWindow::Now() const {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return {t.wHour, t.wMinute, t.wSecond};
}

void TMainWindow::HideWindows() {
  ShowWindow(report_.Handle(), SW_HIDE);
  ShowWindow(hwnd_, SW_HIDE);
}

void TMainWindow::QuitLater(uint32_t ms) { SetTimer(hwnd_, kQuitTimer, ms, nullptr); }

void TMainWindow::CloseLater(bool confirmed) { PostMessageW(hwnd_, confirmed ? static_cast<UINT>(kCloseConfirmedMessage) : static_cast<UINT>(WM_CLOSE), 0, 0); }

void TMainWindow::Quit(int status) {
  if (quitting_) return;
  quitting_ = true;
  KillTimer(hwnd_, kQuitTimer);
  PostQuitMessage(status);
}

void TMainWindow::PostSharedHistorySync(const session::TSharedHistorySync& sync) {
  // A copy travels with the message; its handler takes it back.
  auto* copy = new session::TSharedHistorySync(sync);
  if (!PostMessageW(hwnd_, kSharedHistoryMessage, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
}

void TMainWindow::ShowOverview() {
  overviewOpen_ = true;
  ShowOverviewWindow(hwnd_, control_->Context().Catalogue);
  overviewOpen_ = false;
}

void TMainWindow::About() {
  window::TAboutFacts facts;
  facts.toolkit = "Win32 window with the common controls 6";
#ifdef SDCARD_STAND_IN_IMAGES
  facts.standInImages = true;
#endif
  facts.settingsPlace = kSettingsPlace;
  facts.settingsPresent = InternValue().has_value();
  facts.internalLevel = control_->Context().Settings.InternalLevel;
  facts.sharedHistory = "Shared history: not in this build (local history only)";
  std::string text;
  for (const std::string& line : window::AboutLines(facts, control_->Context().Catalogue)) text += line + "\n";
  if (!text.empty()) text.pop_back();
  ShowBox(hwnd_, {window::TBoxIcon::Information, text, {}, {}}, "About");
}

void TMainWindow::SaveReport() {
  wchar_t home[MAX_PATH] = L"";
  std::wstring suggested = Wide(StampNow("report-%04d-%02d-%02d-%02d-%02d-%02d.txt"));
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, home))) suggested = std::wstring(home) + L"\\" + suggested;
  const std::optional<std::wstring> path = SaveFileDialog(report_.Handle(), suggested);
  if (!path) return;
  const std::string text = control_->SavedReport(std::chrono::system_clock::now());
  // Written aside and renamed at the end: a failed save leaves nothing half
  // written in place of the file chosen.
  const std::wstring aside = *path + L".saving";
  HANDLE file = CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  bool ok = file != INVALID_HANDLE_VALUE &&
            WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) {
    ok = CloseHandle(file) && ok;
    if (ok && !MoveFileExW(aside.c_str(), path->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      ok = false;
      error = GetLastError();
    }
    if (!ok) DeleteFileW(aside.c_str());
  }
  if (!ok)
    ShowBox(report_.Handle(),
            {window::TBoxIcon::Error,
             "The report cannot be saved to \"" + firmware::VisibleText(Utf8(*path)) + "\":\n" + engine::WinErrorText(error),
             {}, {}},
            engine::kAppTitle);
}

void TMainWindow::TakeScreenshot() {
  const std::string error = SaveWindowsShot(start_.hooks.screenshot);
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  control_->CloseConfirmed();
}

}  // namespace winapp
