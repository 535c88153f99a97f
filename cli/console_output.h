#pragma once
// The command line's outputs: report lines on stdout (as the report window
// shows them), a progress bar and the outcome on stderr.
#include <cstdio>
#include <string>

#include "cli/update_runner.h"

namespace cli {

class TConsoleOutput final : public IRunnerOutput {
 public:
  TConsoleOutput(std::FILE* report, std::FILE* status, bool progressBar);

  void Report(const std::string& text) override;
  void Info(const std::string& text) override;
  void Progress(int percent) override;
  void EndOfRun() override;

 private:
  void ClearBar();
  void DrawBar();

  std::FILE* report_;
  std::FILE* status_;
  bool progressBar_;
  bool barShown_ = false;
  int percent_ = 0;
};

}  // namespace cli
