#pragma once
// The window logic's view of the Qt main window: what window::TUpdateControl
// decides, shown on the widgets.
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTime>
#include <QTimer>

#include "app/main_window.h"
#include "app/overview_window.h"
#include "app/report_window.h"
#include "window/update_control.h"

namespace app {
namespace face {

// Port names and file paths go to the system as its own bytes.
inline std::string ToLocal(const QString& s) { return s.toLocal8Bit().toStdString(); }
inline QString FromLogic(const std::string& s) { return QString::fromStdString(s); }

}  // namespace face

class TfrmMain::TFace final : public window::IWindowFace {
 public:
  explicit TFace(TfrmMain& w) : w_(w) {}

  void ShowControls(const window::TControlStates& states) override {
    w_.btnProg->setEnabled(states.updateEnabled);
    w_.btnClose->setVisible(states.closeVisible);
    w_.btnCancel->setVisible(states.cancelVisible);
    w_.cbxPort->setEnabled(states.portEnabled);
    // Where the keyboard rests in the new phase (window/keys.h), also while a
    // box still has it (the window gets it back after the box): disabling
    // Update would hand it on down the chain, and after a run Qt would leave
    // it on Update, where one Return starts the next write.
    if (states.rest == window::TKeyRest::PortBox) w_.PortText->setFocus(Qt::OtherFocusReason);
    else w_.Panel1->setFocus(Qt::OtherFocusReason);
    w_.btnFile->setEnabled(states.fileEnabled);
    w_.menInfoFile->setEnabled(states.fileVersionEnabled);
    w_.menInfoLogger->setEnabled(states.loggerEnabled);
    if (states.busyCursor != w_.busyCursor_) {
      if (states.busyCursor) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
      else QGuiApplication::restoreOverrideCursor();
      w_.busyCursor_ = states.busyCursor;
    }
  }
  void SetProgress(int position) override { w_.ProgressBar1->setValue(position); }
  int Progress() const override { return w_.ProgressBar1->value(); }
  // The task bar shows the main window's own title; the application's
  // display name would be appended to every window's caption instead.
  void SetTitle(const std::string& text) override { w_.setWindowTitle(face::FromLogic(text)); }
  void SetStatus(const std::string& text, const std::string& hint) override {
    w_.StatusText->setText(face::FromLogic(text));
    w_.StatusBar1->setToolTip(face::FromLogic(hint));
  }
  void ReportChanged(const std::string& line) override {
    if (!w_.protocol_) return;
    if (line.empty()) w_.protocol_->Clear();
    else w_.protocol_->AddLine(face::FromLogic(line));
  }
  bool Ask(const window::TQuestion& question) override {
    const QString text = face::FromLogic(question.text);
    return question.yesIsDefault ? w_.dialogs_->Confirm(text) : w_.dialogs_->ConfirmDefaultNo(text);
  }
  void WithdrawQuestion() override { w_.dialogs_->WithdrawQuestion(); }
  void Show(const window::TBox& box) override { w_.dialogs_->ShowBox(box); }
  std::optional<std::string> OpenFile() override {
    const std::optional<QString> path = w_.dialogs_->OpenFile();
    if (!path) return std::nullopt;
    return face::ToLocal(*path);
  }
  void Beep() override { w_.dialogs_->Beep(); }
  void Pause(uint32_t ms) override {
    // The window keeps painting; user input waits until the pause is over and
    // notifications stay queued.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  std::string PortText() const override { return face::ToLocal(w_.cbxPort->currentText()); }
  size_t PortCount() const override { return static_cast<size_t>(w_.cbxPort->count()); }
  window::TClockTime Now() const override {
    const QTime now = QTime::currentTime();
    return {now.hour(), now.minute(), now.second()};
  }
  void HideWindows() override {
    if (w_.protocol_) w_.protocol_->hide();
    if (w_.info_) w_.info_->hide();
    w_.hide();
  }
  void QuitLater(uint32_t ms) override {
    QTimer::singleShot(static_cast<int>(ms), &w_, [this] { w_.QuitNow(); });
  }
  void CloseLater(bool confirmed) override {
    if (confirmed) QTimer::singleShot(0, &w_, [this] { w_.CloseConfirmed(); });
    else QTimer::singleShot(0, &w_, [this] { w_.close(); });
  }
  void Quit(int status) override {
    w_.exitStatus_ = status;
    // quit, not exit(status): outside the program's own loop (tests) exit would
    // end every later local loop, a box's and the repeat pause's, at once.
    QCoreApplication::quit();
  }
  void ShowOverview() override {
    if (!w_.info_) return;
    const QRect outer = w_.frameGeometry();
    w_.info_->SetFrameHeightHint(outer.height() - w_.height());
    w_.info_->Execute(outer.left(), outer.top(), outer.height());
  }
  // The window outlives the control, which stops its sender before it goes;
  // an event still queued then goes with the window.
  void PostSharedHistorySync(const session::TSharedHistorySync& sync) override {
    app::PostSharedHistorySync(&w_, sync);
  }

 private:
  TfrmMain& w_;
};

}  // namespace app
