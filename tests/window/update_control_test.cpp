// The update control driven as a face drives it, with scripted workers and a
// face that records what it is told: no display, no toolkit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/etarvo.h"
#include "engine/failures.h"
#include "engine/sha256.h"
#include "firmware/visible_text.h"
#include "sdcard_version.h"
#include "session/run_result.h"
#include "window/update_control.h"

namespace window {
namespace {

class TRecordingFace final : public IWindowFace {
 public:
  std::vector<TControlStates> controls;
  int progress = -1;
  std::string title, status, hint, port = "COM5";
  size_t portCount = 1;
  std::optional<std::string> file;  // what the file dialog gives
  std::vector<std::string> report;
  std::vector<TQuestion> asked;
  bool answer = true;
  std::vector<TBox> boxes;
  int beeps = 0, pauses = 0, quits = 0, hidden = 0;
  uint32_t quitLater = 0;
  int exitStatus = -1;

  void ShowControls(const TControlStates& s) override { controls.push_back(s); }
  void SetProgress(int p) override { progress = p; }
  int Progress() const override { return progress; }
  void SetTitle(const std::string& t) override { title = t; }
  void SetStatus(const std::string& t, const std::string& h) override {
    status = t;
    hint = h;
    ++statusChanges;
  }
  int statusChanges = 0;
  void ReportChanged(const std::string& line) override {
    if (line.empty()) report.clear();
    else report.push_back(line);
  }
  bool Ask(const TQuestion& q) override {
    asked.push_back(q);
    // What happens while the box is open (its nested loop delivers notifications).
    if (whileAsking) std::exchange(whileAsking, nullptr)();
    return answer;
  }
  void WithdrawQuestion() override { ++withdrawn; }
  std::function<void()> whileAsking;
  int withdrawn = 0;
  void Show(const TBox& b) override { boxes.push_back(b); }
  std::optional<std::string> OpenFile() override { return file; }
  void Beep() override { ++beeps; }
  void Pause(uint32_t) override { ++pauses; }
  std::string PortText() const override { return port; }
  size_t PortCount() const override { return portCount; }
  TClockTime Now() const override { return {12, 34, 56}; }
  void HideWindows() override { ++hidden; }
  void QuitLater(uint32_t ms) override { quitLater = ms; }
  void CloseLater(bool) override {}
  void Quit(int code) override {
    ++quits;
    exitStatus = code;
  }
  void ShowOverview() override {}
  void PostSharedHistorySync(const session::TSharedHistorySync& sync) override {
    std::lock_guard lock(syncMutex);
    syncs.push_back(sync);
  }
  std::mutex syncMutex;
  std::vector<session::TSharedHistorySync> syncs;
};

// Collects the worker's posts; the test hands them on as the window thread would.
class TQueueSink final : public engine::INotificationSink {
 public:
  void Post(int32_t code, int32_t value) override {
    std::lock_guard lock(mutex_);
    posts_.push_back({code, value});
  }
  // Waits for the final notification of a run (done, failure, repeat), then
  // hands everything posted to `control`.
  bool DeliverRun(TUpdateControl& control) {
    return DeliverUpTo(control, [](int32_t code) {
      return code == engine::kNotifyDone || code == engine::kNotifyFailure || code == engine::kNotifyRepeat;
    });
  }
  // Waits for a notification `last` takes, then hands it and everything
  // posted before it to `control`.
  bool DeliverUpTo(TUpdateControl& control, const std::function<bool(int32_t code)>& last) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<std::pair<int32_t, int32_t>> got;
      {
        std::lock_guard lock(mutex_);
        const auto final =
            std::find_if(posts_.begin(), posts_.end(), [&last](const auto& p) { return last(p.first); });
        if (final != posts_.end()) {
          got.assign(posts_.begin(), final + 1);
          posts_.erase(posts_.begin(), final + 1);
        }
      }
      if (!got.empty()) {
        for (const auto& [code, value] : got) control.Notification(code, value);
        return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int32_t, int32_t>> posts_;
};

// Posts its notifications, then ends with `failure` (0: done). With
// `untilCancel` it waits for Cancel first (ending with 20).
class TScriptedWorker final : public engine::TCommThread {
 public:
  TScriptedWorker(const engine::TWorkerEnv& env, int32_t cmd, const std::string& port,
                  std::vector<std::pair<int32_t, int32_t>> posts, int32_t failure, bool untilCancel)
      : TCommThread(env, cmd, port), posts_(std::move(posts)), failure_(failure), untilCancel_(untilCancel) {}

