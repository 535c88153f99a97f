// The main window's update control: the six operations, the button and menu
// handlers, and the execution of the reactions to the worker's notifications.
#include <QApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <sstream>

#include "app/about.h"
#include "app/controls_visible.h"
#include "app/main_window.h"
#include "app/overview_window.h"
#include "app/report_window.h"
#include "app/shared_history_sender.h"
#include "window/window_rules.h"
#include "engine/incomplete_firmware.h"
#include "engine/port_diagnostics.h"
#include "firmware/catalogue.h"
#include "firmware/firmware_file.h"
#include "firmware/image_check.h"
#include "firmware/visible_text.h"
#include "sdcard_version.h"
#include "session/failure_details.h"
#include "session/history.h"
#include "session/report_header.h"
#include "session/identification.h"

namespace app {
namespace {

constexpr int32_t kPortNotReady = engine::Code(engine::TFailure::PortNotReady);
// What a firmware file must begin with; said where one is refused.
constexpr const char* kHeaderFormat =
    "A firmware file begins with 8 header lines of the form key=value (device class, version, "
    "platform, print, date, bootloader) before its Intel HEX lines; a plain .hex file has none.";
using engine::kNoAnswerHintAfter;
constexpr int kIdentifyRestarts = 2;

std::string ToLocal(const QString& s) { return s.toLocal8Bit().toStdString(); }
// Engine texts carry the port name and texts from files: shown, never acted on.
QString FromEngine(const std::string& s) { return QString::fromStdString(firmware::VisibleText(s)); }

// The first line of a file, shown (for a box that says why it was refused).
QString FirstLineOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "(cannot be read)";
  const QByteArray line = file.readLine(200).trimmed();
  return line.isEmpty() ? QString("(empty)") : "\"" + FromEngine(line.toStdString()) + "\"";
}

}  // namespace

void TfrmMain::StartUpdate(int32_t cmd) {
  const QString text = FromEngine(engine::StartText(ToLocal(cbxPort->currentText())));
  Report(text);
  SetStatus(text);
  ProgressBar1->setValue(0);
  btnProg->setEnabled(false);
  btnClose->hide();
  btnCancel->show();
  cbxPort->setEnabled(false);
  // Disabling Update hands the focus on down the chain, to Cancel at last,
  // also while a box still has the keyboard (the window gets it back after
  // Yes): no key after the start may land on a control that stops the run.
  Panel1->setFocus();
  // The loaded file must not change under a running worker.
  btnFile->setEnabled(false);
  menInfoFile->setEnabled(false);
  menInfoLogger->setEnabled(false);
  if (!busyCursor_) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    busyCursor_ = true;
  }
  Context.CancelRequested = false;
  // A new session, or the automatic restart of the one under way.
  Session();
  if (noAnswerRepeats_ >= kNoAnswerHintAfter)
    SetAppTitle(QString("%1 - no answer, repeat %2").arg(engine::kAppTitle).arg(noAnswerRepeats_));

  // A repeat replaces the worker of the attempt before; it has posted its
  // final notification, so the join returns at once.
  FCommThread.reset();
  engine::TWorkerEnv env;
  env.sink = &sink_;
  env.context = &Context;
  try {
    FCommThread = engine::CreateWorker(identifying_ ? identifyClass_ : WorkerClass, env, cmd, ToLocal(FPort));
  } catch (...) {
    EndUpdate();
    throw;
  }
}

void TfrmMain::EndUpdate() {
  btnProg->setEnabled(true);
  btnClose->show();
  btnCancel->hide();
  cbxPort->setEnabled(true);
  btnFile->setEnabled(true);
  menInfoFile->setEnabled(true);
  menInfoLogger->setEnabled(true);
  if (busyCursor_) {
    QGuiApplication::restoreOverrideCursor();
    busyCursor_ = false;
  }
  FCommThread.reset();
  SetAppTitle(engine::kAppTitle);
}

