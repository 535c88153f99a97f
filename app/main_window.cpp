// The main window's creation, layout by mode, port list and window events.
#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QAbstractItemView>
#include <QLineEdit>
#include <chrono>

#include "app/design.h"
#include "app/key_guard.h"
#include "app/main_face.h"
#include "app/options.h"
#include "app/overview_window.h"
#include "app/port_popup.h"
#include "app/port_watcher.h"
#include "app/return_key.h"
#include "app/report_window.h"
#include "window/texts.h"
#include "window/window_rules.h"

namespace app {
namespace {

// Design geometry at 120 dpi.
constexpr int kPanelWidth = 444;
constexpr int kPanelHeight = 161;
constexpr int kStatusHeight = 19;
constexpr int kFileGap = 8;  // between Update and File, not scaled
// How long the first placement waits for the window manager's frames.
constexpr int kFrameWaitMs = 20;
constexpr int kFrameWaitTries = 100;

QRect DesignRect(int x, int y, int w, int h) {
  return QRect(From120Dpi(x), From120Dpi(y), From120Dpi(w), From120Dpi(h));
}

}  // namespace

TfrmMain::TfrmMain(const TStartup& startup)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                               Qt::WindowCloseButtonHint),
      face_(std::make_unique<TFace>(*this)) {
  setObjectName("frmMain");
  // The program ends in QuitNow, once a run the close cut short has ended,
  // with that run's exit status; not with 0 as the window closes.
  setAttribute(Qt::WA_QuitOnClose, false);
  dialogs_ = startup.dialogs;
  if (!dialogs_) {
    ownDialogs_ = std::make_unique<TQtDialogs>(this);
    dialogs_ = ownDialogs_.get();
  }
  ports_ = startup.ports;
  if (!ports_) {
    ownPorts_ = std::make_unique<TSystemPortSource>();
    ports_ = ownPorts_.get();
  }
  IsApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
  CreateControls();
  ConnectHandlers();
  FormCreate(startup);
  // Plain keys go through the window logic's table before Qt sees them.
  new TKeyGuard(*this, *cbxPort, [this] { return control_->KeyPhase(); });
  portPopup_ = new TPortPopup(*cbxPort, *PortText);
  if (startup.watchPorts) {
    watcher_ = new TPortWatcher(this);
    connect(watcher_, &TPortWatcher::PortsChanged, this, [this] { Guard([this] { DeviceChanged(); }); });
  }
}

TfrmMain::~TfrmMain() {
  // Stops the worker; the other windows may be gone: nothing is reported now.
  control_.reset();
  if (busyCursor_) QGuiApplication::restoreOverrideCursor();
}

void TfrmMain::AttachWindows(TfrmInfo* info, TfrmProtocol* protocol) {
  info_ = info;
  protocol_ = protocol;
}