 protected:
  void RunProcedure() override {
    for (const auto& [code, value] : posts_) Notify(code, value);
    if (untilCancel_) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!Context().CancelRequested && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      throw engine::ETarvo(engine::Code(engine::TFailure::Cancelled));
    }
    if (failure_ != 0) throw engine::ETarvo(failure_);
  }

 private:
  std::vector<std::pair<int32_t, int32_t>> posts_;
  int32_t failure_;
  bool untilCancel_;
};

// Opens nothing: every port "opens".
class TNullPort final : public engine::ISerialPort {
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
    discarded = 0;
    return true;
  }
};

class UpdateControl : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("window-logic-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // One run's worker: what it posts, how it ends.
  struct TRun {
    std::vector<std::pair<int32_t, int32_t>> posts;
    int32_t failure = 0;
    bool untilCancel = false;
  };

  std::unique_ptr<TUpdateControl> Make(int level, std::vector<std::pair<int32_t, int32_t>> posts, int32_t failure,
                                       bool untilCancel = false) {
    return MakeRuns(level, {{std::move(posts), failure, untilCancel}});
  }

  // Run n takes runs[n], the last one repeating.
  std::unique_ptr<TUpdateControl> MakeRuns(int level, std::vector<TRun> runs) {
    TControlOptions o;
    o.settings.InternalLevel = level;
    o.historyPath = (dir_ / "history.jsonl").string();
    o.workerClass = [runs, this](const engine::TWorkerEnv& env, int32_t cmd, const std::string& port) {
      engine::TWorkerEnv e = env;
      e.openPort = [](const std::string&, int, std::string&) -> std::unique_ptr<engine::ISerialPort> {
        return std::make_unique<TNullPort>();
      };
      const TRun& run = runs[std::min(ports_.size(), runs.size() - 1)];
      ports_.push_back(port);
      return std::unique_ptr<engine::TCommThread>(
          new TScriptedWorker(e, cmd, port, run.posts, run.failure, run.untilCancel));
    };
    o.identifyClass = o.workerClass;
    auto control = std::make_unique<TUpdateControl>(face_, sink_, o);
    control->Begin();
    return control;
  }

  std::vector<std::string> HistoryLines() const {
    std::ifstream f(dir_ / "history.jsonl");
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
  }

  std::filesystem::path dir_;
  TRecordingFace face_;
  TQueueSink sink_;
  std::vector<std::string> ports_;
};

TEST_F(UpdateControl, NoToTheSavingQuestionLeavesEverythingAsItWas) {
  auto control = Make(0, {}, 0);
  control->Report("from before");
  face_.answer = false;
  control->UpdateClicked();
  ASSERT_EQ(face_.asked.size(), 1u);
  EXPECT_FALSE(control->Running());
  EXPECT_EQ(face_.report, (std::vector<std::string>{"12-34-56 -> from before"}));
  EXPECT_TRUE(ports_.empty());
}

TEST_F(UpdateControl, ARunGoesFromIdleToRunningAndBackWithProgressInTheTitle) {
  auto control = Make(1, {{engine::kNotifyProgress, 42}}, 0);
  control->UpdateClicked();
  EXPECT_TRUE(face_.asked.empty());  // the internal mode asks nothing
  ASSERT_TRUE(control->Running());
  EXPECT_EQ(face_.controls.back(), ControlStates(TPhase::Running));
  EXPECT_EQ(ports_, (std::vector<std::string>{"COM5"}));
  EXPECT_EQ(face_.report.front(), "12-34-56 -> Start at serial port \"COM5\"");
  ASSERT_TRUE(sink_.DeliverRun(*control));
  EXPECT_FALSE(control->Running());
  EXPECT_EQ(face_.controls.back(), ControlStates(TPhase::Idle));
  EXPECT_EQ(face_.progress, 100);
  EXPECT_EQ(face_.title, engine::kAppTitle);
  // The result's box says at a glance that it went well.
  ASSERT_EQ(face_.boxes.size(), 1u);
  EXPECT_EQ(face_.boxes[0].icon, TBoxIcon::Information);
  // One history line for the ended session.
  EXPECT_EQ(HistoryLines().size(), 1u);
}

TEST_F(UpdateControl, CloseDuringARunAsksWithNoAsDefaultAndEndsOnTheLastNotification) {
  auto control = Make(1, {}, 0, true);
  control->UpdateClicked();
  face_.answer = false;
  EXPECT_FALSE(control->CloseRequested());
  ASSERT_EQ(face_.asked.size(), 1u);
  EXPECT_FALSE(face_.asked[0].yesIsDefault);
  EXPECT_TRUE(control->Running());
  EXPECT_EQ(face_.hidden, 0);
  face_.answer = true;
  EXPECT_TRUE(control->CloseRequested());
  EXPECT_EQ(face_.hidden, 1);
  EXPECT_GT(face_.quitLater, 0u);
  ASSERT_TRUE(sink_.DeliverRun(*control));  // the cancelled run's failure 20
  EXPECT_EQ(face_.quits, 1);
  EXPECT_EQ(face_.exitStatus, 20);  // the run the close cut short
  EXPECT_TRUE(face_.boxes.empty());  // no box once closing
  EXPECT_EQ(HistoryLines().size(), 1u);
}

// Alt+F4 during a run, then the run fails while the question is open: the
// question goes with the run, and a Yes pressed as it went closes nothing.
TEST_F(UpdateControl, TheCloseQuestionGoesWithTheRunItWasAbout) {
  auto control = Make(1, {}, engine::Code(engine::TFailure::PortNotReady));
  control->UpdateClicked();
  face_.whileAsking = [this, &control] { ASSERT_TRUE(sink_.DeliverRun(*control)); };
  face_.answer = true;
  EXPECT_FALSE(control->CloseRequested());
  EXPECT_EQ(face_.withdrawn, 1);
  EXPECT_FALSE(control->Running());
  EXPECT_EQ(face_.hidden, 0);
  EXPECT_EQ(face_.quits, 0);
  ASSERT_EQ(face_.boxes.size(), 1u);  // the failure's own box
  EXPECT_EQ(control->KeyPhase(), TKeyPhase::Idle);
}

// The same for Cancel's question mid-write: the run ended well meanwhile.
TEST_F(UpdateControl, TheCancelQuestionGoesWithTheRunItWasAbout) {
  auto control = Make(1, {}, 0);
  control->UpdateClicked();
  control->Context().FirmwareIncomplete = true;
  face_.whileAsking = [this, &control] {
    control->Context().FirmwareIncomplete = false;
    ASSERT_TRUE(sink_.DeliverRun(*control));
  };
  control->CancelClicked();
  EXPECT_EQ(face_.withdrawn, 1);
  EXPECT_FALSE(control->Context().CancelRequested);
}

// A question no run ended under stays: No and Yes keep their meaning.
TEST_F(UpdateControl, AQuestionIsWithdrawnOnlyByTheEndOfItsRun) {
  auto control = Make(1, {}, 0, true);
  control->UpdateClicked();
  face_.answer = false;
  EXPECT_FALSE(control->CloseRequested());
  EXPECT_EQ(face_.withdrawn, 0);
  control->CancelClicked();
  ASSERT_TRUE(sink_.DeliverRun(*control));
  EXPECT_EQ(face_.withdrawn, 0);
}

// Whatever reaches the notification channel while no run is under way (on
// Win32 a message of the dialog manager under the same number once did: a
// success box for nothing) shows nothing and starts nothing.
TEST_F(UpdateControl, ANotificationWithoutARunShowsNoBox) {
  auto control = Make(1, {}, 0);
  for (const int32_t code : {engine::kNotifyDone, engine::kNotifyFailure, engine::kNotifyRepeat,
                             engine::kNotifyProgress}) {
    control->Notification(code, 0);
    EXPECT_TRUE(face_.boxes.empty()) << code;
    EXPECT_FALSE(control->Running()) << code;
    EXPECT_TRUE(face_.report.empty()) << code;
  }
  EXPECT_EQ(face_.pauses, 0);
  EXPECT_TRUE(HistoryLines().empty());
  // After a run, too: its box came once.
  control->UpdateClicked();
  ASSERT_TRUE(sink_.DeliverRun(*control));
  ASSERT_EQ(face_.boxes.size(), 1u);
  control->Notification(engine::kNotifyDone, 0);
  EXPECT_EQ(face_.boxes.size(), 1u);
  EXPECT_EQ(HistoryLines().size(), 1u);
}

// The key table's phase follows the run, and the keyboard rests where the
// table says: in the port box once a run has ended, however it ended.
TEST_F(UpdateControl, TheKeyboardRestsInThePortBoxAfterEveryEnd) {
  const struct {
    const char* name;
    int32_t failure;
    bool cancel;
  } ends[] = {{"success", 0, false}, {"failure", engine::Code(engine::TFailure::PortNotReady), false},
              {"cancel", 0, true}};
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    face_.controls.clear();
    auto control = Make(1, {}, end.failure, end.cancel);
    EXPECT_EQ(control->KeyPhase(), TKeyPhase::Idle);
    control->UpdateClicked();
    EXPECT_EQ(face_.controls.back().rest, TKeyRest::Window);
    EXPECT_EQ(control->KeyPhase(), TKeyPhase::Running);
    control->Context().FirmwareIncomplete = true;
    EXPECT_EQ(control->KeyPhase(), TKeyPhase::Programming);
    control->Context().FirmwareIncomplete = false;
    if (end.cancel) control->CancelClicked();
    ASSERT_TRUE(sink_.DeliverRun(*control));
    EXPECT_EQ(face_.controls.back().rest, TKeyRest::PortBox);
    EXPECT_EQ(control->KeyPhase(), TKeyPhase::Idle);
  }
}