bool TfrmMain::PrepareUpdate(const QString& fileName) {
  if (protocol_) protocol_->Clear();
  Context.Catalogue.SelectedImage = -1;
  imageFile_.clear();
  noAnswerRepeats_ = 0;
  if (!fileName.isEmpty()) {
    // A device, FIFO, folder or oversized file is refused before it is opened
    // (the error box says why).
    if (QFileInfo::exists(fileName)) firmware::CheckFirmwareFile(ToLocal(fileName));
    if (!firmware::LoadFirmwareFile(ToLocal(fileName), Context.Catalogue.FileHeader,
                                    Context.Catalogue.FileLines))
      return false;
    if (const auto problem = firmware::FindUnwritableLine(Context.Catalogue.FileLines)) {
      const std::string text = firmware::ImageProblemText(*problem, Context.Catalogue.FileLines);
      Context.Catalogue.FileLines.clear();
      throw firmware::EInOutError("The firmware file cannot be written as it stands, no update started: " + text);
    }
    Context.Catalogue.SelectedImage = 0;
    imageFile_ = ToLocal(fileName);
  }
  FPort = cbxPort->currentText();
  return true;
}

void TfrmMain::ShowInfo(const QString& text) { dialogs_->Info(text); }

QStringList TfrmMain::ReportHeader() const {
  session::TReportFacts facts;
  facts.toolVersion = sdcard::kVersion;
  facts.saved = std::chrono::system_clock::now();
  if (session_) {
    const session::TRunResult& r = session_->Result();
    facts.run = &r;
    facts.ended = session_->Ended();
    if (!r.imageFile.empty()) {
      QFile file(QString::fromLocal8Bit(r.imageFile.c_str()));
      QCryptographicHash sha(QCryptographicHash::Sha256);
      if (file.open(QIODevice::ReadOnly) && sha.addData(&file)) facts.fileSha256 = sha.result().toHex().toStdString();
    }
  }
  QStringList h;
  for (const std::string& line : session::ReportHeader(facts)) h << QString::fromStdString(line);
  return h;
}

void TfrmMain::Report(const QString& text) {
  if (protocol_) protocol_->Add(text);
}

void TfrmMain::SetStatus(const QString& text) {
  plainStatus_ = text;
  // From the third unanswered run on, the text itself says what to check too.
  StatusText->setText(QString::fromStdString(engine::NoAnswerStatus(text.toStdString(), noAnswerRepeats_)));
  StatusBar1->setToolTip(noAnswerRepeats_ >= kNoAnswerHintAfter ? text + "\n" + NoAnswerHint() : text);
}

QString TfrmMain::NoAnswerHint() const {
  return FromEngine(engine::NoAnswerHint(noAnswerRepeats_, ToLocal(FPort)));
}

void TfrmMain::CountNoAnswer(int32_t code) {
  if (code == engine::kNotifyRepeat) {
    ++noAnswerRepeats_;
    return;
  }
  // The logger answered (or the session ends): the hint has had its day.
  const bool hinted = noAnswerRepeats_ >= kNoAnswerHintAfter;
  noAnswerRepeats_ = 0;
  if (!hinted) return;
  SetStatus(plainStatus_);
  if (windowTitle().startsWith(engine::kAppTitle)) SetAppTitle(engine::kAppTitle);
}

void TfrmMain::SetAppTitle(const QString& text) {
  // The task bar shows the main window's own title; the application's
  // display name would be appended to every window's caption instead.
  setWindowTitle(text);
}

void TfrmMain::btnProgClick() {
  if (FCommThread) return;
  const std::string port = firmware::VisibleText(ToLocal(cbxPort->currentText()));
  const std::string question = window::UpdateQuestion(Context.Settings, port);
  if (!question.empty() && !dialogs_->Confirm(QString::fromStdString(question))) return;
  PrepareUpdate(QString());
  StartUpdate(0);
}

