#pragma once
// The main window of the Win32 face: the controls of the window logic's main
// window, the report window glued below it, the overview; the logic decides,
// this class shows and forwards.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/comm_thread.h"
#include "window/update_control.h"
#include "winapp/report_window.h"

namespace winapp {

// Window messages of the program.
enum : UINT {
  // The program's own range: WM_USER and above belong to the window classes
  // (the dialog manager asks the main window for its default button with
  // DM_GETDEFID, WM_USER + 0, which once read as a success notification).
  kCloseConfirmedMessage = WM_APP + 1,
  kQuitWhenIdleMessage = WM_APP + 2,
  kSharedHistoryMessage = WM_APP + 3,  // a shared-history send ended: lParam a TSharedHistorySync to take
  kNotifyMessage = WM_APP + 4,  // a worker's notification: wParam code, lParam value
};

struct THooks {
  bool start = false;          // --start: press Update once the window is up
  bool echoReport = false;     // --echo-report: every report line on standard output too
  bool quitWhenIdle = false;   // --quit-when-idle
  std::wstring screenshot;     // --screenshot FILE.bmp: the program's windows, then quit
  int delayMs = 3000;          // --delay MS before the screenshot
  int atProgress = -1;         // --at-progress P: the screenshot once the progress reaches P
};

struct TStart {
  std::vector<std::string> args;  // without the program path
  THooks hooks;
  engine::TWorkerClass workerClass;
};

class TMainWindow final : public window::IWindowFace, public engine::INotificationSink {
 public:
  explicit TMainWindow(const TStart& start);
  ~TMainWindow() override;
  TMainWindow(const TMainWindow&) = delete;
  TMainWindow& operator=(const TMainWindow&) = delete;

  // Creates and shows the windows; false when the system refused.
  bool Create(int show);
  HWND Handle() const { return hwnd_; }
  HWND ReportHandle() const { return report_.Handle(); }
  // Keys the message loop hands here before the dialog navigation; true: taken.
  bool PreTranslate(MSG& msg);

  // engine::INotificationSink, from the worker's thread.
  void Post(int32_t code, int32_t value) override;

  // window::IWindowFace
  void ShowControls(const window::TControlStates& states) override;
  void SetProgress(int position) override;
  int Progress() const override { return progress_; }
  void SetTitle(const std::string& text) override;
  void SetStatus(const std::string& text, const std::string& hint) override;
  void ReportChanged(const std::string& line) override;
  bool Ask(const window::TQuestion& question) override;
  void WithdrawQuestion() override;
  void Show(const window::TBox& box) override;
  std::optional<std::string> OpenFile() override;
  void Beep() override;
  void Pause(uint32_t ms) override;
  std::string PortText() const override;
  size_t PortCount() const override;
  window::TClockTime Now() const override;
  void HideWindows() override;
  void QuitLater(uint32_t ms) override;
  void CloseLater(bool confirmed) override;
  void Quit(int status) override;
  void ShowOverview() override;
  void PostSharedHistorySync(const session::TSharedHistorySync& sync) override;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void CreateControls();
  void Layout();
  void ApplyFont();
  void Command(int id);
  void DeviceChanged();
  // Puts the keyboard where the window logic's table says for the phase.
  void Rest();
  // A plain key the key table drops in the present phase (true: dropped).
  bool DropPlainKey(const MSG& msg) const;
  void FillPorts();
  bool FreeForPortList() const;
  void PlaceFirst();
  void About();
  void SaveReport();
  void TakeScreenshot();

  TStart start_;
  HWND hwnd_ = nullptr;
  HWND label_ = nullptr, bevel_ = nullptr, port_ = nullptr, progressBar_ = nullptr;
  HWND update_ = nullptr, file_ = nullptr, close_ = nullptr, cancel_ = nullptr;
  HWND status_ = nullptr, tip_ = nullptr;
  HMENU menu_ = nullptr, infoMenu_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  int progress_ = 0;
  bool busy_ = false;
  bool menuOpen_ = false;
  bool overviewOpen_ = false;
  bool shown_ = false;
  bool quitting_ = false;
  bool refreshedList_ = false;  // the open drop-down was opened by a refresh
  window::TKeyRest rest_ = window::TKeyRest::PortBox;
  ULONGLONG lastPortKey_ = 0;  // GetTickCount64 of the last key in the port box; 0: none
  std::wstring tipText_;
  TReportWindow report_;
  std::unique_ptr<window::TUpdateControl> control_;
};

}  // namespace winapp