TEST_F(UpdateControl, TheKeyPhaseWhileABoxAsks) {
  auto control = Make(0, {}, 0, true);
  std::vector<TKeyPhase> seen;
  face_.whileAsking = [&] { seen.push_back(control->KeyPhase()); };
  face_.answer = false;
  control->UpdateClicked();  // the saving question
  face_.answer = true;
  face_.whileAsking = [&] { seen.push_back(control->KeyPhase()); };
  control->UpdateClicked();
  face_.answer = false;
  face_.whileAsking = [&] { seen.push_back(control->KeyPhase()); };
  control->CloseRequested();
  EXPECT_EQ(seen, (std::vector<TKeyPhase>{TKeyPhase::Asking, TKeyPhase::Asking, TKeyPhase::Closing}));
  control->CancelClicked();
  ASSERT_TRUE(sink_.DeliverRun(*control));
}

TEST_F(UpdateControl, CloseWhenIdleAsksNothing) {
  auto control = Make(0, {}, 0);
  EXPECT_TRUE(control->CloseRequested());
  EXPECT_TRUE(face_.asked.empty());
  EXPECT_EQ(face_.quits, 1);
  EXPECT_EQ(face_.exitStatus, 0);
}

TEST_F(UpdateControl, CancelEndsTheRunWithAWarningBox) {
  auto control = Make(1, {}, 0, true);
  control->UpdateClicked();
  control->CancelClicked();
  ASSERT_TRUE(sink_.DeliverRun(*control));
  EXPECT_FALSE(control->Running());
  ASSERT_FALSE(face_.boxes.empty());
  EXPECT_EQ(face_.boxes.back().icon, TBoxIcon::Warning);
  EXPECT_EQ(face_.boxes.back().text, "Process cancelled!");
  EXPECT_TRUE(face_.boxes.back().advice.empty());  // the operator's own Cancel needs no reason
  EXPECT_EQ(face_.beeps, 1);
}