void TfrmMain::btnFileClick() {
  if (FCommThread) return;
  const std::optional<QString> path = dialogs_->OpenFile();
  if (!path) return;
  if (!PrepareUpdate(*path)) {
    // Without a header there is no image to offer: say so instead of
    // starting a run that can only fail, and why.
    dialogs_->InfoWithDetails(
        QString("The header of the firmware file \"%1\" cannot be read.\nNo update started.").arg(*path),
        QString(kHeaderFormat) + "\nFirst line of the file: " + FirstLineOf(*path));
    return;
  }
  StartUpdate(0);
  // Which file this run writes stays on record with the run.
  Report("Firmware file " + FromEngine("\"" + imageFile_ + "\""));
}

void TfrmMain::menInfoLoggerClick() {
  if (FCommThread) return;
  // The identify-only procedure of sdcard-update --info: the same session,
  // a worker that stops before programming.
  PrepareUpdate(QString());
  identifying_ = true;
  try {
    StartUpdate(0);
  } catch (...) {
    identifying_ = false;
    throw;
  }
}

void TfrmMain::btnCancelClick() {
  if (!FCommThread) return;
  // Once the controller is being written, a stray key or click must not
  // leave it half-written: the question's default is No.
  if (window::CancelAsksFirst(Context.FirmwareIncomplete.load()) && !dialogs_->ConfirmDefaultNo(window::kCancelQuestion)) return;
  // The run may have ended while the question was open: nothing to stop then.
  if (!FCommThread) return;
  Context.CancelRequested = true;
  // During the repeat pause the flag is restored after the restart; a
  // Cancel pressed now must survive that.
  if (pausing_) rememberedCancel_ = true;
}

void TfrmMain::menInfoFirmwareClick() {
  if (!info_) return;
  const QRect outer = frameGeometry();
  info_->SetFrameHeightHint(outer.height() - height());
  info_->Execute(outer.left(), outer.top(), outer.height());
}

void TfrmMain::menHelpAboutClick() {
  dialogs_->About(AboutText(CollectAboutFacts(Context.Settings.InternalLevel, historyUrl_), Context.Catalogue));
}

void TfrmMain::menInfoFileClick() {
  if (FCommThread) return;
  const std::optional<QString> path = dialogs_->OpenFile();
  if (!path || !QFileInfo::exists(*path)) return;
  // ReadFirmwareFileHeader refuses a device, FIFO or oversized file before opening it.
  try {
    firmware::ReadFirmwareFileHeader(ToLocal(*path), Context.Catalogue.FileHeader);
  } catch (const std::exception& e) {
    // The reader's own words name neither the file nor what it wanted.
    dialogs_->Error(QString("The header of the firmware file \"%1\" cannot be read: %2\n%3\nFirst line of the file: %4")
                        .arg(FromEngine(ToLocal(*path)), QString::fromLocal8Bit(e.what()), kHeaderFormat,
                             FirstLineOf(*path)));
    return;
  }
  Context.Catalogue.SelectedImage = 0;
  menInfoFirmwareClick();
}

bool TfrmMain::event(QEvent* e) {
  MarkReceived(e);
  if (e->type() == TSharedHistoryEvent::EventType()) {
    SharedHistorySent(static_cast<const TSharedHistoryEvent*>(e)->Sync());
    return true;
  }
  if (e->type() != TNotificationEvent::EventType()) return QMainWindow::event(e);
  const auto* n = static_cast<const TNotificationEvent*>(e);
  HandleNotification(n->Code(), n->Value());
  return true;
}

void TfrmMain::HandleNotification(int32_t code, int32_t value) {
  if (closing_) {
    // The operator has closed the program: no box, no beep, no restart; the
    // history still gets the session.
    FeedClosing(code, value);
    if (code == engine::kNotifyDone || code == engine::kNotifyFailure || code == engine::kNotifyRepeat)
      QuitNow();
    return;
  }
  pending_.push_back({code, value});
  DrainNotifications();
}

session::TSession& TfrmMain::Session() {
  if (!session_ || session_->Ended()) {
    session::TSessionOptions options;
    options.imageFile = imageFile_;
    options.identifyOnly = identifying_;
    // An identification that gets no answer gives up instead of repeating for ever.
    if (identifying_) options.maxRestarts = kIdentifyRestarts;
    session_ = std::make_unique<session::TSession>(Context, ToLocal(cbxPort->currentText()), options);
  }
  return *session_;
}