void TfrmMain::CreateControls() {
  Panel1 = new QWidget(this);
  Panel1->setFixedSize(From120Dpi(kPanelWidth), From120Dpi(kPanelHeight));
  setCentralWidget(Panel1);

  Bevel1 = new QFrame(Panel1);
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setGeometry(0, 0, Panel1->width(), From120Dpi(10));

  Label1 = new QLabel("Comport:", Panel1);
  Label1->move(From120Dpi(16), From120Dpi(18));
  Label1->adjustSize();

  cbxPort = new QComboBox(Panel1);
  cbxPort->setEditable(true);
  PortText = new TElidedLineEdit(cbxPort);
  cbxPort->setLineEdit(PortText);
  cbxPort->setInsertPolicy(QComboBox::NoInsert);  // the typed text is the port; the list stays the system's
  cbxPort->setGeometry(DesignRect(96, 14, 329, 24));
  // Long paths keep their start and their name; the tool tip has them whole.
  cbxPort->view()->setTextElideMode(Qt::ElideMiddle);
  connect(cbxPort, &QComboBox::editTextChanged, cbxPort, [this](const QString& text) {
    cbxPort->setToolTip(text);
  });
  // The operator's own keys, not the program's changes of the text.
  connect(PortText, &QLineEdit::textEdited, this, [this] { lastTyped_ = std::chrono::steady_clock::now(); });

  ProgressBar1 = new QProgressBar(Panel1);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setGeometry(DesignRect(16, 57, 409, 33));

  // The access letters act with Alt only (Qt asks for it in a window).
  btnProg = new QPushButton(window::kButtonUpdate, Panel1);
  btnProg->setGeometry(DesignRect(50, 107, 141, 41));
  btnFile = new QPushButton(window::kButtonFile, Panel1);
  btnFile->setGeometry(DesignRect(126, 107, 65, 41));
  btnClose = new QPushButton(window::kButtonClose, Panel1);
  btnClose->setGeometry(DesignRect(250, 107, 139, 41));
  btnCancel = new QPushButton(window::kButtonCancel, Panel1);
  btnCancel->setGeometry(btnClose->geometry());
  // Never the keyboard's: a stray Tab and Space would stop the run. A click
  // or Alt+N presses it.
  btnCancel->setFocusPolicy(Qt::NoFocus);
  btnCancel->hide();

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setSizeGripEnabled(false);
  StatusText = new TElidedLabel(StatusBar1);
  StatusBar1->addWidget(StatusText, 1);
  StatusBar1->setFixedHeight(std::max(From120Dpi(kStatusHeight), StatusBar1->sizeHint().height()));
  setStatusBar(StatusBar1);

  menInfo = menuBar()->addMenu(window::kMenuInfo);
  menInfoFirmware = menInfo->addAction(window::kMenuFirmware);
  menInfoFile = menInfo->addAction(window::kMenuFileVersion);
  menInfoLogger = menInfo->addAction(window::kMenuLogger);
  menHelp = menuBar()->addMenu(window::kMenuHelp);
  menHelpAbout = menHelp->addAction(window::kMenuAbout);
  // F10 opens the menu bar at its first menu, as on the system the program came from.
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
  connect(f10, &QShortcut::activated, this, [this] { menuBar()->setActiveAction(menInfo->menuAction()); });
}