TEST_F(UpdateControl, ThePortTextIsTakenWhenTheRunIsPrepared) {
  auto control = Make(1, {}, 0);
  face_.port = "COM\x01" "7";
  control->UpdateClicked();
  EXPECT_EQ(control->Port(), "COM\x01" "7");  // the worker gets the name as typed
  EXPECT_EQ(face_.report.front().find('\x01'), std::string::npos);  // shown with the control visible
  ASSERT_TRUE(sink_.DeliverRun(*control));
}

TEST_F(UpdateControl, TheSavedReportHasItsHeaderThenTheLines) {
  auto control = Make(1, {}, 0);
  const auto saved = std::chrono::system_clock::now();
  EXPECT_EQ(control->SavedReport(saved), std::string("Report of sdcard_up_date ") + sdcard::kVersion + ", saved " +
                                             session::IsoTime(saved) +
                                             "\nNo update run since the program started.\n\n");
  control->UpdateClicked();
  ASSERT_TRUE(sink_.DeliverRun(*control));
  const std::string text = control->SavedReport(saved);
  // The run, its outcome and the report's lines, every time written one way.
  for (const std::string& part :
       {std::string("\nRun id: "), std::string("\nStarted: "), std::string("\nPort: COM5\n"),
        std::string("\nEnded: "), std::string("\nResult: "), std::string(" (code 0)\nIncomplete firmware: no\n"),
        std::string("\n\n12-34-56 -> Start at serial port \"COM5\"\n")})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
}

