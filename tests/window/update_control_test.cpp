// The update control driven as a face drives it, with scripted workers and a
// face that records what it is told: no display, no toolkit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/etarvo.h"
#include "sdcard_version.h"
#include "window/update_control.h"

namespace window {
namespace {

class TRecordingFace final : public IWindowFace {
 public:
  std::vector<TControlStates> controls;
  int progress = -1;
  std::string title, status, hint, port = "COM5";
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
  }
  void ReportChanged(const std::string& line) override {
    if (line.empty()) report.clear();
    else report.push_back(line);
  }
  bool Ask(const TQuestion& q) override {
    asked.push_back(q);
    return answer;
  }
  void Show(const TBox& b) override { boxes.push_back(b); }
  std::optional<std::string> OpenFile() override { return std::nullopt; }
  void Beep() override { ++beeps; }
  void Pause(uint32_t) override { ++pauses; }
  std::string PortText() const override { return port; }
  size_t PortCount() const override { return 1; }
  TClockTime Now() const override { return {12, 34, 56}; }
  void HideWindows() override { ++hidden; }
  void QuitLater(uint32_t ms) override { quitLater = ms; }
  void CloseLater(bool) override {}
  void Quit(int code) override {
    ++quits;
    exitStatus = code;
  }
  void ShowOverview() override {}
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
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<std::pair<int32_t, int32_t>> got;
      {
        std::lock_guard lock(mutex_);
        const auto final = std::find_if(posts_.begin(), posts_.end(), [](const auto& p) {
          return p.first == engine::kNotifyDone || p.first == engine::kNotifyFailure || p.first == engine::kNotifyRepeat;
        });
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

  std::unique_ptr<TUpdateControl> Make(int level, std::vector<std::pair<int32_t, int32_t>> posts, int32_t failure,
                                       bool untilCancel = false) {
    TControlOptions o;
    o.settings.InternalLevel = level;
    o.historyPath = (dir_ / "history.jsonl").string();
    o.workerClass = [posts, failure, untilCancel, this](const engine::TWorkerEnv& env, int32_t cmd,
                                                        const std::string& port) {
      engine::TWorkerEnv e = env;
      e.openPort = [](const std::string&, int, std::string&) -> std::unique_ptr<engine::ISerialPort> {
        return std::make_unique<TNullPort>();
      };
      ports_.push_back(port);
      return std::unique_ptr<engine::TCommThread>(new TScriptedWorker(e, cmd, port, posts, failure, untilCancel));
    };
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
  EXPECT_EQ(control->SavedReport("2026-01-02 03:04:05"),
            std::string("Report of sdcard_up_date ") + sdcard::kVersion +
                ", saved 2026-01-02 03:04:05\nNo update run since the program started.\n\n");
  control->UpdateClicked();
  ASSERT_TRUE(sink_.DeliverRun(*control));
  const std::string saved = control->SavedReport("now");
  EXPECT_NE(saved.find("\nPort: COM5\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\n\n12-34-56 -> Start at serial port \"COM5\"\n"), std::string::npos) << saved;
}

}  // namespace
}  // namespace window
