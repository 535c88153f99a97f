#include "app/app_windows.h"

namespace app {

TAppWindows::TAppWindows(const TStartup& startup) {
  frmMain = std::make_unique<TfrmMain>(startup);
  frmInfo = std::make_unique<TfrmInfo>(frmMain->Context.Catalogue);
  frmInfo->setAttribute(Qt::WA_QuitOnClose, false);
  frmProtocol = std::make_unique<TfrmProtocol>(*frmMain, frmMain->Context.Settings.InternalLevel);
  // Closing the main window alone ends the program.
  frmProtocol->setAttribute(Qt::WA_QuitOnClose, false);
  frmMain->AttachWindows(frmInfo.get(), frmProtocol.get());
}

TAppWindows::~TAppWindows() {
  // The worker may still post; stop it while every window exists.
  frmMain->QuitNow();
  frmMain->AttachWindows(nullptr, nullptr);
}

}  // namespace app
