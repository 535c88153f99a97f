#include "app/app_windows.h"

#include <QApplication>

#include "app/app_icon.h"

namespace app {

TAppWindows::TAppWindows(const TStartup& startup) {
  // Every window and box shows the program's icon, also in task bars.
  if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(AppIcon());
  frmMain = std::make_unique<TfrmMain>(startup);
  frmInfo = std::make_unique<TfrmInfo>(frmMain->Context().Catalogue);
  frmInfo->setAttribute(Qt::WA_QuitOnClose, false);
  frmProtocol = std::make_unique<TfrmProtocol>(*frmMain, frmMain->Context().Settings.InternalLevel,
                                               &frmMain->Dialogs());
  // Closing the main window alone ends the program.
  frmProtocol->setAttribute(Qt::WA_QuitOnClose, false);
  frmMain->AttachWindows(frmInfo.get(), frmProtocol.get());
  frmProtocol->Header = [main = frmMain.get()] { return main->ReportHeader(); };
}

TAppWindows::~TAppWindows() {
  // The worker may still post; stop it while every window exists.
  frmMain->QuitNow();
  frmMain->AttachWindows(nullptr, nullptr);
}

}  // namespace app
