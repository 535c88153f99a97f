#pragma once
// The report window "Report": the report's lines in a read-only text area,
// glued below the main window; "Save report..." (Ctrl+S, context menu).
#include <windows.h>

#include <functional>
#include <string>

namespace winapp {

class TReportWindow {
 public:
  TReportWindow() = default;
  ~TReportWindow();
  TReportWindow(const TReportWindow&) = delete;
  TReportWindow& operator=(const TReportWindow&) = delete;

  // Created below `main` with its outer width; shown when `visible`.
  bool Create(HWND main, bool visible);
  HWND Handle() const { return hwnd_; }
  void Add(const std::string& line);
  void Clear();
  // Left, top and width from the main window's outer frame, the design height.
  void PlaceBelow(HWND main);
  // Back under `main` when it has left that place; the size stays.
  void FollowMain(HWND main);
  void DpiChanged(UINT dpi);
  // "Save report...": the face asks for the file and writes it.
  std::function<void()> OnSave;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data);
  void ContextMenu(POINT at);

  HWND hwnd_ = nullptr;
  HWND edit_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace winapp