void TfrmMain::Record(const session::TSession& ended, bool report) {
  // An identification programs nothing: no history line, as with --info.
  if (ended.Result().identifyOnly) return;
  const std::string warning =
      session::AppendHistory(session::DefaultHistoryPath(), session::ToJson(ended.Result()));
  if (report && !warning.empty()) Report(FromEngine("Warning: " + warning));
  SendSharedHistory();
  // Ended with the windows away (a close, a termination request): the
  // advice goes where the one who ended it looks.
  const session::TRunResult& result = ended.Result();
  if (!report && result.exitStatus != 0 && result.firmwareIncomplete)
    std::fprintf(stderr, "%s\n", engine::kIncompleteFirmwareText);
}

void TfrmMain::SendSharedHistory() {
  if (historyUrl_.empty() || !session::SharedHistoryBuilt()) return;
  if (!sender_) {
    const std::string url = historyUrl_;
    sender_ = std::make_unique<TSharedHistorySender>(
        [url] { return session::SyncSharedHistory(session::DefaultHistoryPath(), url); },
        // The window outlives the sender (it stops the sender before it goes);
        // a call still queued then goes with the window.
        [this](const session::TSharedHistorySync& sync) { PostSharedHistorySync(this, sync); });
  }
  if (!sender_->Request()) {
    // The entries stay pending in the file for the next run.
    session::TSharedHistorySync pending = session::PendingSharedHistory(session::DefaultHistoryPath(), historyUrl_);
    pending.error = "no thread to send with";
    SharedHistorySent(pending);
  }
}

void TfrmMain::SharedHistorySent(const session::TSharedHistorySync& sync) {
  if (sync.error.empty()) return;
  // One line, the same as the command line's; no password in it.
  Report(QString::fromStdString(ControlsVisible("Warning: " + session::SharedHistoryWarning(historyUrl_, sync))));
}

void TfrmMain::FeedClosing(int32_t code, int32_t value) {
  if (!session_ || session_->Ended()) return;
  const std::string portError = FCommThread ? FCommThread->PortErrorFor(code) : std::string();
  if (session_->Handle(code, value, portError).ended) Record(*session_, false);
}

void TfrmMain::AbandonSession(bool report) {
  if (session_ && session_->Abandon()) Record(*session_, report);
}

void TfrmMain::DrainNotifications() {
  // One at a time, in order; nothing is taken during the repeat pause. A
  // modal box opened by a reaction lets later ones through (nested loop).
  while (!pausing_ && !closing_ && !pending_.empty()) {
    const TPending n = pending_.front();
    pending_.pop_front();
    CountNoAnswer(n.code);
    Guard([this, n] {
      session::TSession& current = Session();
      const std::string portError = FCommThread ? FCommThread->PortErrorFor(n.code) : std::string();
      const session::TStep step = current.Handle(n.code, n.value, portError);
      // On disk before the outcome's box shows.
      if (step.ended) Record(current);
      QStringList identity;
      if (step.ended && current.Result().identifyOnly) {
        identifying_ = false;
        std::ostringstream text;
        session::WriteIdentification(current.Result(), text);
        for (const QString& line : QString::fromStdString(text.str()).split('\n', Qt::SkipEmptyParts))
          identity << FromEngine(ToLocal(line));
      }
      ExecuteWithDetails(step.outputs, FailureDetails(n.code, n.value, step, current.Result()), identity);
    });
    if (closeAfterPause_ && !pausing_) {
      closeAfterPause_ = false;
      QTimer::singleShot(0, this, [this] { close(); });
    }
    if (confirmedCloseAfterPause_ && !pausing_) {
      confirmedCloseAfterPause_ = false;
      QTimer::singleShot(0, this, [this] { CloseConfirmed(); });
    }
  }
}

