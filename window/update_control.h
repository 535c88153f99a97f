#pragma once
// The main window's update control without a toolkit: the six operations,
// the handlers of the buttons and menus, the reaction to each notification
// of the worker, the close, the advice after a failure, the history. A face
// (Qt, Win32) holds the widgets, forwards the events here and executes what
// it is told through IWindowFace.
//
// Not thread-safe: everything runs on the face's window thread; the worker
// reaches it only through the face's notification sink.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/comm_thread.h"
#include "engine/reactions.h"
#include "engine/update_context.h"
#include "session/port_check.h"
#include "session/session.h"
#include "session/shared_history.h"
#include "window/report_log.h"
#include "window/texts.h"

namespace window {

// What the logic asks of a face. Every text is UTF-8, control characters of
// outside texts already made visible.
class IWindowFace {
 public:
  virtual ~IWindowFace() = default;
  virtual void ShowControls(const TControlStates& states) = 0;
  virtual void SetProgress(int position) = 0;
  virtual int Progress() const = 0;
  virtual void SetTitle(const std::string& text) = 0;
  // The status bar's text and its hint (the tool tip).
  virtual void SetStatus(const std::string& text, const std::string& hint) = 0;
  // A stamped line appended to the report window; empty: the report was cleared.
  virtual void ReportChanged(const std::string& line) = 0;
  virtual bool Ask(const TQuestion& question) = 0;
  virtual void Show(const TBox& box) = 0;
  virtual std::optional<std::string> OpenFile() = 0;
  virtual void Beep() = 0;
  // Keeps painting but handles no input and no notification for `ms`.
  virtual void Pause(uint32_t ms) = 0;
  virtual std::string PortText() const = 0;
  virtual size_t PortCount() const = 0;
  virtual TClockTime Now() const = 0;
  // The close was accepted: the windows go away at once.
  virtual void HideWindows() = 0;
  // Calls QuitNow() after `ms` unless the program has ended before.
  virtual void QuitLater(uint32_t ms) = 0;
  // Asks for a close again once the window thread is free (after a pause).
  virtual void CloseLater(bool confirmed) = 0;
  // Ends the program's event loop with the program's exit status.
  virtual void Quit(int status) = 0;
  // Shows the overview of the catalogue (modal).
  virtual void ShowOverview() = 0;
  // From the sending thread: hands `sync` to TUpdateControl::SharedHistorySent
  // on the window thread (never blocking).
  virtual void PostSharedHistorySync(const session::TSharedHistorySync& sync) = 0;
};

class TSharedHistorySender;

struct TControlOptions {
  engine::TSettings settings;
  engine::TWorkerClass workerClass;    // the class of every run's worker
  engine::TWorkerClass identifyClass;  // of Info > Logger...; empty: the engine's identify-only worker
  std::string historyPath;             // empty: session::DefaultHistoryPath()
  // The shared history's database, sent to after every recorded session; empty: none.
  std::string sharedHistoryUrl;
};

class TUpdateControl {
 public:
  TUpdateControl(IWindowFace& face, engine::INotificationSink& sink, TControlOptions options);
  ~TUpdateControl();
  TUpdateControl(const TUpdateControl&) = delete;
  TUpdateControl& operator=(const TUpdateControl&) = delete;

  // Start-up: the status bar's first text and the idle state.
  void Begin();

  void StartUpdate(int32_t cmd);
  void EndUpdate();
  // False when the file's header cannot be read (nothing else done then).
  bool PrepareUpdate(const std::string& fileName);
  void Report(const std::string& text);
  void SetStatus(const std::string& text);

  void UpdateClicked();
  void FileClicked();
  void CancelClicked();
  void FirmwareClicked();
  void FileVersionClicked();
  void LoggerClicked();

  // A close of the main window is asked for (Close button, the frame's close,
  // Alt+F4). True: the window may close (the program ends).
  bool CloseRequested();
  // A close already agreed to (a termination request, a script).
  void CloseConfirmed();
  // Ends the program without the question: cancel, drop the worker, quit.
  void QuitNow();

  // A notification of the worker, on the window thread.
  void Notification(int32_t code, int32_t value);
  // A send to the shared history has ended (on the window thread): a failure
  // is a warning in the report, never a failed update.
  void SharedHistorySent(const session::TSharedHistorySync& sync);

  // The head of a saved report: program, time saved, the latest run and its outcome.
  std::vector<std::string> ReportHeader(std::chrono::system_clock::time_point saved) const;
  // The saved report: header, a blank line, the report's lines.
  std::string SavedReport(std::chrono::system_clock::time_point saved) const;

  bool Running() const { return worker_ != nullptr; }
  bool Pausing() const { return pausing_; }
  bool Closing() const { return closing_; }
  const std::string& Port() const { return port_; }
  const TReportLog& ReportLog() const { return report_; }
  const std::string& SharedHistoryUrl() const { return options_.sharedHistoryUrl; }
  engine::TUpdateContext& Context() { return context_; }
  // Runs a handler; an error that escapes it goes to the general error box.
  void Guard(const std::function<void()>& handler);

 private:
  struct TPending {
    int32_t code;
    int32_t value;
  };

  session::TSession& Session();
  // False, after a box that says why, when an update could not be recorded.
  bool Recordable();
  void Record(const session::TSession& ended, bool report = true);
  void FeedClosing(int32_t code, int32_t value);
  void AbandonSession(bool report = true);
  void Drain();
  void ExecuteOutput(const engine::TOutput& out);
  // What a failure that ends a session adds to its box and report: the port
  // diagnostics (a port that did not open), the failure's own advice, the
  // incomplete-firmware advice.
  std::vector<std::string> FailureDetails(const session::TStep& step, const session::TRunResult& result);
  // Executes the outputs; a box shows the details, which also go to the
  // report. In sight in the box: the incomplete-firmware advice, else `cause`.
  void ExecuteWithDetails(const std::vector<engine::TOutput>& outputs, const std::vector<std::string>& details,
                          const std::vector<std::string>& identity, bool failed, const std::string& cause);
  void EndProgram();
  void PauseWindowThread(uint32_t ms);
  void CountNoAnswer(int32_t code);
  void SetTitle(const std::string& text);
  void StopWorker();
  // Hands the history's pending entries to the shared database, off the window thread.
  void SendSharedHistory();

  IWindowFace& face_;
  engine::INotificationSink& sink_;
  TControlOptions options_;
  engine::TUpdateContext context_;
  TReportLog report_;
  std::string port_;  // FPort: the port the next worker opens
  std::string status_;  // the status bar's text without the no-answer hint
  std::string title_;
  std::unique_ptr<session::TSession> session_;
  std::shared_ptr<session::TSameDeviceOpener> opener_;
  std::string imageFile_;
  std::deque<TPending> pending_;
  bool pausing_ = false;
  bool closeAfterPause_ = false;
  bool confirmedCloseAfterPause_ = false;
  bool closing_ = false;
  bool rememberedCancel_ = false;
  bool identifying_ = false;
  bool keepStatus_ = false;  // an identification is under way: the status bar stays
  bool runCutShort_ = false;  // the close came during a run
  int noAnswerRepeats_ = 0;
  std::unique_ptr<TSharedHistorySender> sender_;
  // Declared last: destroyed (joined) before the context it reads.
  engine::TWorkerPtr worker_;
};

}  // namespace window