void TfrmMain::ConnectHandlers() {
  auto bind = [this](QPushButton* b, void (TfrmMain::*handler)()) {
    connect(b, &QPushButton::clicked, this, [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
  };
  bind(btnProg, &TfrmMain::btnProgClick);
  bind(btnFile, &TfrmMain::btnFileClick);
  bind(btnCancel, &TfrmMain::btnCancelClick);
  bind(btnClose, &TfrmMain::btnCloseClick);
  for (QPushButton* b : {btnProg, btnFile, btnClose, btnCancel}) PressOnReturn(*b);
  connect(menInfoFirmware, &QAction::triggered, this, [this] { Guard([this] { menInfoFirmwareClick(); }); });
  connect(menInfoFile, &QAction::triggered, this, [this] { Guard([this] { menInfoFileClick(); }); });
  connect(menInfoLogger, &QAction::triggered, this, [this] { Guard([this] { menInfoLoggerClick(); }); });
  connect(menHelpAbout, &QAction::triggered, this, [this] { Guard([this] { menHelpAboutClick(); }); });
}

void TfrmMain::FormCreate(const TStartup& startup) {
  setWindowTitle(engine::kAppTitle);
  // The box captions and the dialog's starting place belong to TQtDialogs.
  const bool internal = startup.isInternal ? startup.isInternal() : IsInternal();
  window::TControlOptions options;
  options.settings = ReadSettings(startup.args, internal);
  options.workerClass = startup.workerClass;
  options.identifyClass = startup.identifyClass;
  options.sharedHistoryUrl = startup.historyDb ? *startup.historyDb : SharedHistoryUrl();
  control_ = std::make_unique<window::TUpdateControl>(*face_, sink_, std::move(options));
  LayoutByMode();

  QStringList items;
  FillPortList(*ports_, items);
  cbxPort->addItems(items);
  cbxPort->setCurrentIndex(items.isEmpty() ? -1 : 0);

  control_->Begin();

  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TfrmMain::LayoutByMode() {
  const int w = btnClose->width();
  const bool withFile = Context().Settings.InternalLevel >= 2;
  menInfoFile->setVisible(withFile);
  btnFile->setVisible(withFile);
  if (withFile) {
    btnProg->resize(w / 2, btnProg->height());
    btnFile->setGeometry(btnProg->x() + btnProg->width() + kFileGap, btnFile->y(), w / 2,
                         btnFile->height());
  } else {
    btnProg->resize(w, btnProg->height());
  }
  // The client area shows exactly the panel and the status bar; the menu bar
  // sits above it as on a frame's caption area.
  setFixedSize(Panel1->width(),
               menuBar()->sizeHint().height() + Panel1->height() + StatusBar1->height());
}

void TfrmMain::DeviceChanged() {
  const QString text = cbxPort->currentText();
  // Where the operator is in the text stays too: an inline completion
  // (selected) stays a proposal, the next key goes where it would have gone.
  const int cursor = PortText->cursorPosition();
  const int selStart = PortText->selectionStart();
  const int selLength = static_cast<int>(PortText->selectedText().size());
  QStringList items;
  FillPortList(*ports_, items);
  {
    const QSignalBlocker block(cbxPort);
    cbxPort->clear();
    cbxPort->addItems(items);
    cbxPort->setCurrentIndex(-1);  // no item is selected anew
    cbxPort->setEditText(text);    // the operator's text stays, even for a port that went
    if (selStart >= 0 && selLength > 0) {
      // setSelection puts the cursor at its far end; a selection made
      // leftwards keeps the cursor at its start.
      if (cursor == selStart) PortText->setSelection(selStart + selLength, -selLength);
      else PortText->setSelection(selStart, selLength);
    } else {
      PortText->setCursorPosition(cursor);
    }
  }
  window::TPortRefresh at;
  at.applicationActive = IsApplicationActive();
  at.running = !cbxPort->isEnabled();
  at.windowFree = FreeForPortList();
  const QWidget* focus = QApplication::focusWidget();
  at.portBoxFocused = focus && (focus == cbxPort || cbxPort->isAncestorOf(focus));
  if (lastTyped_) {
    const auto since = std::chrono::steady_clock::now() - *lastTyped_;
    at.msSinceTyped = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  }
  if (!window::RefreshOpensDropDown(at)) return;
  if (cbxPort->view()->isVisible()) cbxPort->hidePopup();
  portPopup_->ShowRefreshed();
}

bool TfrmMain::FreeForPortList() const {
  // A drop-down over an open box, menu or dialog would take the keys meant
  // for it (Return would pick a port the operator never confirmed).
  if (QApplication::activeModalWidget()) return false;
  const QWidget* popup = QApplication::activePopupWidget();
  if (popup && popup != cbxPort->view()->window()) return false;
  return isActiveWindow();
}

void TfrmMain::closeEvent(QCloseEvent* e) {
  // The logic asks (No as the default) or waits for the repeat pause's end.
  bool accepted = false;
  Guard([this, &accepted] { accepted = control_->CloseRequested(); });
  if (accepted) e->accept();
  else e->ignore();
}

void TfrmMain::CloseConfirmed() { control_->CloseConfirmed(); }

void TfrmMain::moveEvent(QMoveEvent* e) {
  QMainWindow::moveEvent(e);
  if (protocol_) protocol_->FollowMain(*this);
}

void TfrmMain::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // The frames of both windows are settled once the showing is through.
  if (!shownOnce_) {
    QTimer::singleShot(0, this, [this] {
      if (protocol_) protocol_->PlaceBelow(*this);
    });
    // The window manager's frames come later; with them known, the pair is
    // fitted into the screen once more.
    auto* framed = new QTimer(this);
    connect(framed, &QTimer::timeout, this, [this, framed, tries = 0]() mutable {
      const bool known = frameGeometry() != geometry() &&
                         (!protocol_ || protocol_->frameGeometry() != protocol_->geometry());
      if (!known && ++tries < kFrameWaitTries) return;
      framed->deleteLater();
      framed->stop();
          if (!known || !protocol_) return;
      KeepPairOnScreen();
      protocol_->PlaceBelow(*this);
    });
    framed->start(kFrameWaitMs);
  }
  shownOnce_ = true;
}

void TfrmMain::KeepPairOnScreen() {
  const QScreen* screen = this->screen();
  if (!protocol_ || !protocol_->isVisible() || !screen) return;
  // Centred, the main window may leave too little room below it for the
  // report: the pair is centred instead, the main window at the top at most.
  const QRect avail = screen->availableGeometry();
  const QRect outer = frameGeometry();
  const int pair = outer.height() + protocol_->PlacedFrameHeight();
  const int top = avail.y() + std::max(0, (avail.height() - pair) / 2);
  if (outer.y() + pair > avail.y() + avail.height() && outer.y() > top) move(x(), top);  // the frame's place, like pos()
}

void TfrmMain::btnCloseClick() { close(); }

void TfrmMain::QuitNow() { control_->QuitNow(); }

}  // namespace app
