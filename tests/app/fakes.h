#pragma once
// Stand-ins for the operator's boxes, the port list and the worker, so the
// windows run without a device and without anyone clicking.
#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_windows.h"
#include "app/dialogs.h"
#include "app/port_list.h"
#include "engine/comm_thread.h"
#include "engine/etarvo.h"
#include "engine/notifications.h"

namespace apptest {

// Records every box and beep; answers questions from a list (default Yes).
class TFakeDialogs final : public app::IDialogs {
 public:
  struct TEvent {
    std::string kind;  // "confirm", "info", "error", "about", "open", "save", "beep"
    QString text;
    QString details;   // the details of an "info" box
    QString advice;    // the advice in sight in an "info" box
    bool idle;         // the main window's controls were idle at that moment
  };

  std::function<bool()> isIdle = [] { return true; };
  // Called as each box opens, before it is answered.
  std::function<void(const std::string& kind)> onEvent;
  std::vector<bool> answers;
  std::optional<QString> fileToOpen;
  std::optional<QString> fileToSave;
  std::vector<TEvent> events;

  bool Confirm(const QString& text) override {
    Record("confirm", text);
    if (answers.empty()) return true;
    const bool a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  void Info(const QString& text) override { Record("info", text); }
  void InfoWithDetails(const QString& text, const QString& details) override {
    Record("info", text);
    events.back().details = details;
  }
  void InfoWithAdvice(const QString& text, const QString& advice, const QString& details) override {
    InfoWithDetails(text, details);
    events.back().advice = advice;
  }
  void Error(const QString& text) override { Record("error", text); }
  void About(const QString& text) override { Record("about", text); }
  std::optional<QString> OpenFile() override {
    Record("open", {});
    return fileToOpen;
  }
  std::optional<QString> SaveFile(const QString& suggested) override {
    Record("save", suggested);
    return fileToSave;
  }
  void Beep() override { Record("beep", {}); }

  std::vector<TEvent> Of(const std::string& kind) const {
    std::vector<TEvent> out;
    for (const TEvent& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }

 private:
  void Record(const std::string& kind, const QString& text) {
    events.push_back({kind, text, {}, {}, isIdle()});
    if (onEvent) onEvent(kind);
  }
};

class TFakePorts final : public app::IPortSource {
 public:
  QStringList ports;
  QStringList Ports() override { return ports; }
};

// A clock that does not wait for the pauses of the run.
class TQuickClock final : public engine::IClock {
 public:
  void Sleep(uint32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

// A port that takes every frame and never answers.
class TSilentPort final : public engine::ISerialPort {
 public:
  bool ClearError() override { return true; }
  bool Purge() override { return true; }
  bool Write(const uint8_t*, size_t n, size_t& written) override {
    written = n;
    return true;
  }
  bool Read(uint8_t*, size_t, size_t& got) override {
    got = 0;
    return true;
  }
  bool Drain(uint32_t, size_t& discarded) override {
    discarded = 0;  // the pause is not waited out
    return true;
  }
};

// One step of a scripted run.
struct TStep {
  int32_t code = 0;
  int32_t value = 0;
  bool waitForCancel = false;  // send commands until Cancel stops the run (failure 20)
  bool selectImage = false;    // instead of posting: SelectedImage := value
  bool waitForGate = false;    // wait until the test opens the gate
  bool beginAccepted = false;  // instead of posting: the controller took begin-programming
};

// A run: notifications to post, then the end: 0 returns normally (done),
// any other failure code is raised (30 becomes the repeat notification).
struct TScript {
  std::vector<TStep> steps;
  int32_t failure = 0;
};

class TScriptedWorker final : public engine::TCommThread {
 public:
  TScriptedWorker(const engine::TWorkerEnv& env, int32_t cmd, const std::string& port, TScript script,
                  const std::atomic<bool>& gate)
      : TCommThread(env, cmd, port), script_(std::move(script)), gate_(gate) {}

 protected:
  void RunProcedure() override {
    for (const TStep& s : script_.steps) {
      if (s.waitForCancel) {
        for (;;) {
          SendCommand(false, 1);  // raises failure 20 once Cancel is set
          Pause(1);
        }
      }
      if (s.waitForGate) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!gate_.load() && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (s.beginAccepted)
        Context().FirmwareIncomplete = true;  // as the update worker marks it
      else if (s.selectImage)
        Context().Catalogue.SelectedImage = s.value;
      else
        Notify(s.code, s.value);
    }
    if (script_.failure != 0) throw engine::ETarvo(script_.failure);
  }

 private:
  TScript script_;
  const std::atomic<bool>& gate_;
};

// The worker class for a test: run n takes script n (the last one repeats).
struct TScriptedRuns {
  std::vector<TScript> scripts;
  std::vector<std::string> ports;  // port name of each run
  std::vector<int32_t> cmds;
  std::vector<bool> cancelAtStart;  // CancelRequested when each worker was created
  TQuickClock clock;
  std::atomic<bool> gate{false};

  engine::TWorkerClass Class() {
    return [this](const engine::TWorkerEnv& env, int32_t cmd, const std::string& port) {
      engine::TWorkerEnv e = env;
      e.clock = &clock;
      e.openPort = [](const std::string&, int, std::string&) -> std::unique_ptr<engine::ISerialPort> {
        return std::make_unique<TSilentPort>();
      };
      const size_t n = ports.size();
      ports.push_back(port);
      cmds.push_back(cmd);
      cancelAtStart.push_back(env.context->CancelRequested.load());
      const TScript& s = scripts.empty() ? TScript{} : scripts[std::min(n, scripts.size() - 1)];
      return std::unique_ptr<engine::TCommThread>(new TScriptedWorker(e, cmd, port, s, gate));
    };
  }
};

// Processes events until `done` holds; false after `limit` instead of hanging.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(2);
  }
  return true;
}

// A history of the rig's own while it lives: what one test's fake logger was
// left as (an incomplete firmware on /dev/ttyUSB0) is no other test's business.
struct TPrivateState {
  QTemporaryDir dir;
  QByteArray saved = qgetenv("XDG_STATE_HOME");
  TPrivateState() { qputenv("XDG_STATE_HOME", dir.filePath("state").toLocal8Bit()); }
  ~TPrivateState() { qputenv("XDG_STATE_HOME", saved); }
  TPrivateState(const TPrivateState&) = delete;
  TPrivateState& operator=(const TPrivateState&) = delete;
};

// The three windows with fakes; internal mode and arguments as given.
struct TRig {
  TPrivateState state;  // before the windows, which read it
  TFakeDialogs dialogs;
  TFakePorts ports;
  TScriptedRuns runs;
  std::unique_ptr<app::TAppWindows> windows;

  // No shared history unless `historyDb` names one: never the user's.
  explicit TRig(bool internal = false, std::vector<std::string> args = {},
                QStringList portNames = {"/dev/ttyUSB0"}, std::string historyDb = {}) {
    ports.ports = portNames;
    app::TStartup s;
    s.args = std::move(args);
    s.historyDb = std::move(historyDb);
    s.isInternal = [internal] { return internal; };
    s.ports = &ports;
    s.dialogs = &dialogs;
    s.workerClass = runs.Class();
    windows = std::make_unique<app::TAppWindows>(s);
    dialogs.isIdle = [this] { return !Main().Running() && Main().btnProg->isEnabled(); };
  }
  app::TfrmMain& Main() { return *windows->frmMain; }
  app::TfrmProtocol& Protocol() { return *windows->frmProtocol; }
  app::TfrmInfo& Info() { return *windows->frmInfo; }

  // The report lines without their time stamps.
  QStringList ReportTexts() {
    QStringList out;
    for (const QString& l : Protocol().Lines()) out << l.mid(12);  // "hh-nn-ss -> "
    return out;
  }
  bool WaitIdle() { return WaitFor([this] { return !Main().Running(); }); }
};

}  // namespace apptest
