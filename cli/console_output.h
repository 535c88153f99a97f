#pragma once
// The command line's outputs: report lines (as the report window shows them),
// a progress bar and the outcome, at one of three levels.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/session_names.h"

namespace cli {

enum class TOutputLevel {
  Quiet,    // the outcome only
  Normal,   // report lines without the per-percent lines; the bar shows progress
  Verbose,  // every report line
};

// "[####....]  45%  elapsed 0:12  left 0:15" ("left --:--" while unknown).
std::string BarText(int percent, std::chrono::seconds elapsed, std::optional<std::chrono::seconds> left);

// Time left from the rate since the first percent after the start of a run.
class TTimeLeftEstimate {
 public:
  using Clock = std::chrono::steady_clock;
  void Restart() { first_.reset(); }
  void Update(int percent, Clock::time_point now);
  std::optional<std::chrono::seconds> Left(Clock::time_point now) const;

 private:
  std::optional<std::pair<int, Clock::time_point>> first_;
  int percent_ = 0;
  Clock::time_point last_{};
};

class TConsoleOutput final : public IRunnerOutput {
 public:
  // `report` takes the report lines, `status` the outcome and the bar.
  TConsoleOutput(std::FILE* report, std::FILE* status, TOutputLevel level, bool progressBar);

  void Report(const std::string& text) override;
  void ProgressReport(const std::string& text) override;
  void Info(const std::string& text) override;
  void Progress(int percent) override;
  void Idle() override;
  void EndOfRun() override;

 private:
  void ClearBar();
  void DrawBar();

  std::FILE* report_;
  std::FILE* status_;
  TOutputLevel level_;
  bool progressBar_;
  bool barShown_ = false;
  int percent_ = 0;
  TTimeLeftEstimate estimate_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
};

}  // namespace cli
