#include "window/update_control.h"

#include "window/window_rules.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "engine/failures.h"
#include "engine/incomplete_firmware.h"
#include "engine/port_diagnostics.h"
#include "engine/sd_identify_thread.h"
#include "engine/sha256.h"
#include "firmware/catalogue.h"
#include "firmware/firmware_file.h"
#include "firmware/image_check.h"
#include "firmware/visible_text.h"
#include "sdcard_version.h"
#include "session/failure_details.h"
#include "session/history.h"
#include "session/history_last_run.h"
#include "session/identification.h"
#include "session/report_header.h"
#include "session/usb_identity.h"
#include "window/controls_visible.h"
#include "window/shared_history_sender.h"

namespace window {
namespace {

constexpr int32_t kPortNotReady = engine::Code(engine::TFailure::PortNotReady);
constexpr int32_t kCancelled = engine::Code(engine::TFailure::Cancelled);
using engine::kNoAnswerHintAfter;
constexpr int kIdentifyRestarts = 2;
// Well above the worker's bounded stop time (about 2.5 s).
constexpr uint32_t kEndProgramLimitMs = 10000;

// Texts from the engine carry the port name and texts from files: shown, never acted on.
std::string Shown(const std::string& s) { return firmware::VisibleText(s); }

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

bool FileExists(const std::string& path) { return std::ifstream(path, std::ios::binary).good(); }

// The first line of a file, shown (for a box that says why it was refused).
std::string FirstLineOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "(cannot be read)";
  std::string line(200, '\0');
  file.getline(line.data(), static_cast<std::streamsize>(line.size()));
  line.resize(static_cast<size_t>(std::max<std::streamsize>(0, file.gcount())));
  while (!line.empty() && (line.back() == '\0' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line.empty() ? std::string("(empty)") : "\"" + Shown(line) + "\"";
}

// The SHA-256 of a file's bytes as they are now; empty when it cannot be read.
std::string FileSha256(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return {};
  return engine::Sha256OfBytes(bytes);
}

}  // namespace

TUpdateControl::TUpdateControl(IWindowFace& face, engine::INotificationSink& sink, TControlOptions options)
    : face_(face), sink_(sink), options_(std::move(options)) {
  context_.Settings = options_.settings;
  if (!options_.identifyClass) options_.identifyClass = engine::TSDIdentifyThread::Class();
  if (options_.historyPath.empty()) options_.historyPath = session::DefaultHistoryPath();
}

TUpdateControl::~TUpdateControl() {
  StopWorker();
  // The windows may be gone: nothing is reported now.
  AbandonSession(false);
  // No send outlives the control; the one under way ends by its deadline.
  if (sender_) sender_->Stop();
}

void TUpdateControl::Begin() {
  SetStatus(context_.Settings.ClearsMeasurements ? "F" : "");
  EndUpdate();
}

void TUpdateControl::StartUpdate(int32_t cmd) {
  const std::string text = Shown(engine::StartText(face_.PortText()));
  Report(text);
  SetStatus(text);
  face_.SetProgress(0);
  face_.ShowControls(ControlStates(TPhase::Running));
  context_.CancelRequested = false;
  // A new session, or the automatic restart of the one under way.
  Session();
  if (noAnswerRepeats_ >= kNoAnswerHintAfter)
    SetTitle(std::string(engine::kAppTitle) + " - no answer, repeat " + std::to_string(noAnswerRepeats_));
  // A repeat replaces the worker of the attempt before; it has posted its
  // final notification, so the join returns at once.
  worker_.reset();
  engine::TWorkerEnv env;
  env.sink = &sink_;
  env.context = &context_;
  env.openPort = session::TSameDeviceOpener::Opener(opener_);
  try {
    worker_ = engine::CreateWorker(identifying_ ? options_.identifyClass : options_.workerClass, env, cmd, port_);
  } catch (...) {
    EndUpdate();
    throw;
  }
}

void TUpdateControl::EndUpdate() {
  // A question about the run that ends has lost its reason.
  if (runQuestion_ && !withdrawn_) {
    withdrawn_ = true;
    face_.WithdrawQuestion();
  }
  face_.ShowControls(ControlStates(TPhase::Idle));
  worker_.reset();
  SetTitle(engine::kAppTitle);
}

bool TUpdateControl::PrepareUpdate(const std::string& fileName) {
  report_.Clear();
  face_.ReportChanged({});
  context_.Catalogue.SelectedImage = -1;
  imageFile_.clear();
  noAnswerRepeats_ = 0;
  if (!fileName.empty()) {
    // A device, FIFO, folder or oversized file is refused before it is opened.
    if (FileExists(fileName)) firmware::CheckFirmwareFile(fileName);
    std::optional<firmware::TDroppedLine> dropped;
    if (!firmware::LoadFirmwareFile(fileName, context_.Catalogue.FileHeader, context_.Catalogue.FileLines, nullptr,
                                    &dropped))
      return false;
    if (dropped) {
      context_.Catalogue.FileLines.clear();
      throw firmware::EInOutError("The firmware file cannot be written as it stands, no update started: " +
                                  firmware::DroppedLineText(*dropped));
    }
    if (const auto problem = firmware::FindUnwritableLine(context_.Catalogue.FileLines)) {
      const std::string text = firmware::ImageProblemText(*problem, context_.Catalogue.FileLines);
      context_.Catalogue.FileLines.clear();
      throw firmware::EInOutError("The firmware file cannot be written as it stands, no update started: " + text);
    }
    context_.Catalogue.SelectedImage = 0;
    imageFile_ = fileName;
  }
  port_ = face_.PortText();
  return true;
}

void TUpdateControl::Report(const std::string& text) { face_.ReportChanged(report_.Add(face_.Now(), text)); }

void TUpdateControl::SetStatus(const std::string& text) {
  // Info > Logger... leaves the status bar as it was: its outcome is its box.
  if (keepStatus_) return;
  status_ = text;
  // From the third unanswered run on, the text itself says what to check too,
  // the hint at length.
  face_.SetStatus(engine::NoAnswerStatus(text, noAnswerRepeats_),
                  noAnswerRepeats_ >= kNoAnswerHintAfter
                      ? text + "\n" + Shown(engine::NoAnswerHint(noAnswerRepeats_, port_))
                      : text);
}

void TUpdateControl::SetTitle(const std::string& text) {
  title_ = text;
  face_.SetTitle(text);
}

void TUpdateControl::CountNoAnswer(int32_t code) {
  if (code == engine::kNotifyRepeat) {
    ++noAnswerRepeats_;
    return;
  }
  // The logger answered (or the session ends): the hint has had its day.
  const bool hinted = noAnswerRepeats_ >= kNoAnswerHintAfter;
  noAnswerRepeats_ = 0;
  if (!hinted) return;
  SetStatus(status_);
  // The no-answer title goes; a progress title stays.
  if (title_.rfind(engine::kAppTitle, 0) == 0) SetTitle(engine::kAppTitle);
}

void TUpdateControl::UpdateClicked() {
  if (worker_) return;
  const std::string question = UpdateQuestion(context_.Settings, Shown(face_.PortText()));
  if (!question.empty()) {
    asking_ = true;
    const bool yes = face_.Ask({question, true});
    asking_ = false;
    if (!yes) return;
  }
  if (!Recordable()) return;
  PrepareUpdate({});
  StartUpdate(0);
}

bool TUpdateControl::Recordable() {
  const std::string why = session::CheckRecordable(options_.historyPath);
  if (why.empty()) return true;
  face_.Show({TBoxIcon::Error,
              Shown("The update cannot be recorded in the history, no update started: " + why), {},
              "Free space on the history's drive, or make its file writable, then Update."});
  return false;
}

void TUpdateControl::FileClicked() {
  if (worker_) return;
  const std::optional<std::string> path = face_.OpenFile();
  if (!path) return;
  if (!Recordable()) return;
  if (!PrepareUpdate(*path)) {
    // Without a header there is no image to offer: say so instead of
    // starting a run that can only fail, and why.
    face_.Show({TBoxIcon::Warning,
                "The header of the firmware file \"" + Shown(*path) + "\" cannot be read.\nNo update started.", {},
                std::string(kHeaderFormat) + "\nFirst line of the file: " + FirstLineOf(*path)});
    return;
  }
  StartUpdate(0);
  // Which file this run writes stays on record with the run.
  Report("Firmware file " + Shown("\"" + imageFile_ + "\""));
}

void TUpdateControl::LoggerClicked() {
  if (worker_) return;
  // The identify-only procedure of sdcard-update --info: the same session,
  // a worker that stops before programming.
  PrepareUpdate({});
  identifying_ = true;
  keepStatus_ = true;
  try {
    StartUpdate(0);
  } catch (...) {
    identifying_ = false;
    keepStatus_ = false;
    throw;
  }
}

void TUpdateControl::CancelClicked() {
  if (!worker_) return;
  // Once the controller is being written, a stray key or click must not
  // leave it half-written: the question's default is No.
  if (CancelAsksFirst(context_.FirmwareIncomplete.load()) && !AskAboutRun({kCancelQuestion, false}, false)) return;
  // The run may have ended while the question was open: nothing to stop then.
  if (!worker_) return;
  context_.CancelRequested = true;
  // During the repeat pause the flag is restored after the restart; a
  // Cancel pressed now must survive that.
  if (pausing_) rememberedCancel_ = true;
}

void TUpdateControl::FirmwareClicked() { face_.ShowOverview(); }

void TUpdateControl::FileVersionClicked() {
  if (worker_) return;
  const std::optional<std::string> path = face_.OpenFile();
  if (!path || !FileExists(*path)) return;
  try {
    firmware::ReadFirmwareFileHeader(*path, context_.Catalogue.FileHeader);
  } catch (const std::exception& e) {
    // The reader's own words name neither the file nor what it wanted.
    face_.Show({TBoxIcon::Error,
                "The header of the firmware file \"" + Shown(*path) + "\" cannot be read: " + Shown(e.what()) + "\n" +
                    kHeaderFormat + "\nFirst line of the file: " + FirstLineOf(*path),
                {}, {}});
    return;
  }
  context_.Catalogue.SelectedImage = 0;
  face_.ShowOverview();
}

bool TUpdateControl::CloseRequested() {
  if (closing_) return true;
  // Input made during the repeat pause is asked again once the restarted
  // run is under way.
  if (pausing_) {
    closeAfterPause_ = true;
    return false;
  }
  if (worker_ && !AskAboutRun(CloseQuestion(), true)) return false;
  EndProgram();
  return true;
}

void TUpdateControl::CloseConfirmed() {
  if (closing_) return;
  if (pausing_) {
    confirmedCloseAfterPause_ = true;
    return;
  }
  EndProgram();
}

bool TUpdateControl::AskAboutRun(const TQuestion& question, bool closeQuestion) {
  runQuestion_ = true;
  closeQuestion_ = closeQuestion;
  withdrawn_ = false;
  const bool yes = face_.Ask(question);
  runQuestion_ = closeQuestion_ = false;
  // The run ended while the box was open: the box went with it, and a Yes
  // pressed as it went stops nothing.
  return yes && !withdrawn_;
}

TKeyPhase TUpdateControl::KeyPhase() const {
  if (closing_ || (runQuestion_ && closeQuestion_)) return TKeyPhase::Closing;
  if (asking_) return TKeyPhase::Asking;
  if (pausing_) return TKeyPhase::Pausing;
  if (worker_) return context_.FirmwareIncomplete.load() ? TKeyPhase::Programming : TKeyPhase::Running;
  return TKeyPhase::Idle;
}

void TUpdateControl::EndProgram() {
  closing_ = true;
  // What arrived but was not acted on still counts for the history.
  for (const TPending& n : pending_) FeedClosing(n.code, n.value);
  pending_.clear();
  face_.HideWindows();
  // The run this end cuts short gives the exit status, as in the history.
  runCutShort_ = worker_ != nullptr && session_ && !session_->Ended();
  if (worker_) {
    // The worker sees the flag at its next command attempt, closes its port
    // and posts its last notification, which ends the program. Should that
    // never come, the program ends all the same, joining the worker.
    context_.CancelRequested = true;
    face_.QuitLater(kEndProgramLimitMs);
    return;
  }
  QuitNow();
}

void TUpdateControl::QuitNow() {
  StopWorker();
  // The session the close ended still gets its send; then the program waits
  // for the send under way (bounded by its deadline) rather than end amid
  // it, and starts no other: what is left goes with the next run.
  AbandonSession(false);
  if (sender_) sender_->Stop();
  // A run the end cut short ends the program with that run's status (as in the history).
  face_.Quit(session_ ? ExitStatusAtEnd(runCutShort_, session_->Result()) : 0);
}

void TUpdateControl::StopWorker() {
  if (!worker_) return;
  // Every blocking step of the worker is bounded.
  context_.CancelRequested = true;
  worker_.reset();
}

void TUpdateControl::Notification(int32_t code, int32_t value) {
  if (closing_) {
    // The operator has closed the program: no box, no beep, no restart; the
    // history still gets the session.
    FeedClosing(code, value);
    if (code == engine::kNotifyDone || code == engine::kNotifyFailure || code == engine::kNotifyRepeat) QuitNow();
    return;
  }
  // Only a run under way notifies. Anything else on the channel (a message
  // of the toolkit's own under the same number, a worker's after its run
  // ended) shows no result box for a run that never happened.
  if (!worker_) return;
  pending_.push_back({code, value});
  Drain();
}

session::TSession& TUpdateControl::Session() {
  if (!session_ || session_->Ended()) {
    session::TSessionOptions options;
    options.imageFile = imageFile_;
    options.identifyOnly = identifying_;
    // An identification that gets no answer gives up instead of repeating for ever.
    if (identifying_) options.maxRestarts = kIdentifyRestarts;
    // What this logger's last run left holds for this one too; an update
    // is written to the history before its controller is changed.
    const std::string port = face_.PortText();
    const session::TLoggerOnRecord logger =
        session::LoggerOnRecord(options_.historyPath, port, session::UsbIdentityOf(port), {});
    options.previousIncomplete = logger.incomplete;
    if (!identifying_) options.historyPath = options_.historyPath;
    options.stamp = [key = logger.key](session::TRunResult& r) { r.loggerKey = key; };
    // Every restart of this session reopens the device its first run found.
    opener_ = std::make_shared<session::TSameDeviceOpener>();
    session_ = std::make_unique<session::TSession>(context_, port, options);
  }
  return *session_;
}

void TUpdateControl::Record(const session::TSession& ended, bool report) {
  // An identification programs nothing: no history line, as with --info.
  if (ended.Result().identifyOnly) return;
  const std::string warning = session::AppendHistory(options_.historyPath, session::ToJson(ended.Result()));
  if (report && !warning.empty()) Report(Shown("Warning: " + warning));
  SendSharedHistory();
  // Ended with the windows away: the advice goes where the one who ended it looks.
  const session::TRunResult& result = ended.Result();
  if (!report && result.exitStatus != 0 && result.firmwareIncomplete)
    std::fprintf(stderr, "%s\n", engine::kIncompleteFirmwareText);
}

void TUpdateControl::SendSharedHistory() {
  if (options_.sharedHistoryUrl.empty() || !session::SharedHistoryBuilt()) return;
  if (!sender_) {
    const std::string path = options_.historyPath, url = options_.sharedHistoryUrl;
    sender_ = std::make_unique<TSharedHistorySender>(
        [path, url] { return session::SyncSharedHistory(path, url); },
        // The face outlives the control, which stops the sender before it goes.
        [this](const session::TSharedHistorySync& sync) { face_.PostSharedHistorySync(sync); });
  }
  if (!sender_->Request()) {
    // The entries stay pending in the file for the next run.
    session::TSharedHistorySync pending =
        session::PendingSharedHistory(options_.historyPath, options_.sharedHistoryUrl);
    pending.error = "no thread to send with";
    SharedHistorySent(pending);
  }
}

void TUpdateControl::SharedHistorySent(const session::TSharedHistorySync& sync) {
  // One line each, the same as the command line's; no password in them.
  // A notice (the table brought to a newer schema with a remark) may come
  // with a send that worked.
  if (!sync.notice.empty())
    Report(ControlsVisible("Warning: " + session::SharedHistoryNotice(options_.sharedHistoryUrl, sync)));
  if (sync.error.empty()) return;
  Report(ControlsVisible("Warning: " + session::SharedHistoryWarning(options_.sharedHistoryUrl, sync)));
}

void TUpdateControl::FeedClosing(int32_t code, int32_t value) {
  if (!session_ || session_->Ended()) return;
  const std::string portError = worker_ ? worker_->PortErrorFor(code) : std::string();
  if (session_->Handle(code, value, portError).ended) Record(*session_, false);
}

void TUpdateControl::AbandonSession(bool report) {
  if (session_ && session_->Abandon()) Record(*session_, report);
}

void TUpdateControl::Drain() {
  // One at a time, in order; nothing is taken during the repeat pause. A
  // modal box opened by a reaction lets later ones through (nested loop).
  while (!pausing_ && !closing_ && !pending_.empty()) {
    const TPending n = pending_.front();
    pending_.pop_front();
    // Runs without an answer before this notification (the count ends with it).
    const int unanswered = noAnswerRepeats_;
    CountNoAnswer(n.code);
    Guard([this, n, unanswered] {
      session::TSession& current = Session();
      const std::string portError = worker_ ? worker_->PortErrorFor(n.code) : std::string();
      const session::TStep step = current.Handle(n.code, n.value, portError);
      // On disk before the outcome's box shows.
      if (step.ended) Record(current);
      std::vector<std::string> identity;
      if (step.ended && current.Result().identifyOnly) {
        identifying_ = false;
        std::ostringstream text;
        session::WriteIdentification(current.Result(), text);
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);)
          if (!line.empty()) identity.push_back(Shown(line));
      }
      const bool failed = n.code == engine::kNotifyFailure;
      std::vector<std::string> details = FailureDetails(step, current.Result());
      // Cancelled after runs without an answer: that was why; what to check stays in sight.
      std::string cause;
      if (step.ended && current.Result().resultCode == kCancelled && unanswered >= kNoAnswerHintAfter) {
        cause = Shown(engine::NoAnswerHint(unanswered, port_));
        details.insert(details.begin(), cause);
      }
      ExecuteWithDetails(step.outputs, details, identity, failed, cause);
    });
    // The identification and its box are over.
    if (keepStatus_ && !identifying_ && !worker_) keepStatus_ = false;
    if (closeAfterPause_ && !pausing_) {
      closeAfterPause_ = false;
      face_.CloseLater(false);
    }
    if (confirmedCloseAfterPause_ && !pausing_) {
      confirmedCloseAfterPause_ = false;
      face_.CloseLater(true);
    }
  }
}

