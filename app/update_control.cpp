// The main window's glue to the window logic: the buttons, menus and the
// worker's notifications go to window::TUpdateControl, which decides.
#include "app/about.h"
#include "app/main_face.h"
#include "app/main_window.h"

namespace app {

// Built anew on each call with the current time, so two calls can give different headers.
QStringList TfrmMain::ReportHeader() const {
  QStringList h;
  for (const std::string& line : control_->ReportHeader(std::chrono::system_clock::now()))
    h << face::FromLogic(line);
  return h;
}

void TfrmMain::Report(const QString& text) { control_->Report(text.toStdString()); }

void TfrmMain::SetStatus(const QString& text) { control_->SetStatus(text.toStdString()); }

void TfrmMain::btnProgClick() { control_->UpdateClicked(); }
void TfrmMain::btnFileClick() { control_->FileClicked(); }
void TfrmMain::btnCancelClick() { control_->CancelClicked(); }
void TfrmMain::menInfoLoggerClick() { control_->LoggerClicked(); }
void TfrmMain::menInfoFirmwareClick() { control_->FirmwareClicked(); }
void TfrmMain::menInfoFileClick() { control_->FileVersionClicked(); }

// The facts are collected at each click, so the box shows the internal level and shared-history
// URL as they stand then.
void TfrmMain::menHelpAboutClick() {
  const TAboutFacts facts = CollectAboutFacts(Context().Settings.InternalLevel, control_->SharedHistoryUrl());
  dialogs_->About(AboutText(facts, Context().Catalogue));
}

// Consumes two event types of the program's own and passes the rest to QMainWindow, which needs
// them for painting, closing and the like.
bool TfrmMain::event(QEvent* e) {
  // Runs before the type is tested, so it sees every event that arrives here.
  MarkReceived(e);
  if (e->type() == TSharedHistoryEvent::EventType()) {
    control_->SharedHistorySent(static_cast<const TSharedHistoryEvent*>(e)->Sync());
    return true;
  }
  if (e->type() != TNotificationEvent::EventType()) return QMainWindow::event(e);
  // The cast is unchecked and relies on the type test above; keep that test first.
  const auto* n = static_cast<const TNotificationEvent*>(e);
  control_->Notification(n->Code(), n->Value());
  return true;
}

void TfrmMain::Guard(const std::function<void()>& handler) { control_->Guard(handler); }

}  // namespace app
