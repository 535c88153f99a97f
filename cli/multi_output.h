#pragma once
// The output of several runs at once, from their threads to one terminal or
// pipe. On a terminal one line per port (port, logger, percent, elapsed,
// state) is redrawn in place; when piped, report lines carry their port in
// front. All of it is serialised by one lock, so lines never interleave.
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "cli/session_names.h"

namespace cli {

class TMultiOutput {
 public:
  // `report`: where report lines go (nullptr: none); the per-percent lines
  // only when `verbose`. `block`: the terminal for the per-port lines
  // (nullptr: none); warnings and outcomes go to `status` above it.
  TMultiOutput(std::FILE* report, std::FILE* block, std::FILE* status, bool verbose = false);
  ~TMultiOutput();
  TMultiOutput(const TMultiOutput&) = delete;
  TMultiOutput& operator=(const TMultiOutput&) = delete;

  // The output of a new port's run; it lives as long as this object.
  IRunnerOutput& AddPort(const std::string& port);
  // A run has ended with `result`: its line shows the result text.
  void Finished(IRunnerOutput& port, const TRunResult& result);
  // A port was left alone before anything was sent: its line says why.
  void LeftAlone(IRunnerOutput& port, const std::string& why);
  // A line on `status` for one port ("port: text").
  void Note(const std::string& port, const std::string& text);
  // Redraws the per-port lines, so elapsed times move on while nothing happens.
  void Tick();
  // Leaves the per-port lines standing as they are; nothing is redrawn after.
  void Close();

 private:
  struct TPort;
  class TPortOutput;
  void OnReport(TPort& p, const std::string& text, bool progressLine);
  void OnProgress(TPort& p, int percent);
  void Line(std::FILE* to, const std::string& text);  // above the block; lock held
  void Draw();                                         // lock held
  std::string Row(const TPort& p, size_t portWidth) const;

  std::FILE* report_;
  std::FILE* block_;
  std::FILE* status_;
  bool verbose_;
  std::mutex mutex_;
  std::deque<TPort> ports_;
  std::deque<TPortOutput> outputs_;
  int drawn_ = 0;  // block lines on the terminal below the cursor's line start
  bool closed_ = false;
};

// The summary table of several runs: port, logger, controller version before,
// image written, result text, duration.
void PrintSummary(const std::vector<TRunResult>& results, std::FILE* out);

}  // namespace cli