std::vector<std::string> TUpdateControl::FailureDetails(const session::TStep& step,
                                                        const session::TRunResult& result) {
  std::vector<std::string> details;
  if (!step.ended) return details;
  std::vector<engine::TPortFinding> findings;
  if (result.resultCode == kPortNotReady) {
    // Why the port did not open, and how to fix it.
    try {
      if (port_.empty() && face_.PortCount() == 0)
        findings.push_back({engine::TFindingSeverity::Problem, "No logger found: plug it in",
                            "Plug the logger's USB cable in; its port then appears in the port list"});
      else
        findings = engine::DiagnosePort(port_);
    } catch (const std::exception&) {
      // Diagnostics are a help; the failure itself is reported regardless.
    }
  }
  for (const std::string& line :
       session::FailureDetails(result, context_.Catalogue, std::move(findings), engine::TFace::Window))
    details.push_back(Shown(line));
  // This session's begin-programming request was accepted: the controller was left mid-write.
  if (result.exitStatus != 0 && result.firmwareIncomplete) details.push_back(engine::kIncompleteFirmwareText);
  return details;
}

void TUpdateControl::ExecuteWithDetails(const std::vector<engine::TOutput>& outputs,
                                        const std::vector<std::string>& details,
                                        const std::vector<std::string>& identity, bool failed,
                                        const std::string& cause) {
  const TBoxIcon icon = failed ? TBoxIcon::Warning : TBoxIcon::Information;
  for (const std::string& line : identity) Report(line);
  if (!identity.empty()) {
    // The summary is the box's message; nothing else of it is hidden.
    std::vector<engine::TOutput> rest;
    for (const engine::TOutput& out : outputs) {
      if (out.kind != engine::TOutputKind::ShowInfo) {
        rest.push_back(out);
        continue;
      }
      for (const engine::TOutput& r : rest) ExecuteOutput(r);
      rest.clear();
      face_.Show({icon, Shown(out.text) + "\n\n" + Join(identity), {}, Join(details)});
    }
    for (const engine::TOutput& r : rest) ExecuteOutput(r);
    return;
  }
  // The details go to the report below the failure's own lines, with the
  // same time stamp, before the box, and into the box for the normal mode
  // without a report window.
  bool shown = details.empty();
  for (const engine::TOutput& out : outputs) {
    if (out.kind != engine::TOutputKind::ShowInfo || shown) {
      if (out.kind == engine::TOutputKind::ShowInfo) face_.Show({icon, Shown(out.text), {}, {}});
      else ExecuteOutput(out);
      continue;
    }
    for (const std::string& line : details) Report(line);
    // What to do now stays in sight.
    const std::string advice = engine::kIncompleteFirmwareText;
    const bool advised = std::find(details.begin(), details.end(), advice) != details.end();
    face_.Show({icon, Shown(out.text), advised ? advice : cause, Join(details)});
    shown = true;
  }
  if (!shown)
    for (const std::string& line : details) Report(line);
}

