#pragma once
// The main window: port box, progress, Update/File/Close/Cancel, status bar,
// Info menu; starts and ends update runs and executes the reactions to the
// worker's notifications.
#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/elided_text.h"
#include "app/notification_event.h"
#include "app/port_list.h"
#include "engine/comm_thread.h"
#include "engine/reactions.h"
#include "engine/update_context.h"
#include "session/session.h"
#include "session/shared_history.h"

namespace app {

class TfrmInfo;
class TfrmProtocol;
class TPortWatcher;
class TSharedHistorySender;

// What the main window's creation reads.
struct TStartup {
  std::vector<std::string> args;        // command line without the program path
  std::function<bool()> isInternal;     // empty: IsInternal() on the user's settings
  IPortSource* ports = nullptr;         // not owned; nullptr: the system's ports
  IDialogs* dialogs = nullptr;          // not owned; nullptr: the real boxes
  engine::TWorkerClass workerClass;     // the class of every run's worker
  engine::TWorkerClass identifyClass;   // of Info > Logger...; empty: the engine's identify-only worker
  bool watchPorts = false;              // follow udev and the simulators' folder
  // The shared history's connection string; none: SharedHistoryUrl().
  std::optional<std::string> historyDb;
};

class TfrmMain final : public QMainWindow {
 public:
  explicit TfrmMain(const TStartup& startup);
  ~TfrmMain() override;

  // The other two windows, once they exist; nullptr detaches.
  void AttachWindows(TfrmInfo* info, TfrmProtocol* protocol);

  void StartUpdate(int32_t cmd);
  void EndUpdate();
  // False when the file's header cannot be read (nothing else done then).
  bool PrepareUpdate(const QString& fileName);
  void ShowInfo(const QString& text);
  // The head of a saved report: program version, date, port, logger and
  // controller, the image or file written (with its SHA-256).
  QStringList ReportHeader() const;
  void Report(const QString& text);
  void SetStatus(const QString& text);

  void btnProgClick();
  void btnFileClick();
  void btnCancelClick();
  void btnCloseClick();
  void menInfoFirmwareClick();
  void menInfoFileClick();
  // Identifies the logger on the port without programming anything.
  void menInfoLoggerClick();
  void menHelpAboutClick();
  // A serial port arrived or went: refill the list, show it to the operator.
  void DeviceChanged();
  // Ends the program without the close question: cancel, drop the worker, quit.
  void QuitNow();
  // A close already agreed to (a termination request): ends the program like
  // a close answered Yes; during the repeat pause it waits for the restart,
  // like any close.
  void CloseConfirmed();
  // The boxes this window shows; the report window shares them.
  IDialogs& Dialogs() { return *dialogs_; }
  // True once a close of the program was accepted.
  bool Closing() const { return closing_; }
  // The program's exit status once it has ended (QuitNow).
  int ExitStatus() const { return exitStatus_; }

  engine::TUpdateContext Context;
  engine::TWorkerClass WorkerClass;
  QString FPort;
  // Whether the program is the active application; tests replace it.
  std::function<bool()> IsApplicationActive;

  QWidget* Panel1;
  QFrame* Bevel1;
  QLabel* Label1;
  QComboBox* cbxPort;
  QProgressBar* ProgressBar1;
  QPushButton* btnProg;
  QPushButton* btnFile;
  QPushButton* btnClose;
  QPushButton* btnCancel;
  QStatusBar* StatusBar1;
  TElidedLabel* StatusText;
  TElidedLineEdit* PortText;  // the port box's text field
  QMenu* menInfo;
  QAction* menInfoFirmware;
  QAction* menInfoFile;
  QAction* menInfoLogger;
  QMenu* menHelp;
  QAction* menHelpAbout;

  bool Running() const { return FCommThread != nullptr; }

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  struct TPending {
    int32_t code;
    int32_t value;
  };

  void FormCreate(const TStartup& startup);
  void CreateControls();
  void LayoutByMode();
  void ConnectHandlers();
  void HandleNotification(int32_t code, int32_t value);
  // The main window is the active window and nothing of ours is open over it.
  bool FreeForPortList() const;
  // The session the next notification belongs to: the one under way, else a new one.
  session::TSession& Session();
  // The session has ended: appended to the history; a failed write is only a
  // warning in the report (with `report`), never a failed update.
  void Record(const session::TSession& ended, bool report = true);
  // Hands the history's pending entries to the shared database, off this thread.
  void SendSharedHistory();
  // A send has ended (on this thread): a failure is a warning in the report.
  void SharedHistorySent(const session::TSharedHistorySync& sync);
  // While the program closes, the worker's notifications are not acted on but
  // still end the session for the history.
  void FeedClosing(int32_t code, int32_t value);
  // A session the worker did not end is recorded as cancelled.
  void AbandonSession(bool report = true);
  void DrainNotifications();
  void ExecuteOutput(const engine::TOutput& out);
  // What a failure that ends a session adds to its box and report: the port
  // diagnostics (failure 10), the failed port operation (failure 11), the
  // incomplete-firmware advice.
  QStringList FailureDetails(int32_t code, int32_t value, const session::TStep& step,
                             const session::TRunResult& result);
  // Executes the outputs; a box shows the details, which also go to the report.
  // `identity` (an identification's summary) follows the box's text.
  void ExecuteWithDetails(const std::vector<engine::TOutput>& outputs, const QStringList& details,
                          const QStringList& identity = {});
  // The close was accepted: windows away, worker told to stop; the program
  // ends once the worker has ended, without any reaction to its last words.
  void EndProgram();
  void PauseWindowThread(uint32_t ms);
  // Unanswered runs in a row: counted, and what to check once there are a few.
  void CountNoAnswer(int32_t code);
  QString NoAnswerHint() const;
  // Moves the main window up where the report window would not fit below it.
  void KeepPairOnScreen();
  void SetAppTitle(const QString& text);
  void StopWorker();
  // Runs a handler; an error that escapes it goes to the general error box.
  void Guard(const std::function<void()>& handler);

  std::unique_ptr<IDialogs> ownDialogs_;
  IDialogs* dialogs_ = nullptr;
  std::unique_ptr<IPortSource> ownPorts_;
  IPortSource* ports_ = nullptr;
  TPortWatcher* watcher_ = nullptr;
  TfrmInfo* info_ = nullptr;
  TfrmProtocol* protocol_ = nullptr;
  TWindowSink sink_{this};
  // The update session under way (restarts included); each is recorded once.
  std::unique_ptr<session::TSession> session_;
  std::string imageFile_;  // the file of the session being prepared, if any
  std::deque<TPending> pending_;
  bool pausing_ = false;
  bool closeAfterPause_ = false;
  bool confirmedCloseAfterPause_ = false;
  bool closing_ = false;
  bool runCutShort_ = false;  // the close ended a session under way
  int exitStatus_ = 0;
  // The operator's last key in the port box; none yet.
  std::optional<std::chrono::steady_clock::time_point> lastTyped_;
  bool rememberedCancel_ = false;
  bool busyCursor_ = false;
  bool shownOnce_ = false;
  int noAnswerRepeats_ = 0;
  std::string historyUrl_;  // the shared history's database; empty: none
  std::unique_ptr<TSharedHistorySender> sender_;
  engine::TWorkerClass identifyClass_;
  bool identifying_ = false;  // the session being started or under way only identifies  // repeat notifications since the logger last answered
  // Declared last: destroyed (joined) before the sink and the context.
  engine::TWorkerPtr FCommThread;
};

}  // namespace app