// The file's own bytes are hashed, a last line without a line feed included.
TEST_F(UpdateControl, TheSavedReportNamesTheFileWrittenWithTheSha256OfItsBytes) {
  const std::filesystem::path source = std::filesystem::path(SDWINDOW_FIXTURES) / "good.fw";
  const std::filesystem::path file = dir_ / "no-final-line-feed.fw";
  {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
    std::ofstream(file, std::ios::binary) << bytes;
  }
  auto control = Make(1, {}, 0);
  face_.file = file.string();
  control->FileClicked();
  ASSERT_TRUE(control->Running());
  ASSERT_TRUE(sink_.DeliverRun(*control));
  const std::string text = control->SavedReport(std::chrono::system_clock::now());
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nFirmware file: " + file.string() + "\nSHA-256 of the file: " + engine::Sha256OfBytes(bytes) +
                      "\n"),
            std::string::npos)
      << text;
  std::filesystem::remove(file);
  EXPECT_NE(control->SavedReport(std::chrono::system_clock::now()).find("\nSHA-256 of the file: cannot be read now\n"),
            std::string::npos);
}

// Failures whose text alone does not say what to do: the box's details do,
// problems first, and the report has them below the failure's own line.
TEST_F(UpdateControl, FailureDetailsSayWhatToDo) {
  struct Case {
    const char* name;
    int32_t failure;
    std::string port;
    size_t portCount;
    std::vector<std::string> details;  // parts of the details, in this order
  } cases[] = {
      {"logger not ready", 41, "COM5", 1, {"[problem] The logger answered", "fix: let the logger finish"}},
      {"no matching image", 47, "COM5", 1,
       {"[problem] The SD controller is platform ?, print ?", "image 1 (built in): class ", "image 2 (built in)",
        "fix: write a firmware file made for this platform and print"}},
      {"no port at all", 10, "", 0, {"[problem] No logger found: plug it in", "fix: Plug the logger's USB cable in"}},
      {"port lost", 11, "COM5", 1, {"[error] ", "    fix: plug the logger in again, then Update"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    face_.boxes.clear();
    face_.report.clear();
    face_.port = c.port;
    face_.portCount = c.portCount;
    auto control = Make(1, {}, c.failure);
    control->UpdateClicked();
    ASSERT_TRUE(sink_.DeliverRun(*control));
    ASSERT_EQ(face_.boxes.size(), 1u);
    const TBox& box = face_.boxes[0];
    EXPECT_EQ(box.icon, TBoxIcon::Warning);
    EXPECT_EQ(box.text, firmware::VisibleText(engine::FailureText(c.failure, c.port)));
    size_t at = 0;
    for (const std::string& part : c.details) {
      const size_t found = box.details.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << " in\n" << box.details;
      if (found != std::string::npos) at = found;
    }
    // The same lines in the report, each its own line below the failure's.
    std::string reported;
    bool below = false;
    for (const std::string& line : face_.report) {
      const std::string text = line.substr(12);  // "hh-nn-ss -> "
      if (below) reported += (reported.empty() ? "" : "\n") + text;
      if (text == box.text) below = true;
    }
    EXPECT_EQ(reported, box.details);
  }
}

// A logger that never answers: from the third repeat in a row on, the status
// bar's text itself, its hint and the title say how many and what to check.
// An answer takes it all away.
TEST_F(UpdateControl, RepeatedNoAnswerSaysWhatToCheck) {
  const std::string start = "Start at serial port \"COM5\"";
  auto control = MakeRuns(1, {{{}, 30}, {{}, 30}, {{}, 30}, {{{engine::kNotifyDeviceClass, 26117}}, 0, true}});
  control->UpdateClicked();
  const struct {
    int repeats;
    std::string status;
    bool hinted;
    std::string title;
  } steps[] = {
      {1, start, false, engine::kAppTitle},
      {2, start, false, engine::kAppTitle},
      {3, "No answer 3 times: check power, cable, port - " + start, true,
       std::string(engine::kAppTitle) + " - no answer, repeat 3"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.repeats);
    ASSERT_TRUE(sink_.DeliverRun(*control));  // the repeat, and the restart
    EXPECT_TRUE(control->Running());
    EXPECT_EQ(face_.status, step.status);
    if (step.hinted) {
      EXPECT_EQ(face_.hint.rfind(start + "\n", 0), 0u) << face_.hint;
      EXPECT_NE(face_.hint.find("3 runs in a row"), std::string::npos) << face_.hint;
      EXPECT_NE(face_.hint.find("switched on"), std::string::npos) << face_.hint;
      EXPECT_NE(face_.hint.find("\"COM5\""), std::string::npos) << face_.hint;
    } else {
      EXPECT_EQ(face_.hint, step.status);
    }
    EXPECT_EQ(face_.title, step.title);
  }
  ASSERT_TRUE(sink_.DeliverUpTo(*control, [](int32_t code) { return code == engine::kNotifyDeviceClass; }));
  EXPECT_EQ(face_.status, start);
  EXPECT_EQ(face_.hint, start);
  EXPECT_EQ(face_.title, engine::kAppTitle);
  control->CancelClicked();
  ASSERT_TRUE(sink_.DeliverRun(*control));
  EXPECT_FALSE(control->Running());
}

// Cancel after runs that got no answer: the box names the cause in sight, the
// details and the report have it too; after fewer, a Cancel is only a Cancel.
TEST_F(UpdateControl, CancelAfterUnansweredRunsNamesTheCause) {
  for (const int repeats : {2, 3}) {
    SCOPED_TRACE(repeats);
    face_.boxes.clear();
    face_.report.clear();
    ports_.clear();
    std::vector<TRun> runs(static_cast<size_t>(repeats), TRun{{}, 30});
    runs.push_back({{}, 0, true});
    auto control = MakeRuns(1, runs);
    control->UpdateClicked();
    for (int i = 0; i < repeats; ++i) ASSERT_TRUE(sink_.DeliverRun(*control));
    ASSERT_TRUE(control->Running());
    control->CancelClicked();
    ASSERT_TRUE(sink_.DeliverRun(*control));
    EXPECT_FALSE(control->Running());
    ASSERT_EQ(face_.boxes.size(), 1u);
    const TBox& box = face_.boxes[0];
    EXPECT_EQ(box.text, "Process cancelled!");
    if (repeats < engine::kNoAnswerHintAfter) {
      EXPECT_TRUE(box.advice.empty()) << box.advice;
      continue;
    }
    EXPECT_EQ(box.advice, engine::NoAnswerHint(repeats, "COM5"));
    EXPECT_NE(box.details.find(box.advice), std::string::npos) << box.details;
    EXPECT_EQ(face_.report.back().substr(12), box.advice);
  }
}

// Info > Logger...: its outcome is its box (and the report); the status bar
// keeps what it said before, whatever the identification's end. The next
// run shows its status again.
TEST_F(UpdateControl, IdentificationLeavesTheStatusBarAsItWas) {
  const struct {
    const char* name;
    std::vector<TRun> runs;
  } cases[] = {
      {"answered", {{{{engine::kNotifyDeviceClass, 26117}}, 0}}},
      {"logger not ready", {{{}, 41}}},
      {"no answer, repeated, then answered", {{{}, 30}, {{{engine::kNotifyDeviceClass, 26117}}, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    face_.boxes.clear();
    ports_.clear();
    auto control = MakeRuns(1, c.runs);
    control->SetStatus("as it was");
    const int changes = face_.statusChanges;
    const size_t recorded = HistoryLines().size();
    control->LoggerClicked();
    ASSERT_TRUE(control->Running());
    while (control->Running()) ASSERT_TRUE(sink_.DeliverRun(*control));
    EXPECT_EQ(face_.boxes.size(), 1u);
    EXPECT_EQ(face_.status, "as it was");
    EXPECT_EQ(face_.statusChanges, changes);
    EXPECT_EQ(HistoryLines().size(), recorded);  // an identification programs nothing
    control->UpdateClicked();
    EXPECT_EQ(face_.status, "Start at serial port \"COM5\"");
    while (control->Running()) ASSERT_TRUE(sink_.DeliverRun(*control));
  }
}

// What the send says comes into the report as the command line says it: a
// notice (a send that worked, with a remark) and a failure each as a warning
// line, the password left out.
TEST_F(UpdateControl, SharedHistorySendsNoticeAndFailureAsWarnings) {
  const struct {
    const char* name;
    std::string notice, error;
    std::vector<std::string> lines;
  } cases[] = {
      {"sent", "", "", {}},
      {"sent with a notice", "2 row(s) break a check", "",
       {"12-34-56 -> Warning: shared history station@db.example/line: 2 row(s) break a check"}},
      {"not sent", "", "password s3cret refused",
       {"12-34-56 -> Warning: shared history station@db.example/line: password ******** refused; 1 run(s) pending "
        "(sdcard-update --history-sync sends them)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    face_.report.clear();
    TControlOptions o;
    o.historyPath = (dir_ / "history.jsonl").string();
    o.sharedHistoryUrl = "postgresql://station:s3cret@db.example/line";
    TUpdateControl control(face_, sink_, o);
    session::TSharedHistorySync sync;
    sync.notice = c.notice;
    sync.error = c.error;
    sync.pending = c.error.empty() ? 0 : 1;
    control.SharedHistorySent(sync);
    EXPECT_EQ(face_.report, c.lines);
  }
}

}  // namespace
}  // namespace window