void TUpdateControl::ExecuteOutput(const engine::TOutput& out) {
  using K = engine::TOutputKind;
  switch (out.kind) {
    case K::Report: Report(Shown(out.text)); break;
    case K::SetStatus: SetStatus(Shown(out.text)); break;
    case K::ShowInfo: face_.Show({TBoxIcon::Information, Shown(out.text), {}, {}}); break;
    case K::Beep: face_.Beep(); break;
    case K::Progress: face_.SetProgress(out.value); break;
    case K::Title: SetTitle(Shown(out.text)); break;
    case K::EndUpdate: EndUpdate(); break;
    case K::RememberCancel: rememberedCancel_ = context_.CancelRequested; break;
    case K::Pause: PauseWindowThread(static_cast<uint32_t>(out.value)); break;
    case K::StartUpdate: StartUpdate(out.value); break;
    case K::RestoreCancel: context_.CancelRequested = rememberedCancel_; break;
  }
}

void TUpdateControl::PauseWindowThread(uint32_t ms) {
  pausing_ = true;
  face_.Pause(ms);
  pausing_ = false;
}

void TUpdateControl::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    face_.Show({TBoxIcon::Error, Shown(e.what()), {}, {}});
  }
}

std::vector<std::string> TUpdateControl::ReportHeader(std::chrono::system_clock::time_point saved) const {
  session::TReportFacts facts;
  facts.toolVersion = sdcard::kVersion;
  facts.saved = saved;
  if (session_) {
    facts.run = &session_->Result();
    facts.ended = session_->Ended();
    if (!facts.run->imageFile.empty()) facts.fileSha256 = FileSha256(facts.run->imageFile);
  }
  return session::ReportHeader(facts);
}

std::string TUpdateControl::SavedReport(std::chrono::system_clock::time_point saved) const {
  return ReportFileText(ReportHeader(saved), report_.Lines());
}

}  // namespace window
