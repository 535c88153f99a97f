#pragma once
// The program's three windows, created in their fixed order: main window
// (its creation settles options, mode and place), overview, report window.
#include <memory>

#include "app/main_window.h"
#include "app/overview_window.h"
#include "app/report_window.h"

namespace app {

struct TAppWindows {
  explicit TAppWindows(const TStartup& startup);
  ~TAppWindows();
  TAppWindows(const TAppWindows&) = delete;
  TAppWindows& operator=(const TAppWindows&) = delete;

  std::unique_ptr<TfrmMain> frmMain;
  std::unique_ptr<TfrmInfo> frmInfo;
  std::unique_ptr<TfrmProtocol> frmProtocol;
};

}  // namespace app
