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
#include "engine/update_context.h"
#include "window/update_control.h"

namespace app {

class TfrmInfo;
class TfrmProtocol;
class TPortPopup;
class TPortWatcher;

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

// The Qt face of the window logic (window::TUpdateControl): it holds the
// widgets, forwards their events and does what the logic tells it.
class TfrmMain final : public QMainWindow {
 public:
  explicit TfrmMain(const TStartup& startup);
  ~TfrmMain() override;

  // The other two windows, once they exist; nullptr detaches.
  void AttachWindows(TfrmInfo* info, TfrmProtocol* protocol);

  // The head of a saved report: program version, date, port, logger and
  // controller, the image or file written (with its SHA-256), the outcome.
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
  bool Closing() const { return control_->Closing(); }
  // The program's exit status once it has ended (QuitNow).
  int ExitStatus() const { return exitStatus_; }
  bool Running() const { return control_->Running(); }

  engine::TUpdateContext& Context() { return control_->Context(); }
  // The port the latest run was prepared for.
  QString Port() const { return QString::fromLocal8Bit(control_->Port().c_str()); }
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

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  // The window logic's view of this window (window::IWindowFace).
  class TFace;

  void FormCreate(const TStartup& startup);
  void CreateControls();
  void LayoutByMode();
  void ConnectHandlers();
  // The main window is the active window and nothing of ours is open over it.
  bool FreeForPortList() const;
  // Moves the main window up where the report window would not fit below it.
  void KeepPairOnScreen();
  // Runs a handler; an error that escapes it goes to the general error box.
  void Guard(const std::function<void()>& handler);

  std::unique_ptr<IDialogs> ownDialogs_;
  IDialogs* dialogs_ = nullptr;
  std::unique_ptr<IPortSource> ownPorts_;
  IPortSource* ports_ = nullptr;
  TPortWatcher* watcher_ = nullptr;
  TPortPopup* portPopup_ = nullptr;
  TfrmInfo* info_ = nullptr;
  TfrmProtocol* protocol_ = nullptr;
  TWindowSink sink_{this};
  int exitStatus_ = 0;
  // The operator's last key in the port box; none yet.
  std::optional<std::chrono::steady_clock::time_point> lastTyped_;
  bool busyCursor_ = false;
  bool shownOnce_ = false;
  std::unique_ptr<TFace> face_;
  // Declared last: destroyed (its worker joined) before the sink it posts to.
  std::unique_ptr<window::TUpdateControl> control_;
};

}  // namespace app