QStringList TfrmMain::FailureDetails(int32_t, int32_t, const session::TStep& step,
                                     const session::TRunResult& result) {
  QStringList details;
  if (!step.ended) return details;
  std::vector<engine::TPortFinding> findings;
  if (result.resultCode == kPortNotReady) {
    // Why the port did not open, and how to fix it.
    try {
      if (FPort.isEmpty() && cbxPort->count() == 0)
        findings.push_back({engine::TFindingSeverity::Problem, "No logger found: plug it in",
                            "Plug the logger's USB cable in; its port then appears in the port list"});
      else
        findings = engine::DiagnosePort(ToLocal(FPort));
    } catch (const std::exception&) {
      // Diagnostics are a help; the failure itself is reported regardless.
    }
  }
  for (const std::string& line :
       session::FailureDetails(result, Context.Catalogue, std::move(findings), engine::TFace::Window))
    details << FromEngine(line);
  // This session's begin-programming request was accepted: the controller was left mid-write.
  if (result.exitStatus != 0 && result.firmwareIncomplete) details << engine::kIncompleteFirmwareText;
  return details;
}

void TfrmMain::ExecuteWithDetails(const std::vector<engine::TOutput>& outputs, const QStringList& details,
                                  const QStringList& identity) {
  for (const QString& line : identity) Report(line);
  if (!identity.isEmpty()) {
    // The summary is the box's message; nothing else of it is hidden.
    std::vector<engine::TOutput> rest;
    for (const engine::TOutput& out : outputs) {
      if (out.kind != engine::TOutputKind::ShowInfo) {
        rest.push_back(out);
        continue;
      }
      for (const engine::TOutput& r : rest) ExecuteOutput(r);
      rest.clear();
      const QString text = FromEngine(out.text) + "\n\n" + identity.join('\n');
      if (details.isEmpty()) ShowInfo(text);
      else dialogs_->InfoWithDetails(text, details.join('\n'));
    }
    for (const engine::TOutput& r : rest) ExecuteOutput(r);
    return;
  }
  // The details go to the report below the failure's own lines, with the
  // same time stamp, before the box; in the box behind "Show Details...",
  // for the normal mode without a report window.
  bool shown = details.isEmpty();
  for (const engine::TOutput& out : outputs) {
    if (out.kind != engine::TOutputKind::ShowInfo || shown) {
      ExecuteOutput(out);
      continue;
    }
    for (const QString& line : details) Report(line);
    // What to do now stays in sight, not behind "Show Details...".
    const QString advice = engine::kIncompleteFirmwareText;
    if (details.contains(advice))
      dialogs_->InfoWithAdvice(FromEngine(out.text), advice, details.join('\n'));
    else
      dialogs_->InfoWithDetails(FromEngine(out.text), details.join('\n'));
    shown = true;
  }
  if (!shown)
    for (const QString& line : details) Report(line);
}

void TfrmMain::ExecuteOutput(const engine::TOutput& out) {
  using K = engine::TOutputKind;
  switch (out.kind) {
    case K::Report: Report(FromEngine(out.text)); break;
    case K::SetStatus: SetStatus(FromEngine(out.text)); break;
    case K::ShowInfo: ShowInfo(FromEngine(out.text)); break;
    case K::Beep: dialogs_->Beep(); break;
    case K::Progress: ProgressBar1->setValue(out.value); break;
    case K::Title: SetAppTitle(FromEngine(out.text)); break;
    case K::EndUpdate: EndUpdate(); break;
    case K::RememberCancel: rememberedCancel_ = Context.CancelRequested; break;
    case K::Pause: PauseWindowThread(static_cast<uint32_t>(out.value)); break;
    case K::StartUpdate: StartUpdate(out.value); break;
    case K::RestoreCancel: Context.CancelRequested = rememberedCancel_; break;
  }
}

void TfrmMain::PauseWindowThread(uint32_t ms) {
  // The window keeps painting; user input waits until the pause is over and
  // notifications stay queued.
  pausing_ = true;
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  pausing_ = false;
}

void TfrmMain::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    dialogs_->Error(QString::fromLocal8Bit(e.what()));
  }
}

}  // namespace app
